// The chip model, measured from the samples it renders: pitch, envelope
// periods and shapes, volume levels, noise spectrum, stereo placement and
// aliasing. Songs are made here, packed in memory and played through the
// replay decoder as vornal-wav plays them. Each test prints what it
// measured ("measured: ...").
#include "packer.h"
#include "song_builder.h"
#include "song_layout.h"
#include "song_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>

namespace vornal {
namespace {

using Regs = std::array<std::uint8_t, 16>;

constexpr double kPi = 3.14159265358979323846;

// Registers of a frame that writes no envelope shape.
Regs silentFrame() {
  Regs r{};
  r[7] = 0x3F;
  r[13] = 0xFF;
  return r;
}

struct Rendered {
  std::vector<float> samples; // interleaved
  int channels = 1;
  double rate = 44100;
  float at(std::size_t i, int ch = 0) const {
    return samples[i * std::size_t(channels) + std::size_t(ch)];
  }
  std::size_t size() const { return samples.size() / std::size_t(channels); }
};

// Plays `frames` (then frame `loop` on, as a player does) for `seconds`.
Rendered render(const std::vector<Regs>& frames, std::uint16_t loop, double seconds,
                RenderOptions options, std::uint32_t clock = 2000000) {
  SongPlan plan;
  plan.frames = frames;
  plan.loopFrame = loop;
  std::vector<std::uint8_t> song = buildSong(plan);
  for (int i = 0; i < 4; ++i)
    song[22 + std::size_t(i)] = std::uint8_t(clock >> (24 - 8 * i));
  const LayoutResult layout = walkLayout(song);
  EXPECT_TRUE(layout.ok);
  const std::vector<std::uint8_t> packed = packSong(song, layout.view);
  SongClock info;
  std::string error;
  EXPECT_TRUE(inspectSong(packed, SongKind::Packed, info, error)) << error;
  EXPECT_EQ(info.clock, clock);
  Rendered out;
  out.channels = outputChannels(options);
  out.rate = options.sampleRate;
  const std::uint64_t count = std::uint64_t(seconds * options.sampleRate);
  SongRender r;
  startRender(r, packed, SongKind::Packed, info, options, count);
  out.samples.resize(count * std::size_t(out.channels));
  EXPECT_EQ(renderFloat(r, out.samples.data(), count), count);
  return out;
}

RenderOptions mono(ChipType chip = ChipType::Ym2149, std::uint32_t rate = 44100, bool dc = true) {
  RenderOptions o;
  o.chip = chip;
  o.stereo = StereoMode::Mono;
  o.sampleRate = rate;
  o.dcBlock = dc;
  return o;
}

// A tone on channel `ch` at fixed level `level`, nothing else.
Regs toneFrame(int ch, std::uint32_t period, int level) {
  Regs r = silentFrame();
  r[std::size_t(2 * ch)] = std::uint8_t(period & 0xFF);
  r[std::size_t(2 * ch + 1)] = std::uint8_t(period >> 8);
  r[7] = std::uint8_t(0x3F & ~(1 << ch));
  r[std::size_t(8 + ch)] = std::uint8_t(level);
  return r;
}

// Times (in samples) where the signal crosses `level` going up (or down),
// interpolated between samples, from sample `from` on. With a `margin`, a
// crossing counts only after the signal has been that far on the other
// side: the ringing of a filtered step near the level is no crossing.
std::vector<double> crossings(const Rendered& x, double level, bool rising, std::size_t from,
                              int ch = 0, double margin = 0) {
  std::vector<double> t;
  bool armed = margin == 0;
  for (std::size_t i = std::max<std::size_t>(from, 1); i < x.size(); ++i) {
    const double a = x.at(i - 1, ch) - level, b = x.at(i, ch) - level;
    if (rising ? a < -margin : a > margin) armed = true;
    if (armed && (rising ? (a < 0 && b >= 0) : (a > 0 && b <= 0))) {
      t.push_back(double(i - 1) + a / (a - b));
      armed = margin == 0;
    }
  }
  return t;
}

// Mean period, in seconds, of the crossings.
double meanPeriod(const std::vector<double>& t, double rate) {
  if (t.size() < 2) return 0;
  return (t.back() - t.front()) / double(t.size() - 1) / rate;
}

double rms(const Rendered& x, std::size_t from, int ch = 0) {
  double sum = 0;
  for (std::size_t i = from; i < x.size(); ++i)
    sum += double(x.at(i, ch)) * x.at(i, ch);
  return std::sqrt(sum / double(x.size() - from));
}

void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * kPi / double(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        wk *= w;
      }
    }
  }
}

