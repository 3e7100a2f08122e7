// Reference reader of the packed song format. It decodes frame records back
// into the 16 register values of each frame, the way a replay routine does.
#pragma once

#include "vornal_types.h"

#include <array>
#include <vector>

namespace vornal {

using Frame = std::array<std::uint8_t, kNumRegs>;

// A packed song split into its parts.
struct PackedSong {
  bool ok = false;
  std::size_t prefixBytes = 0;
  std::uint32_t numFrames = 0;
  std::uint32_t loopFrame = 0; // bytes 30-31
  std::uint16_t loopField = 0; // bytes 28-29
  Bytes frameStream;           // everything after the prefix
  std::string error;
};

PackedSong readPackedSong(Bytes packed);

struct DecodeResult {
  bool ok = false;
  std::vector<Frame> frames;
  std::size_t endOffset = 0; // offset in the frame stream after the last record read
  std::string error;
};

// Decodes `count` records starting at byte `offset` of the frame stream.
// Registers start unknown: a record that leaves one of them unknown is an
// error, so decoding can only start at a full record (frame 0 or the loop
// key frame).
DecodeResult decodeFrames(Bytes frameStream, std::size_t offset, std::uint32_t count);

} // namespace vornal
