#include "song_layout.h"

#include <cstring>

namespace vornal {

bool readU16BE(Bytes data, std::size_t offset, std::uint32_t& out) {
  if (offset > data.size() || data.size() - offset < 2) return false;
  out = std::uint32_t(data[offset]) << 8 | std::uint32_t(data[offset + 1]);
  return true;
}

bool readU32BE(Bytes data, std::size_t offset, std::uint32_t& out) {
  if (offset > data.size() || data.size() - offset < 4) return false;
  out = std::uint32_t(data[offset]) << 24 | std::uint32_t(data[offset + 1]) << 16 |
        std::uint32_t(data[offset + 2]) << 8 | std::uint32_t(data[offset + 3]);
  return true;
}

namespace {

LayoutResult damaged(std::string why) {
  LayoutResult result;
  result.error = std::move(why);
  return result;
}

const char* const kStringNames[3] = {"name", "author", "comment"};

} // namespace

std::string drumLengthMissing(std::uint32_t drum, std::uint32_t numDigiDrums, std::uint64_t left) {
  return "digidrum " + std::to_string(drum) + " of " + std::to_string(numDigiDrums) +
         " has no room for its 4-byte length (" + std::to_string(left) + " bytes left)";
}

std::string drumTooLong(std::uint32_t drum, std::uint32_t numDigiDrums, std::uint32_t length,
                        std::uint64_t left) {
  return "digidrum " + std::to_string(drum) + " of " + std::to_string(numDigiDrums) + " needs " +
         std::to_string(length) + " bytes, " + std::to_string(left) + " left";
}

LayoutResult walkPrefix(Bytes ymData) {
  const std::size_t size = ymData.size();
  if (size < kHeaderBytes)
    return damaged("file is " + std::to_string(size) + " bytes, shorter than the " +
                   std::to_string(kHeaderBytes) + "-byte header");

  std::uint32_t numFrames = 0, numDigiDrums = 0, loopFrame = 0;
  readU16BE(ymData, 14, numFrames);
  readU16BE(ymData, 20, numDigiDrums);
  readU16BE(ymData, 30, loopFrame);

  // `cursor` never passes `size`, so `size - cursor` is what is left and no
  // sum below can wrap, whatever length a digidrum claims.
  std::size_t cursor = kHeaderBytes;
  for (std::uint32_t drum = 1; drum <= numDigiDrums; ++drum) {
    std::uint32_t length = 0;
    if (!readU32BE(ymData, cursor, length))
      return damaged(drumLengthMissing(drum, numDigiDrums, size - cursor));
    cursor += 4;
    if (length > size - cursor)
      return damaged(drumTooLong(drum, numDigiDrums, length, size - cursor));
    cursor += length;
  }

  for (const char* name : kStringNames) {
    const void* zero = std::memchr(ymData.data() + cursor, 0, size - cursor);
    if (zero == nullptr)
      return damaged(std::string("the ") + name + " string has no terminator before the end (" +
                     std::to_string(size - cursor) + " bytes left)");
    cursor = std::size_t(static_cast<const std::uint8_t*>(zero) - ymData.data()) + 1;
  }

  LayoutResult result;
  result.ok = true;
  result.view = RegView{cursor, numFrames, loopFrame};
  return result;
}

LayoutResult walkLayout(Bytes ymData) {
  LayoutResult result = walkPrefix(ymData);
  if (!result.ok) return result;
  const std::size_t left = ymData.size() - result.view.ymRegStream;
  const std::uint64_t regBytes = std::uint64_t(kNumRegs) * result.view.numFrames;
  if (regBytes > left)
    return damaged("register data needs 16 x " + std::to_string(result.view.numFrames) + " = " +
                   std::to_string(regBytes) + " bytes, " + std::to_string(left) + " left");
  return result;
}

void scanSongExtent(SongExtent& scan, Bytes data) {
  const std::uint64_t size = data.size();
  if (!scan.started) {
    if (size < kHeaderBytes) return;
    readU16BE(data, 14, scan.numFrames);
    readU16BE(data, 20, scan.drumsLeft);
    scan.started = true;
  }
  // A digidrum's bytes may not have arrived yet: the cursor can stand past
  // the end of what there is.
  while (scan.drumsLeft > 0) {
    std::uint32_t length = 0;
    if (scan.cursor > size || !readU32BE(data, std::size_t(scan.cursor), length)) return;
    scan.cursor += 4 + std::uint64_t(length);
    --scan.drumsLeft;
  }
  while (scan.stringsLeft > 0) {
    if (scan.cursor >= size) return;
    const std::uint8_t* from = data.data() + scan.cursor;
    const void* zero = std::memchr(from, 0, std::size_t(size - scan.cursor));
    if (zero == nullptr) {
      scan.cursor = size;
      return;
    }
    scan.cursor += std::uint64_t(static_cast<const std::uint8_t*>(zero) - from) + 1;
    --scan.stringsLeft;
  }
  scan.known = true;
  scan.extent = scan.cursor + std::uint64_t(kNumRegs) * scan.numFrames;
}

} // namespace vornal