// Power spectrum of n samples from `from`, under a 4-term Blackman-Harris
// window (side lobes below -92 dB).
std::vector<double> powerSpectrum(const Rendered& x, std::size_t from, std::size_t n, int ch = 0) {
  std::vector<std::complex<double>> a(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double p = 2 * kPi * double(i) / double(n);
    const double w =
        0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) - 0.01168 * std::cos(3 * p);
    a[i] = w * x.at(from + i, ch);
  }
  fft(a);
  std::vector<double> power(n / 2);
  for (std::size_t i = 0; i < n / 2; ++i)
    power[i] = std::norm(a[i]);
  return power;
}

double dB(double powerRatio) {
  return 10 * std::log10(powerRatio);
}

TEST(ChipModel, HeldTonesSoundAtClockOver16TimesThePeriod) {
  struct Case {
    std::uint32_t clock, rate, period;
  };
  const Case cases[] = {
      {2000000, 44100, 4095}, {2000000, 44100, 1136}, {2000000, 44100, 284}, {2000000, 44100, 71},
      {2000000, 44100, 28},   {1773400, 48000, 1000}, {1773400, 48000, 253}, {1773400, 48000, 37},
      {1000000, 44100, 568},  {1000000, 44100, 47},   {1789772, 48000, 127}, {2000000, 48000, 9},
  };
  double worst = 0;
  for (const Case& c : cases) {
    const Rendered x =
        render({toneFrame(0, c.period, 15)}, 0, 3.0, mono(ChipType::Ym2149, c.rate), c.clock);
    const double want = c.clock / (16.0 * c.period);
    const double got = 1 / meanPeriod(crossings(x, 0, true, c.rate / 2), c.rate);
    const double cents = 1200 * std::log2(got / want);
    worst = std::max(worst, std::abs(cents));
    EXPECT_LT(std::abs(cents), 2.0)
        << c.clock << " Hz clock, period " << c.period << ": " << got << " Hz, not " << want;
  }
  std::printf("measured: worst pitch error of %zu held tones %.5f cents\n", std::size(cases),
              worst);
}

// Channel A follows the envelope alone (tone and noise off): its output is
// the envelope level itself.
std::vector<Regs> envelopeSong(int shape, std::uint32_t period) {
  Regs r = silentFrame();
  r[8] = 0x10;
  r[11] = std::uint8_t(period & 0xFF);
  r[12] = std::uint8_t(period >> 8);
  Regs first = r;
  first[13] = std::uint8_t(shape);
  return {first, r};
}

TEST(ChipModel, RepeatingEnvelopesLastClockOver256TimesThePeriodPerRamp) {
  struct Case {
    ChipType chip;
    int shape;
    std::uint32_t period;
    int ramps; // ramps per repeat: 1 for the saws, 2 for the triangles
  };
  const Case cases[] = {
      {ChipType::Ym2149, 8, 5, 1},    {ChipType::Ym2149, 12, 40, 1},
      {ChipType::Ym2149, 10, 17, 2},  {ChipType::Ym2149, 14, 300, 2},
      {ChipType::Ay38910, 8, 5, 1},   {ChipType::Ay38910, 12, 40, 1},
      {ChipType::Ay38910, 10, 17, 2}, {ChipType::Ay38910, 14, 300, 2},
  };
  for (const Case& c : cases) {
    const Rendered x = render(envelopeSong(c.shape, c.period), 1, 4.0, mono(c.chip, 44100, false));
    const double full = envelopeLevel(c.chip, envelopeSteps(c.chip) - 1) / 3;
    // Saw 8 jumps up once a repeat, saw 12 down, a triangle rises once.
    const std::vector<double> t = crossings(x, full / 2, c.shape != 12, 0, 0, full / 4);
    const double want = 256.0 * c.period * c.ramps / 2000000;
    const double got = meanPeriod(t, x.rate);
    EXPECT_NEAR(got / want, 1.0, 1e-5) << "shape " << c.shape << " period " << c.period;
    std::printf("measured: %s shape %d, period %u: repeats every %.7f s (clock/(256 x period) x %d "
                "= %.7f s), %zu repeats\n",
                c.chip == ChipType::Ym2149 ? "YM2149" : "AY-3-8910", c.shape, c.period, got,
                c.ramps, want, t.size() - 1);
  }
}

