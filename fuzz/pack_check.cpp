#include "pack_check.h"

#include "packer.h"
#include "song_layout.h"
#include "unwrap.h"
#include "vornal/replay.h"

#include <algorithm>

namespace vornal {

namespace {

// Register r of frame f, straight from the planes.
std::uint8_t reg(Bytes song, const RegView& v, std::uint32_t f, int r) {
  return song[v.ymRegStream + f + std::size_t(r) * v.numFrames];
}

bool frameMatches(const Frame& frame, Bytes song, const RegView& v, std::uint32_t f) {
  for (int r = 0; r < kNumRegs; ++r)
    if (frame[std::size_t(r)] != reg(song, v, f, r)) return false;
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
  const std::uint16_t field = std::uint16_t(packed[kLoopFieldOffset] << 8 | packed[29]);

  // Once through and on past the wrap, as a player does.
  const bool loops = v.loopFrame < v.numFrames;
  const std::uint32_t restart = loops ? v.loopFrame : 0;
  const Replayed all = replay(packed, std::size_t(v.numFrames) + 2);
  if (all.error != 0) return "decoding failed with " + std::to_string(all.error);
  if (all.stream != v.ymRegStream) return "the decoder finds another prefix length";
  if (v.numFrames == 0)
    return all.codes[0] == VORNAL_REPLAY_END ? "" : "a song of no frames played";
  for (std::uint32_t f = 0; f < v.numFrames + 2; ++f) {
    const std::uint32_t round = f < v.numFrames ? 1 : (f - v.numFrames) % (v.numFrames - restart);
    const std::uint32_t expect = f < v.numFrames ? f : restart + round;
    if (!frameMatches(all.frames[f], song, v, expect))
      return "decoded frame " + std::to_string(f) + " differs from song frame " +
             std::to_string(expect);
    if (all.codes[f] != (round == 0 ? VORNAL_REPLAY_WRAPPED : VORNAL_REPLAY_FRAME))
      return "step " + std::to_string(f) + " returned " + std::to_string(all.codes[f]);
  }
  if (loops) {
    if (((all.loop - all.stream) & 0xFFFF) != field)
      return "loop offset field does not point at the loop record";
    const Replayed tail = replay(packed, v.numFrames - v.loopFrame, true);
    if (tail.error != 0) return "decoding from the loop record failed";
    for (std::uint32_t f = v.loopFrame; f < v.numFrames; ++f)
      if (!frameMatches(tail.frames[f - v.loopFrame], song, v, f))
        return "frames decoded from the loop record differ from the song";
    if (tail.endPos != packed.size()) return "bytes left after the last record";
  } else if (field != std::uint16_t(v.loopFrame)) {
    return "loop offset field does not repeat the loop frame";
  }

  // The streaming form, fed in small pieces, gives the same frames.
  const Replayed streamed = replayStream(packed.subspan(v.ymRegStream), 7);
  if (streamed.error != 0 || streamed.frames.size() != v.numFrames)
    return "the streaming decoder did not give every frame";
  for (std::uint32_t f = 0; f < v.numFrames; ++f)
    if (!frameMatches(streamed.frames[f], song, v, f))
      return "streamed frame " + std::to_string(f) + " differs from the song";
  return "";
}

} // namespace

Replayed replay(Bytes packed, std::size_t steps, bool fromLoop) {
  Replayed out;
  vornal_replay r;
  out.error = vornal_replay_open(&r, packed.data(), packed.size());
  out.stream = r.stream;
  if (out.error == 0 && fromLoop) out.error = vornal_replay_seek_loop(&r);
  Frame regs{};
  for (std::size_t i = 0; i < steps && out.error == 0; ++i) {
    const int code = vornal_replay_next(&r, regs.data());
    out.codes.push_back(code);
    if (code < 0) out.error = code;
    if (code <= 0) break;
    out.frames.push_back(regs);
    out.masks.push_back(r.mask);
  }
  out.loop = r.loop;
  out.endPos = r.pos;
  return out;
}

Replayed replayStream(Bytes frameStream, std::size_t maxPiece) {
  Replayed out;
  vornal_stream s;
  vornal_stream_start(&s);
  std::size_t pos = 0, piece = 1;
  while (pos < frameStream.size()) {
    std::size_t n = std::min(piece, frameStream.size() - pos);
    piece = piece % maxPiece + 1;
    while (n > 0) {
      std::size_t used = 0;
      const int code = vornal_stream_push(&s, frameStream.data() + pos, n, &used);
      if (used > n) {
        out.error = -100;
        return out;
      }
      pos += used;
      n -= used;
      if (code < 0) {
        out.error = code;
        return out;
      }
      if (code == VORNAL_REPLAY_FRAME) {
        Frame f;
        std::copy(std::begin(s.regs), std::end(s.regs), f.begin());
        out.frames.push_back(f);
        out.masks.push_back(s.mask);
      }
    }
  }
  out.endPos = pos;
  return out;
}

PackCheck checkPack(Bytes input) {
  PackCheck check;
  std::vector<std::uint8_t> unpacked;
  Bytes song = input;
  const Unwrapped unwrapped = unwrapSong(song, unpacked, Wrappers::Lha);
  if (!unwrapped.ok) {
    check.reason = unwrapped.error;
    if (check.reason.empty()) check.fault = "archive rejected without a reason";
    return check;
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
