// Compact songs put together by hand, item by item, for the decoder's tests.
#pragma once

#include "test_util.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vornal::test {

// What one frame writes: the registers set in `mask`, register r getting
// base + r.
struct Writes {
  std::uint16_t mask = 0;
  std::uint8_t base = 0;
};

// A key frame: registers 0-12, and 13 unless the envelope is left alone.
Writes keyFrame(std::uint8_t base, bool envelope = true);

// Applies a frame's writes to the chip's registers.
void apply(const Writes& w, std::array<std::uint8_t, 16>& regs);

// An item stream, written front to back. Offsets are stream offsets.
struct CompactStream {
  // pageBytes: 0 for one page, else a power of two from 256 to 65536.
  CompactStream(std::uint32_t pageBytes, std::vector<std::uint16_t> masks);

  // A frame record, through the page's dictionary when its mask is there
  // and `given` is false. Returns its offset.
  std::size_t record(const Writes& w, bool given = false);
  // A reference to the `count` items from `target` on.
  std::size_t reference(std::size_t target, unsigned count);
  // A next page item, padding, and the next page's dictionary.
  void nextPage(std::vector<std::uint16_t> masks);
  std::size_t end();

  std::uint32_t pageBytes;
  ByteVec bytes;
  std::vector<std::uint16_t> masks; // the current page's dictionary
};

// The byte padding fills the rest of a page with: no item starts with it.
constexpr std::uint8_t kPadding = 0xF1;

// Song prefix (frame count in bytes 12-15, loop frame in 28-31, strings "c",
// "" and ""), compact header and item stream.
ByteVec compactSong(const CompactStream& s, std::uint32_t numFrames, std::uint32_t loopFrame,
                    std::uint32_t loopPosition);

// Where the compact header and the item stream start in such a song.
constexpr std::size_t kCompactHeaderAt = 34 + 4;
constexpr std::size_t kItemsAt = kCompactHeaderAt + 8;

} // namespace vornal::test
