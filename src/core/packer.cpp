#include "packer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__) && !defined(VORNAL_PORTABLE_PACKER)
#include <emmintrin.h>
#endif

namespace vornal {

namespace {

// A frame's 16 registers travel as two words: registers 0-7 and 8-15, the
// register with the lower number in the lower byte.

// Eight bytes as a word, first byte lowest.
inline std::uint64_t loadLE64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (int i = 7; i >= 0; --i)
      v = v << 8 | p[i];
  }
  return v;
}

inline void storeLE64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (int i = 0; i < 8; ++i)
      p[i] = std::uint8_t(v >> 8 * i);
  }
}

// Turns eight rows of eight bytes into eight columns: afterwards byte i of
// word j is what byte j of word i was.
inline void transpose8x8(std::uint64_t a[8]) {
  for (int i = 0; i < 8; i += 2) {
    const std::uint64_t t = ((a[i] >> 8) ^ a[i + 1]) & 0x00FF00FF00FF00FFull;
    a[i + 1] ^= t;
    a[i] ^= t << 8;
  }
  for (int i : {0, 1, 4, 5}) {
    const std::uint64_t t = ((a[i] >> 16) ^ a[i + 2]) & 0x0000FFFF0000FFFFull;
    a[i + 2] ^= t;
    a[i] ^= t << 16;
  }
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t t = ((a[i] >> 32) ^ a[i + 4]) & 0x00000000FFFFFFFFull;
    a[i + 4] ^= t;
    a[i] ^= t << 32;
  }
}

// One bit per byte of `a` and `b` that differ, byte 0 in bit 0.
inline unsigned differingBytes(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t x = a ^ b;
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  // High bit of each byte set where that byte of x is non-zero.
  const std::uint64_t nonzero = (((x & low7) + low7) | x) & ~low7;
  // Gather the eight high bits into the top byte.
  return unsigned((nonzero >> 7) * 0x0102040810204080ull >> 56);
}

// The last frame recorded, as two words, and the registers with no value
// yet (all of them before frame 0).
struct Shadow {
  std::uint64_t lo = 0, hi = 0;
  unsigned unknown = 0;
};

// Writes the record of one frame, whose register values are `values` and
// whose registers in `changed` differ from the frame before. Returns its
// length.
inline std::size_t writeRecord(FramePass& pass, const RegView& view, std::uint32_t frame,
                               const std::uint8_t* values, unsigned changed, std::uint8_t* record,
                               std::uint64_t recordOffset) {
  unsigned mask = changed;
  if (frame == view.loopFrame && !pass.loopPatched) {
    pass.loopRecordOffset = std::uint32_t(recordOffset);
    pass.loopPatched = true;
    mask = 0xFFFF;
  }
  record[0] = std::uint8_t(mask);
  record[1] = std::uint8_t(mask >> 8);
  // Most frames change a few registers: visit only those.
  std::uint8_t* value = record + 2;
  for (unsigned bits = mask; bits != 0; bits &= bits - 1)
    *value++ = values[std::countr_zero(bits)];
  return std::size_t(value - record);
}

// One frame given as two words.
inline std::size_t writeRecord(FramePass& pass, const RegView& view, Shadow& shadow,
                               std::uint32_t frame, std::uint64_t lo, std::uint64_t hi,
                               std::uint8_t* record, std::uint64_t recordOffset) {
  const unsigned changed =
      shadow.unknown | differingBytes(lo, shadow.lo) | differingBytes(hi, shadow.hi) << 8;
  shadow = Shadow{lo, hi, 0};
  std::uint8_t values[kNumRegs];
  storeLE64(values, lo);
  storeLE64(values + 8, hi);
  return writeRecord(pass, view, frame, values, changed, record, recordOffset);
}

