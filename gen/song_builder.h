// Builds YM songs in memory, register data stored plane by plane. Used for
// the example song, the test and fuzz songs and the benchmark songs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vornal {

struct SongPlan {
  std::vector<std::array<std::uint8_t, 16>> frames;
  std::vector<std::vector<std::uint8_t>> digidrums;
  std::string name = "untitled";
  std::string author = "vornal";
  std::string comment = "";
  std::uint16_t loopFrame = 0;
  std::vector<std::uint8_t> trailer = {'E', 'n', 'd', '!'};
};

std::vector<std::uint8_t> buildSong(const SongPlan& plan);

// A short tune: a bass line and an arpeggio on two channels, a noise-driven
// drum on the third, an envelope that changes now and then, a digidrum.
SongPlan exampleTune(std::uint32_t numFrames, std::uint16_t loopFrame);

} // namespace vornal