// Each shape as the datasheets draw it, one character per ramp time: '\'
// falls from the top step to silence, '/' rises, '_' holds silent, '-'
// holds at the top.
const char* const kShapes[16] = {"\\___", "\\___", "\\___",    "\\___", "/___",   "/___",
                                 "/___",  "/___",  "\\\\\\\\", "\\___", "\\/\\/", "\\---",
                                 "////",  "/---",  "/\\/\\",   "/___"};

TEST(ChipModel, EachEnvelopeShapeHasItsDocumentedForm) {
  for (ChipType chip : {ChipType::Ym2149, ChipType::Ay38910}) {
    const int steps = envelopeSteps(chip);
    // About 72 samples a step: its middle lies beyond the reach of the
    // band-limiting filter (32 samples either side of a change).
    const std::uint32_t period = chip == ChipType::Ym2149 ? 400 : 200;
    const double stepSeconds = (chip == ChipType::Ym2149 ? 8.0 : 16.0) * period / 2000000;
    for (int shape = 0; shape < 16; ++shape) {
      const Rendered x = render(envelopeSong(shape, period), 1, 4.2 * steps * stepSeconds,
                                mono(chip, 44100, false));
      for (int ramp = 0; ramp < 4; ++ramp)
        for (int k = 0; k < steps; ++k) {
          int step = 0;
          switch (kShapes[shape][ramp]) {
          case '\\':
            step = steps - 1 - k;
            break;
          case '/':
            step = k;
            break;
          case '-':
            step = steps - 1;
            break;
          default:
            step = 0;
          }
          const double t = (ramp * steps + k + 0.5) * stepSeconds * x.rate;
          const double got = x.at(std::size_t(t + 0.5));
          const double want = envelopeLevel(chip, step) / 3;
          ASSERT_NEAR(got, want, 1e-6) << "shape " << shape << ", ramp " << ramp << ", step " << k;
        }
    }
  }
}

TEST(ChipModel, LevelsRiseWithEachChipsTableRatios) {
  for (ChipType chip : {ChipType::Ym2149, ChipType::Ay38910}) {
    const char* name = chip == ChipType::Ym2149 ? "YM2149" : "AY-3-8910";
    // Fixed levels: a held tone's RMS, 3.01 dB a level on both chips.
    double previous = 0, worst = 0;
    const Rendered silent = render({toneFrame(0, 284, 0)}, 0, 0.5, mono(chip));
    EXPECT_EQ(rms(silent, 0), 0.0) << name << " level 0";
    for (int level = 1; level < 16; ++level) {
      const Rendered x = render({toneFrame(0, 284, level)}, 0, 1.0, mono(chip));
      const double now = rms(x, 22050);
      EXPECT_GT(now, previous) << name << " level " << level;
      if (level > 1) {
        const double want = fixedLevel(chip, level) / fixedLevel(chip, level - 1);
        const double off = 20 * std::log10(now / previous / want);
        worst = std::max(worst, std::abs(off));
        EXPECT_LT(std::abs(off), 0.02) << name << " level " << level;
      }
      previous = now;
    }
    std::printf("measured: %s fixed levels 1-15 rise, each step within %.4f dB of the table's "
                "3.01 dB\n",
                name, worst);
    // Envelope steps: the plateaus of a slow attack, 1.5 dB apart on the
    // YM2149's 32 steps and 3 dB on the AY-3-8910's 16.
    const int steps = envelopeSteps(chip);
    const std::uint32_t period = chip == ChipType::Ym2149 ? 400 : 200;
    const double stepSamples = (chip == ChipType::Ym2149 ? 8.0 : 16.0) * period / 2000000 * 44100;
    const Rendered x = render(envelopeSong(13, period), 1, steps * stepSamples / 44100 + 0.01,
                              mono(chip, 44100, false));
    worst = 0;
    for (int k = 2; k < steps; ++k) {
      const double now = x.at(std::size_t((k + 0.5) * stepSamples));
      const double before = x.at(std::size_t((k - 0.5) * stepSamples));
      ASSERT_GT(now, before) << name << " envelope step " << k;
      const double off =
          20 * std::log10(now / before) - (chip == ChipType::Ym2149 ? 1.5051 : 3.0103);
      worst = std::max(worst, std::abs(off));
      EXPECT_LT(std::abs(off), 0.02) << name << " envelope step " << k;
    }
    std::printf("measured: %s envelope steps 1-%d rise, each within %.4f dB of the table\n", name,
                steps - 1, worst);
  }
}

