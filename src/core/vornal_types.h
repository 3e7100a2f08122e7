// Types shared by the song layout walk, the frame pass and the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vornal {

using Bytes = std::span<const std::uint8_t>;

// Size of the fixed song header; the loop offset field lives at bytes 28-29.
constexpr std::size_t kHeaderBytes = 34;
constexpr std::size_t kLoopFieldOffset = 28;
constexpr int kNumRegs = 16;

// Where the register data of a song lies. `ymRegStream` is an offset into
// `ymData`; everything in front of it is the song prefix.
struct RegView {
  std::size_t ymRegStream = 0;
  std::uint32_t numFrames = 0;
  std::uint32_t loopFrame = 0;
};

// What a reader or an unpacker gives back: ok, or the reason the bytes
// cannot be read.
struct ReadResult {
  bool ok = false;
  std::string error;
};

// Result of the layout walk: a view, or the reason the song is damaged.
struct LayoutResult {
  bool ok = false;
  RegView view;
  std::string error;
};

} // namespace vornal
