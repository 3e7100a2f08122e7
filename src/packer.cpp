#include "packer.h"

#include <algorithm>

namespace vornal {

FramePass startFramePass() {
  FramePass pass;
  pass.regs.fill(-1);
  return pass;
}

std::size_t packFrames(FramePass& pass, Bytes ymData, const RegView& view, std::uint32_t endFrame,
                       std::uint8_t* out, std::size_t capacity) {
  const std::uint8_t* planes = ymData.data() + view.ymRegStream;
  const std::uint32_t numFrames = view.numFrames;
  endFrame = std::min(endFrame, numFrames);
  std::size_t written = 0;
  while (pass.currFrame < endFrame && capacity - written >= kMaxRecordBytes) {
    const std::uint32_t frame = pass.currFrame;
    std::uint8_t values[kNumRegs];
    unsigned mask = 0;
    std::size_t dataOffs = frame;
    for (int r = 0; r < kNumRegs; ++r, dataOffs += numFrames) {
      values[r] = planes[dataOffs];
      if (values[r] != pass.regs[r]) mask |= 1u << r;
    }
    if (frame == view.loopFrame && !pass.loopPatched) {
      pass.loopRecordOffset = std::uint32_t(pass.recordBytes);
      pass.loopPatched = true;
      mask = 0xFFFF;
    }
    std::uint8_t* record = out + written;
    record[0] = std::uint8_t(mask);
    record[1] = std::uint8_t(mask >> 8);
    std::size_t length = 2;
    for (int r = 0; r < kNumRegs; ++r) {
      if (mask >> r & 1u) record[length++] = values[r];
      pass.regs[r] = values[r];
    }
    written += length;
    pass.recordBytes += length;
    pass.currFrame = frame + 1;
  }
  return written;
}

std::uint16_t loopOffsetField(Bytes ymData, const RegView& view) {
  if (view.loopFrame >= view.numFrames) return std::uint16_t(view.loopFrame);
  FramePass pass = startFramePass();
  std::uint8_t scratch[4096];
  while (pass.currFrame < view.loopFrame)
    packFrames(pass, ymData, view, view.loopFrame, scratch, sizeof scratch);
  return std::uint16_t(pass.recordBytes);
}

void putLoopField(std::uint8_t* prefix, std::uint16_t field) {
  prefix[kLoopFieldOffset] = std::uint8_t(field >> 8);
  prefix[kLoopFieldOffset + 1] = std::uint8_t(field);
}

std::vector<std::uint8_t> packSong(Bytes ymData, const RegView& view) {
  std::vector<std::uint8_t> out(ymData.begin(), ymData.begin() + std::ptrdiff_t(view.ymRegStream));
  putLoopField(out.data(), loopOffsetField(ymData, view));
  FramePass pass = startFramePass();
  std::uint8_t chunk[4096];
  while (pass.currFrame < view.numFrames) {
    const std::size_t n = packFrames(pass, ymData, view, view.numFrames, chunk, sizeof chunk);
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

} // namespace vornal