TEST(ChipModel, NoiseIsFlatToItsCutOff) {
  // Bits held for 1/fN each, fN = clock / (16 x period): a spectrum shaped
  // as sinc^2(f / fN), -3.9 dB at fN / 2, taken here as the cut-off. In
  // third-octave bands from 100 Hz to fN / 2 (or 18 kHz), each band's
  // power over sinc^2 stays within 1 dB of their mean.
  for (std::uint32_t period : {1u, 4u, 16u, 31u}) {
    Regs r = silentFrame();
    r[6] = std::uint8_t(period);
    r[7] = 0x37; // noise on channel A only
    r[8] = 15;
    const Rendered x = render({r}, 0, 12.0, mono());
    const double fn = 2000000.0 / (16.0 * period);
    const std::size_t n = 8192;
    std::vector<double> sum(n / 2, 0.0);
    int segments = 0;
    for (std::size_t from = 22050; from + n <= x.size(); from += n / 2, ++segments) {
      const std::vector<double> p = powerSpectrum(x, from, n);
      for (std::size_t i = 0; i < n / 2; ++i)
        sum[i] += p[i];
    }
    const double top = std::min(fn / 2, 18000.0);
    std::vector<double> bands;
    for (double low = 100; low * std::cbrt(2.0) <= top; low *= std::cbrt(2.0)) {
      double power = 0;
      int bins = 0;
      for (std::size_t i = 0; i < n / 2; ++i) {
        const double f = double(i) * x.rate / double(n);
        if (f < low || f >= low * std::cbrt(2.0)) continue;
        const double s = std::sin(kPi * f / fn) / (kPi * f / fn);
        power += sum[i] / (s * s);
        ++bins;
      }
      bands.push_back(power / bins);
    }
    double mean = 0;
    for (double b : bands)
      mean += b;
    mean /= double(bands.size());
    double worst = 0;
    for (double b : bands)
      worst = std::max(worst, std::abs(dB(b / mean)));
    EXPECT_LT(worst, 1.0) << "noise period " << period;
    std::printf("measured: noise period %u (fN %.0f Hz): %zu third-octave bands from 100 Hz to "
                "%.0f Hz within %.2f dB of their mean (after sinc^2)\n",
                period, fn, bands.size(), top, worst);
  }
}

