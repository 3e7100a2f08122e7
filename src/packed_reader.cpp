#include "packed_reader.h"

#include "song_layout.h"

namespace vornal {

PackedSong readPackedSong(Bytes packed) {
  PackedSong song;
  const LayoutResult layout = walkPrefix(packed);
  if (!layout.ok) {
    song.error = layout.error;
    return song;
  }
  std::uint32_t field = 0;
  readU16BE(packed, kLoopFieldOffset, field);
  song.ok = true;
  song.prefixBytes = layout.view.ymRegStream;
  song.numFrames = layout.view.numFrames;
  song.loopFrame = layout.view.loopFrame;
  song.loopField = std::uint16_t(field);
  song.frameStream = packed.subspan(song.prefixBytes);
  return song;
}

DecodeResult decodeFrames(Bytes frameStream, std::size_t offset, std::uint32_t count) {
  DecodeResult result;
  Frame regs{};
  unsigned known = 0; // bit r set once register r has a value
  std::size_t pos = offset;
  const std::size_t size = frameStream.size();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (pos > size || size - pos < 2) {
      result.error = "record " + std::to_string(i) + " at offset " + std::to_string(pos) +
                     " has no room for its change mask";
      return result;
    }
    const unsigned mask = unsigned(frameStream[pos]) | unsigned(frameStream[pos + 1]) << 8;
    pos += 2;
    for (int r = 0; r < kNumRegs; ++r) {
      if (!(mask >> r & 1u)) continue;
      if (pos >= size) {
        result.error = "record " + std::to_string(i) + " runs past the end of the stream";
        return result;
      }
      regs[r] = frameStream[pos++];
    }
    known |= mask;
    if (known != 0xFFFF) {
      result.error = "record " + std::to_string(i) + " leaves registers unknown";
      return result;
    }
    result.frames.push_back(regs);
  }
  result.ok = true;
  result.endOffset = pos;
  return result;
}

} // namespace vornal
