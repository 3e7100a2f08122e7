#include "pack_check.h"

#include "packed_reader.h"
#include "packer.h"
#include "song_input.h"
#include "song_layout.h"

namespace vornal {

namespace {

// Register r of frame f, straight from the planes.
std::uint8_t reg(Bytes song, const RegView& v, std::uint32_t f, int r) {
  return song[v.ymRegStream + f + std::size_t(r) * v.numFrames];
}

bool framesMatch(const std::vector<Frame>& frames, Bytes song, const RegView& v,
                 std::uint32_t first) {
  for (std::size_t i = 0; i < frames.size(); ++i)
    for (int r = 0; r < kNumRegs; ++r)
      if (frames[i][std::size_t(r)] != reg(song, v, first + std::uint32_t(i), r)) return false;
  return true;
}

std::string checkPacked(Bytes song, const RegView& v, Bytes packed) {
  // Length: prefix, a mask per frame, a value per register that changed,
  // plus the 16 values of frame 0 and of the loop key frame.
  std::size_t values = 0;
  for (std::uint32_t f = 0; f < v.numFrames; ++f)
    for (int r = 0; r < kNumRegs; ++r)
      values += f == 0 || f == v.loopFrame || reg(song, v, f, r) != reg(song, v, f - 1, r);
  if (packed.size() != v.ymRegStream + 2 * std::size_t(v.numFrames) + values)
    return "packed length " + std::to_string(packed.size()) + " is wrong";
  for (std::size_t i = 0; i < v.ymRegStream; ++i)
    if (i != kLoopFieldOffset && i != kLoopFieldOffset + 1 && packed[i] != song[i])
      return "prefix byte " + std::to_string(i) + " changed";

  const PackedSong ps = readPackedSong(packed);
  if (!ps.ok) return "packed song unreadable: " + ps.error;
  if (ps.prefixBytes != v.ymRegStream || ps.numFrames != v.numFrames)
    return "packed song has another layout";
  const DecodeResult all = decodeFrames(ps.frameStream, 0, ps.numFrames);
  if (!all.ok) return "decoding from the start failed: " + all.error;
  if (all.endOffset != ps.frameStream.size()) return "bytes left after the last record";
  if (!framesMatch(all.frames, song, v, 0)) return "decoded frames differ from the song";

  if (v.loopFrame < v.numFrames) {
    const DecodeResult head = decodeFrames(ps.frameStream, 0, v.loopFrame);
    if (!head.ok || (head.endOffset & 0xFFFF) != ps.loopField)
      return "loop offset field does not point at the loop record";
    if (head.endOffset <= 0xFFFF) {
      const DecodeResult tail =
          decodeFrames(ps.frameStream, ps.loopField, v.numFrames - v.loopFrame);
      if (!tail.ok) return "decoding from the loop record failed: " + tail.error;
      if (!framesMatch(tail.frames, song, v, v.loopFrame))
        return "frames decoded from the loop record differ from the song";
    }
  } else if (ps.loopField != std::uint16_t(v.loopFrame)) {
    return "loop offset field does not repeat the loop frame";
  }
  return "";
}

} // namespace

PackCheck checkPack(Bytes input) {
  PackCheck check;
  std::vector<std::uint8_t> unpacked;
  Bytes song = input;
  if (looksLikeLha(input)) {
    if (!unpackLha(input, unpacked, check.reason)) {
      if (check.reason.empty()) check.fault = "archive rejected without a reason";
      return check;
    }
    song = Bytes(unpacked.data(), unpacked.size());
  }
  const LayoutResult layout = walkLayout(song);
  if (!layout.ok) {
    check.reason = layout.error;
    if (check.reason.empty()) check.fault = "song rejected without a reason";
    return check;
  }
  check.accepted = true;
  check.packed = packSong(song, layout.view);
  check.fault = checkPacked(song, layout.view, check.packed);
  return check;
}

} // namespace vornal