TEST(ChipModel, EachStereoMappingPutsEachChannelWhereItBelongs) {
  struct Case {
    StereoMode mode;
    double left[3], right[3]; // share of a channel on each side
  };
  const Case cases[] = {
      {StereoMode::Abc, {1, 0.5, 0}, {0, 0.5, 1}},
      {StereoMode::Acb, {1, 0, 0.5}, {0, 1, 0.5}},
      {StereoMode::Mono, {1, 1, 1}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    RenderOptions options;
    options.stereo = c.mode;
    double unit = 0;
    for (int ch = 0; ch < 3; ++ch) {
      const Rendered x = render({toneFrame(ch, 284, 15)}, 0, 1.0, options);
      const double left = rms(x, 22050, 0);
      const double right = x.channels == 2 ? rms(x, 22050, 1) : 0;
      if (ch == 0) unit = left;
      EXPECT_NEAR(left / unit, c.left[ch], 1e-4) << "mode " << int(c.mode) << " channel " << ch;
      EXPECT_NEAR(right / unit, c.right[ch], 1e-4) << "mode " << int(c.mode) << " channel " << ch;
    }
  }
}

TEST(ChipModel, HighTonesLeaveNoImageInTheAudioBand) {
  // A square wave near the top of the band: its harmonics (3f, 5f, ...)
  // lie far above the output rate and would fold back into the band if
  // sampled plainly. Every other peak must stay 90 dB under the tone.
  struct Case {
    std::uint32_t rate, period;
  };
  for (const Case c : {Case{44100, 7}, Case{48000, 7}, Case{44100, 8}, Case{48000, 6}}) {
    const Rendered x = render({toneFrame(0, c.period, 15)}, 0, 1.5, mono(ChipType::Ym2149, c.rate));
    const std::size_t n = 32768;
    const std::vector<double> p = powerSpectrum(x, 22050, n);
    const double f0 = 2000000.0 / (16.0 * c.period);
    const std::size_t k0 = std::size_t(f0 / c.rate * double(n) + 0.5);
    double tone = 0, image = 0, imageAt = 0;
    for (std::size_t i = 0; i < n / 2; ++i) {
      const double f = double(i) * c.rate / double(n);
      // The tone and the window's own skirt around it.
      if (i + 16 >= k0 && i <= k0 + 16)
        tone += p[i];
      else if (f > 20 && p[i] > image) {
        image = p[i];
        imageAt = f;
      }
    }
    const double level = dB(image / tone);
    EXPECT_LT(level, -90.0) << "tone " << f0 << " Hz at " << c.rate << " Hz";
    std::printf("measured: tone %.0f Hz at %u Hz: highest other peak %.1f dB (at %.0f Hz)\n", f0,
                c.rate, level, imageAt);
  }
  // A tone above the band leaves next to nothing.
  const Rendered loud = render({toneFrame(0, 284, 15)}, 0, 1.0, mono());
  const Rendered high = render({toneFrame(0, 2, 15)}, 0, 1.0, mono());
  const double above = 20 * std::log10(rms(high, 22050) / rms(loud, 22050));
  EXPECT_LT(above, -90.0);
  std::printf("measured: a 62500 Hz tone at 44100 Hz: %.1f dB under a 440 Hz tone\n", above);
}

TEST(ChipModel, FramesReachTheChipUnderTheChipRule) {
  // An attack-and-hold envelope written in frame 0. The later frames hold
  // 0xFF (no write) or the same shape (unchanged: a packed song writes it
  // no more), and frame 25 writes `again`: the same shape is no write,
  // the shape with bit 4 flipped is one, and restarts the envelope.
  const std::uint32_t period = 2000; // a 0.256 s ramp
  auto levelAfterFrame25 = [&](std::uint8_t held, std::uint8_t again) {
    std::vector<Regs> frames = envelopeSong(13, period);
    frames[1][13] = held;
    frames.resize(30, frames[1]);
    frames[25][13] = again;
    const Rendered x = render(frames, 29, 0.55, mono(ChipType::Ym2149, 44100, false));
    return x.at(std::size_t(0.51 * 44100));
  };
  const double top = envelopeLevel(ChipType::Ym2149, 31) / 3;
  EXPECT_NEAR(levelAfterFrame25(0xFF, 0xFF), top, 1e-4);
  EXPECT_NEAR(levelAfterFrame25(13, 13), top, 1e-4);
  // Restarted at 0.5 s: 0.01 s into the new ramp, step 1 of 32.
  const double restarted = envelopeLevel(ChipType::Ym2149, 1) / 3;
  EXPECT_NEAR(levelAfterFrame25(13, 0x1D), restarted, 1e-4);
  EXPECT_NEAR(levelAfterFrame25(0xFF, 13), restarted, 1e-4);
}

// A compact song written out by hand (docs/compact-format.md): the song
// prefix, the compact header, one page without a dictionary, each frame a
// record with its mask given, then the end item.
std::vector<std::uint8_t> compactSong(const std::vector<Regs>& frames, std::uint16_t loop) {
  SongPlan plan;
  plan.frames = frames;
  plan.loopFrame = loop;
  const std::vector<std::uint8_t> song = buildSong(plan);
  const RegView view = walkLayout(song).view;
  std::vector<std::uint8_t> out(song.begin(), song.begin() + std::ptrdiff_t(view.ymRegStream));
  std::vector<std::uint8_t> items = {0}; // no masks in the dictionary
  std::size_t loopAt = 0;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const bool key = f == 0 || f == loop;
    std::uint16_t mask = 0;
    for (int r = 0; r < 14; ++r) {
      const bool changed = f == 0 || frames[f][std::size_t(r)] != frames[f - 1][std::size_t(r)];
      if ((key && r < 13) || (changed && (r != 13 || frames[f][13] != 0xFF)))
        mask = std::uint16_t(mask | 1 << r);
    }
    if (key && frames[f][13] != 0xFF) mask |= 1 << 13;
    if (f == loop) loopAt = items.size();
    items.push_back(0xF0);
    items.push_back(std::uint8_t(mask & 0xFF));
    items.push_back(std::uint8_t(mask >> 8));
    for (int r = 0; r < 14; ++r)
      if (mask >> r & 1) items.push_back(frames[f][std::size_t(r)]);
  }
  items.push_back(0xFE);
  const std::uint8_t header[8] = {0x76,
                                  0x63,
                                  0x70,
                                  0x01,
                                  0,
                                  std::uint8_t(loopAt & 0xFF),
                                  std::uint8_t(loopAt >> 8 & 0xFF),
                                  std::uint8_t(loopAt >> 16)};
  out.insert(out.end(), header, header + 8);
  out.insert(out.end(), items.begin(), items.end());
  return out;
}

