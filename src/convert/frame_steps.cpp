// The frame steps of a conversion: resample, strip, retune, keep envelope
// restarts. Each works on the frames in memory.
#include "ym_song.h"

#include <cmath>
#include <cstdlib>

namespace vornal {

namespace {

constexpr int kEnvShape = 13;
constexpr std::uint8_t kNoWrite = 0xFF;

// round-half-up(value x to / from), clamped to low..high; 0 stays 0.
std::uint32_t scalePeriod(std::uint32_t value, std::uint32_t from, std::uint32_t to,
                          std::uint32_t low, std::uint32_t high) {
  if (value == 0) return 0;
  const std::uint64_t scaled = (2 * std::uint64_t(value) * to + from) / (2 * std::uint64_t(from));
  if (scaled < low) return low;
  if (scaled > high) return high;
  return std::uint32_t(scaled);
}

} // namespace

ReadResult resampleFrames(YmSong& song, std::uint32_t rate, std::uint32_t& mergedWrites) {
  ReadResult result;
  mergedWrites = 0;
  const std::uint64_t from = song.rate, to = rate;
  const std::uint64_t numIn = song.numFrames();
  if (from == 0 || to == 0) {
    result.error = "cannot resample a song whose frame rate is 0";
    return result;
  }
  // Rates are 16-bit in a song, so no product below can wrap.
  if (from > 0xFFFF || to > 0xFFFF) {
    result.error = "frame rates run from 1 to 65535 Hz";
    return result;
  }
  // ceil(numIn x to / from), without overflow for any 32-bit counts.
  const std::uint64_t numOut = numIn == 0 ? 0 : (numIn * to + from - 1) / from;
  if (numOut > kMaxOutputFrames) {
    result.error = "at " + std::to_string(to) + " Hz the song has " + std::to_string(numOut) +
                   " frames, more than the " + std::to_string(kMaxOutputFrames) +
                   " a packed song can hold";
    return result;
  }
  std::vector<std::uint8_t> out(std::size_t(numOut) * kNumRegs);
  std::uint8_t state[kNumRegs] = {0};
  std::uint64_t f = 0;
  for (std::uint64_t k = 0; k < numOut; ++k) {
    std::uint8_t shape = kNoWrite;
    // Every source frame whose time falls in output frame k.
    for (; f < numIn && f * to / from == k; ++f) {
      const std::uint8_t* in = song.frames.data() + std::size_t(f) * kNumRegs;
      for (int reg = 0; reg < kNumRegs; ++reg)
        if (reg != kEnvShape) state[reg] = in[reg];
      if (in[kEnvShape] != kNoWrite) {
        if (shape != kNoWrite) ++mergedWrites;
        shape = in[kEnvShape];
      }
    }
    state[kEnvShape] = shape;
    std::copy(state, state + kNumRegs, out.begin() + std::ptrdiff_t(k * kNumRegs));
  }
  song.loopFrame = song.loopFrame >= numIn
                       ? std::uint32_t(numOut)
                       : std::uint32_t(std::uint64_t(song.loopFrame) * to / from);
  song.frames = std::move(out);
  song.rate = rate;
  result.ok = true;
  return result;
}

void stripFrames(YmSong& song) {
  static const std::uint8_t keep[kNumRegs] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF,
                                              0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
  for (std::size_t i = 0; i < song.frames.size(); ++i)
    song.frames[i] &= keep[i % kNumRegs];
  song.numDigiDrums = 0;
  song.digiDrums = Bytes();
  song.attributes &= ~std::uint32_t(6);
}

void retuneFrames(YmSong& song, std::uint32_t clock, double& worstCents) {
  worstCents = 0;
  const std::uint32_t from = song.clock;
  song.clock = clock;
  if (from == clock || from == 0) return;
  const std::uint32_t numFrames = song.numFrames();
  for (std::uint32_t f = 0; f < numFrames; ++f) {
    std::uint8_t* r = song.frames.data() + std::size_t(f) * kNumRegs;
    for (int ch = 0; ch < 3; ++ch) {
      std::uint8_t& low = r[2 * ch];
      std::uint8_t& high = r[2 * ch + 1];
      const std::uint32_t period = std::uint32_t(high & 0x0F) << 8 | low;
      const std::uint32_t tuned = scalePeriod(period, from, clock, 1, 4095);
      // Only tones that sound count: tone on in the mixer, volume not 0.
      const bool heard = (r[7] >> ch & 1) == 0 && (r[8 + ch] & 0x1F) != 0;
      if (heard && period != 0) {
        const double ideal = double(period) * clock / from;
        const double cents = std::fabs(1200.0 * std::log2(ideal / tuned));
        if (cents > worstCents) worstCents = cents;
      }
      low = std::uint8_t(tuned & 0xFF);
      high = std::uint8_t((high & 0xF0) | (tuned >> 8));
    }
    const std::uint32_t noise = scalePeriod(r[6] & 0x1Fu, from, clock, 1, 31);
    r[6] = std::uint8_t((r[6] & 0xE0) | noise);
    const std::uint32_t envelope = std::uint32_t(r[12]) << 8 | r[11];
    const std::uint32_t tunedEnvelope = scalePeriod(envelope, from, clock, 1, 65535);
    r[11] = std::uint8_t(tunedEnvelope & 0xFF);
    r[12] = std::uint8_t(tunedEnvelope >> 8);
  }
}

std::uint32_t keepEnvelopeRestarts(YmSong& song) {
  std::uint32_t repeats = 0;
  const std::uint32_t numFrames = song.numFrames();
  std::uint8_t* frames = song.frames.data();
  std::uint8_t sourceBefore = numFrames > 0 ? frames[kEnvShape] : kNoWrite;
  for (std::uint32_t f = 1; f < numFrames; ++f) {
    const std::uint8_t before = frames[std::size_t(f - 1) * kNumRegs + kEnvShape];
    std::uint8_t& shape = frames[std::size_t(f) * kNumRegs + kEnvShape];
    const std::uint8_t source = shape;
    // A write the frame before also made: the packer alone would drop it.
    if (source != kNoWrite && source == sourceBefore) ++repeats;
    sourceBefore = source;
    if (shape == kNoWrite || shape != before) continue;
    // The chip reads the low nibble only: flipping bit 4 sounds the same
    // and makes the write differ from the frame before.
    shape = (before & 0x10) != 0 ? std::uint8_t(shape & 0x0F) : std::uint8_t((shape & 0x0F) | 0x10);
  }
  return repeats;
}

} // namespace vornal