#if defined(__SSE2__) && !defined(VORNAL_PORTABLE_PACKER)
// Sixteen frames at once with the vector unit every x86-64 has: sixteen
// bytes from each plane, transposed into sixteen frames, each compared with
// the one before in one instruction.
std::size_t pack16(FramePass& pass, const RegView& view, const std::uint8_t* planes,
                   std::uint32_t frame, Shadow& shadow, std::uint8_t* out,
                   std::uint64_t recordOffset) {
  const std::size_t numFrames = view.numFrames;
  __m128i a[16], b[16];
  for (int r = 0; r < 16; ++r)
    a[r] = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(planes + std::size_t(r) * numFrames + frame));
  // Interleave bytes, then pairs, then quads, then eights of ever farther rows.
  for (int i = 0; i < 16; i += 2) {
    b[i] = _mm_unpacklo_epi8(a[i], a[i + 1]);
    b[i + 1] = _mm_unpackhi_epi8(a[i], a[i + 1]);
  }
  for (int i = 0; i < 16; i += 4)
    for (int k = 0; k < 2; ++k) {
      a[i + 2 * k] = _mm_unpacklo_epi16(b[i + k], b[i + k + 2]);
      a[i + 2 * k + 1] = _mm_unpackhi_epi16(b[i + k], b[i + k + 2]);
    }
  for (int i = 0; i < 16; i += 8)
    for (int k = 0; k < 4; ++k) {
      b[i + 2 * k] = _mm_unpacklo_epi32(a[i + k], a[i + k + 4]);
      b[i + 2 * k + 1] = _mm_unpackhi_epi32(a[i + k], a[i + k + 4]);
    }
  for (int k = 0; k < 8; ++k) {
    a[2 * k] = _mm_unpacklo_epi64(b[k], b[k + 8]);
    a[2 * k + 1] = _mm_unpackhi_epi64(b[k], b[k + 8]);
  }
  // a[j] now holds the 16 registers of frame + j.
  __m128i prev = _mm_set_epi64x(std::int64_t(shadow.hi), std::int64_t(shadow.lo));
  unsigned unknown = shadow.unknown;
  std::size_t written = 0;
  for (int j = 0; j < 16; ++j) {
    const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a[j], prev)));
    alignas(16) std::uint8_t values[kNumRegs];
    _mm_store_si128(reinterpret_cast<__m128i*>(values), a[j]);
    written += writeRecord(pass, view, frame + std::uint32_t(j), values,
                           (~same & 0xFFFFu) | unknown, out + written, recordOffset + written);
    unknown = 0;
    prev = a[j];
  }
  alignas(16) std::uint8_t last[kNumRegs];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), prev);
  shadow = Shadow{loadLE64(last), loadLE64(last + 8), 0};
  return written;
}
#endif

} // namespace

FramePass startFramePass() {
  FramePass pass;
  pass.regs.fill(-1);
  return pass;
}

std::size_t packFrames(FramePass& pass, Bytes ymData, const RegView& view, std::uint32_t endFrame,
                       std::uint8_t* out, std::size_t capacity) {
  const std::uint8_t* planes = ymData.data() + view.ymRegStream;
  const std::size_t numFrames = view.numFrames;
  endFrame = std::min(endFrame, view.numFrames);
  Shadow shadow;
  for (int r = 0; r < kNumRegs; ++r) {
    if (pass.regs[r] < 0)
      shadow.unknown |= 1u << r;
    else
      (r < 8 ? shadow.lo : shadow.hi) |= std::uint64_t(pass.regs[r]) << 8 * (r % 8);
  }
  std::size_t written = 0;
  std::uint32_t frame = pass.currFrame;
  while (frame < endFrame && capacity - written >= kMaxRecordBytes) {
#if defined(__SSE2__) && !defined(VORNAL_PORTABLE_PACKER)
    if (endFrame - frame >= 16 && capacity - written >= 16 * kMaxRecordBytes) {
      written +=
          pack16(pass, view, planes, frame, shadow, out + written, pass.recordBytes + written);
      frame += 16;
      continue;
    }
#endif
    if (endFrame - frame >= 8 && capacity - written >= 8 * kMaxRecordBytes) {
      // Eight frames at once: eight bytes from each plane, transposed into
      // eight frames. Reading the planes a frame at a time would touch 16
      // addresses numFrames apart, which for many frame counts share one
      // cache set.
      std::uint64_t lo[8], hi[8];
      for (int r = 0; r < 8; ++r) {
        lo[r] = loadLE64(planes + std::size_t(r) * numFrames + frame);
        hi[r] = loadLE64(planes + std::size_t(r + 8) * numFrames + frame);
      }
      transpose8x8(lo);
      transpose8x8(hi);
      for (int j = 0; j < 8; ++j)
        written += writeRecord(pass, view, shadow, frame + std::uint32_t(j), lo[j], hi[j],
                               out + written, pass.recordBytes + written);
      frame += 8;
    } else {
      std::uint64_t lo = 0, hi = 0;
      for (int r = 7; r >= 0; --r) {
        lo = lo << 8 | planes[std::size_t(r) * numFrames + frame];
        hi = hi << 8 | planes[std::size_t(r + 8) * numFrames + frame];
      }
      written +=
          writeRecord(pass, view, shadow, frame, lo, hi, out + written, pass.recordBytes + written);
      ++frame;
    }
  }
  for (int r = 0; r < kNumRegs; ++r)
    pass.regs[r] = shadow.unknown >> r & 1u
                       ? -1
                       : std::int32_t((r < 8 ? shadow.lo : shadow.hi) >> 8 * (r % 8) & 0xFF);
  pass.recordBytes += written;
  pass.currFrame = frame;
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