TEST(ChipModel, ACompactSongSoundsAsItsPackedSong) {
  // Notes, envelope writes (one repeated unchanged, one 0xFF) and a loop.
  std::vector<Regs> frames;
  for (int f = 0; f < 40; ++f) {
    Regs r = toneFrame(f % 3, 200 + 37 * std::uint32_t(f % 7), 12);
    r[8] = 0x10;
    r[11] = 40;
    r[13] = f % 10 == 0 ? 0x0A : f % 10 == 5 ? 0x0E : 0xFF;
    frames.push_back(r);
  }
  const std::vector<std::uint8_t> compact = compactSong(frames, 12);
  ASSERT_EQ(vornal_song_is_compact(compact.data(), compact.size()), 1);
  EXPECT_FALSE(isPackedSong(compact));
  SongClock info;
  std::string error;
  ASSERT_TRUE(inspectSong(compact, SongKind::Compact, info, error)) << error;
  EXPECT_EQ(info.numFrames, 40u);
  EXPECT_EQ(info.restartFrame, 12u);
  RenderOptions options;
  const std::uint64_t count = 44100 * 2; // the song and most of its loop again
  SongRender r;
  startRender(r, compact, SongKind::Compact, info, options, count);
  std::vector<float> got(count * 2);
  ASSERT_EQ(renderFloat(r, got.data(), count), count);
  const Rendered want = render(frames, 12, 2.0, options);
  ASSERT_EQ(want.samples.size(), got.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < got.size(); ++i)
    differ += got[i] != want.samples[i];
  EXPECT_EQ(differ, 0u);
  // A damaged compact song is refused before any sample.
  std::vector<std::uint8_t> cut = compact;
  cut.pop_back();
  EXPECT_FALSE(inspectSong(cut, SongKind::Compact, info, error));
  EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace vornal
