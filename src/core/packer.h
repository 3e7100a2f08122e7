// The frame pass: turns the register planes into frame records.
#pragma once

#include "vornal_types.h"

#include <array>
#include <vector>

namespace vornal {

// A record is a 2-byte change mask and up to 16 values.
constexpr std::size_t kMaxRecordBytes = 2 + kNumRegs;

// State of a frame pass that can be resumed, so that the driver can stream
// the records through one small buffer.
struct FramePass {
  // Last value recorded per register; -1 matches no byte, so frame 0 is full.
  std::array<std::int32_t, kNumRegs> regs;
  std::uint32_t currFrame = 0;
  bool loopPatched = false;
  // Record bytes produced so far (the output count minus the prefix).
  std::uint64_t recordBytes = 0;
  // Offset of the loop key frame's record, once it has been written.
  std::uint32_t loopRecordOffset = 0;
};

FramePass startFramePass();

// Packs frames from pass.currFrame up to (not including) `endFrame` into
// `out`, whole records only, while at least kMaxRecordBytes are free.
// Returns the number of bytes written; pass.currFrame tells how far it got.
std::size_t packFrames(FramePass& pass, Bytes ymData, const RegView& view, std::uint32_t endFrame,
                       std::uint8_t* out, std::size_t capacity);

// The value of output bytes 28-29: the low 16 bits of the loop record's
// offset, or the loop frame number when no frame becomes the key frame.
// A counting pass over the frames before the loop frame, so that the field
// is known before the prefix goes out.
std::uint16_t loopOffsetField(Bytes ymData, const RegView& view);

// Stores the field big-endian at bytes 28-29 of `prefix`.
void putLoopField(std::uint8_t* prefix, std::uint16_t field);

// The whole packed song in memory: prefix with the loop offset field, then
// every frame record.
std::vector<std::uint8_t> packSong(Bytes ymData, const RegView& view);

} // namespace vornal
