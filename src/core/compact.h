// The compact form: frame records with masks from a per-page table, and
// references that replay earlier runs of records (docs/compact-format.md).
#pragma once

#include "vornal_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vornal {

struct CompactResult {
  bool ok = false;
  std::string error;
  std::vector<std::uint8_t> bytes; // the whole compact song, when ok
};

// Page sizes a compact song may have besides 0 (one page).
constexpr std::uint32_t kMinPageBytes = 256;
constexpr std::uint32_t kMaxPageBytes = 65536;

// True for 0 and the powers of two from kMinPageBytes to kMaxPageBytes.
bool validPageBytes(std::uint32_t pageBytes);

// The compact song of a song whose register data `view` finds in `ymData`.
// pageBytes: 0 (one page) or a power of two from 256 to 65536. Before it
// returns, the song is played back with the replay decoder and every frame,
// through one wrap past the loop, compared with the source's writes under
// the chip rule; any difference is an error, never an output.
CompactResult compactSong(Bytes ymData, const RegView& view, std::uint32_t pageBytes);

} // namespace vornal
