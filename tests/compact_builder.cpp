#include "compact_builder.h"

#include <algorithm>
#include <bit>

namespace vornal::test {

Writes keyFrame(std::uint8_t base, bool envelope) {
  return {std::uint16_t(envelope ? 0x3FFF : 0x1FFF), base};
}

void apply(const Writes& w, std::array<std::uint8_t, 16>& regs) {
  for (int r = 0; r < 16; ++r)
    if (w.mask >> r & 1u) regs[std::size_t(r)] = std::uint8_t(w.base + r);
}

namespace {

void putMasks(ByteVec& out, const std::vector<std::uint16_t>& masks) {
  out.push_back(std::uint8_t(masks.size()));
  for (std::uint16_t m : masks) {
    out.push_back(std::uint8_t(m));
    out.push_back(std::uint8_t(m >> 8));
  }
}

} // namespace

CompactStream::CompactStream(std::uint32_t pageBytes_, std::vector<std::uint16_t> masks_)
    : pageBytes(pageBytes_), masks(std::move(masks_)) {
  putMasks(bytes, masks);
}

std::size_t CompactStream::record(const Writes& w, bool given) {
  const std::size_t at = bytes.size();
  const auto index = std::find(masks.begin(), masks.end(), w.mask);
  if (!given && index != masks.end()) {
    bytes.push_back(std::uint8_t(index - masks.begin()));
  } else {
    bytes.insert(bytes.end(), {0xF0, std::uint8_t(w.mask), std::uint8_t(w.mask >> 8)});
  }
  for (int r = 0; r < 16; ++r)
    if (w.mask >> r & 1u) bytes.push_back(std::uint8_t(w.base + r));
  return at;
}

std::size_t CompactStream::reference(std::size_t target, unsigned count) {
  const std::size_t at = bytes.size(), distance = at - target;
  bytes.insert(bytes.end(),
               {0xFC, std::uint8_t(distance), std::uint8_t(distance >> 8), std::uint8_t(count)});
  return at;
}

void CompactStream::nextPage(std::vector<std::uint16_t> masks_) {
  bytes.push_back(0xFD);
  bytes.resize((bytes.size() + pageBytes - 1) / pageBytes * pageBytes, kPadding);
  masks = std::move(masks_);
  putMasks(bytes, masks);
}

std::size_t CompactStream::end() {
  bytes.push_back(0xFE);
  return bytes.size() - 1;
}

ByteVec compactSong(const CompactStream& s, std::uint32_t numFrames, std::uint32_t loopFrame,
                    std::uint32_t loopPosition) {
  ByteVec song(34, 0);
  for (int i = 0; i < 4; ++i) {
    song[std::size_t(12 + i)] = std::uint8_t(numFrames >> (24 - 8 * i));
    song[std::size_t(28 + i)] = std::uint8_t(loopFrame >> (24 - 8 * i));
  }
  song.insert(song.end(), {'c', 0, 0, 0});
  const unsigned shift = s.pageBytes == 0 ? 0 : unsigned(std::countr_zero(s.pageBytes));
  song.insert(song.end(), {0x76, 0x63, 0x70, 0x01, std::uint8_t(shift), std::uint8_t(loopPosition),
                           std::uint8_t(loopPosition >> 8), std::uint8_t(loopPosition >> 16)});
  song.insert(song.end(), s.bytes.begin(), s.bytes.end());
  return song;
}

} // namespace vornal::test
