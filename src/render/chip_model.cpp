#include "chip_model.h"

#include <algorithm>
#include <cmath>

namespace vornal {

namespace {

// The band-limiting kernel: a Kaiser-windowed sinc over kHalf output samples
// on either side, cut off at kCutoff of the output rate. Its step response,
// less the plain step, is tabulated at kPhases + 1 fractional positions and
// interpolated between them.
constexpr int kHalf = 32;
constexpr int kTaps = 2 * kHalf;
constexpr int kPhases = 512;
constexpr double kCutoff = 0.485;
constexpr double kBeta = 9.0;
// The DC blocker's corner.
constexpr double kDcHz = 5.0;
// Room for the samples being built, beyond the filter's reach.
constexpr std::int64_t kBufferSamples = 4096;

constexpr double kPi = 3.14159265358979323846;

double besselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// sin(pi x) from + and * alone: the system's sin differs from one C library
// to another in the last bit, and the same song must give the same bytes on
// every system and in the browser.
double sinPi(double x) {
  const double whole = std::floor(x + 0.5);
  const double r = (x - whole) * kPi; // -pi/2 to pi/2
  const double r2 = r * r;
  double term = r, sum = r;
  for (int k = 1; k < 12; ++k) {
    term *= -r2 / ((2 * k) * (2 * k + 1));
    sum += term;
  }
  return std::fmod(whole, 2.0) == 0 ? sum : -sum;
}

double kernel(double x) {
  const double u = x / kHalf;
  if (u <= -1 || u >= 1) return 0;
  const double a = 2 * kCutoff * x;
  const double sinc = a == 0 ? 1 : sinPi(a) / (kPi * a);
  return 2 * kCutoff * sinc * besselI0(kBeta * std::sqrt(1 - u * u)) / besselI0(kBeta);
}

// residue[p][j]: the step response at x = (j - kHalf + 1) - p / kPhases,
// minus 1 where the plain step has already risen (taps j >= kHalf);
// slope[p][j] = residue[p + 1][j] - residue[p][j].
struct StepTable {
  float residue[kPhases + 1][kTaps];
  float slope[kPhases][kTaps];
};

const StepTable& stepTable() {
  static const StepTable* table = [] {
    auto* t = new StepTable;
    // The step response on the grid x = -kHalf + k / kPhases, integrated
    // with the trapezoid rule at 8 points per grid step.
    constexpr int kSub = 8;
    const int points = 2 * kHalf * kPhases;
    std::vector<double> step(std::size_t(points) + 1);
    double sum = 0, prev = kernel(-kHalf);
    step[0] = 0;
    for (int k = 0; k < points; ++k) {
      for (int s = 1; s <= kSub; ++s) {
        const double x = -kHalf + (k + double(s) / kSub) / kPhases;
        const double h = kernel(x);
        sum += (prev + h) / (2.0 * kSub * kPhases);
        prev = h;
      }
      step[std::size_t(k) + 1] = sum;
    }
    for (int p = 0; p <= kPhases; ++p)
      for (int j = 0; j < kTaps; ++j) {
        // x = m - p / kPhases with m = j - kHalf + 1: grid index below.
        const int index = (j + 1) * kPhases - p;
        const double s = step[std::size_t(index)] / sum;
        t->residue[p][j] = float(s - (j >= kHalf ? 1.0 : 0.0));
      }
    for (int p = 0; p < kPhases; ++p)
      for (int j = 0; j < kTaps; ++j)
        t->slope[p][j] = t->residue[p + 1][j] - t->residue[p][j];
    return t;
  }();
  return *table;
}

// Time in units of 1 / (clock * rate) seconds: tick k lies at k * 8 * rate,
// sample instant n at n * clock.
std::uint64_t tickTime(const Synth& s, std::uint64_t tick) {
  return tick * kClocksPerTick * s.rate;
}

// Takes the level of every sample instant up to time `u`, the instant
// itself included: changes at `u` come after.
void recordUpTo(Synth& s, std::uint64_t u) {
  const std::int64_t last = std::int64_t(u / s.clock);
  while (s.recorded <= last) {
    if (s.recorded + kHalf + 1 - s.base > std::int64_t(s.buf[0].size())) finishSamples(s);
    const std::size_t at = std::size_t(s.recorded - s.base);
    for (int c = 0; c < s.channels; ++c)
      s.buf[c][at] += s.level[c];
    ++s.recorded;
  }
}

// A change of the output by `delta` at time `u`, which recordUpTo has
// reached.
void addStep(Synth& s, std::uint64_t u, const float delta[2]) {
  const StepTable& table = stepTable();
  const std::int64_t whole = std::int64_t(u / s.clock);
  const double phase = double(u % s.clock) / double(s.clock) * kPhases;
  const int p = std::min(int(phase), kPhases - 1);
  const float frac = float(phase - p);
  float shape[kTaps];
  for (int j = 0; j < kTaps; ++j)
    shape[j] = table.residue[p][j] + frac * table.slope[p][j];
  const std::size_t at = std::size_t(whole - kHalf + 1 - s.base);
  for (int c = 0; c < s.channels; ++c) {
    if (delta[c] == 0) continue;
    float* out = s.buf[c].data() + at;
    for (int j = 0; j < kTaps; ++j)
      out[j] += delta[c] * shape[j];
    s.level[c] += delta[c];
  }
}

bool envelopeMode(const ChipModel& c, int ch) {
  return (c.regs[8 + ch] & 0x10) != 0;
}

int envelopeStep(const EnvelopeGen& e, int steps) {
  if (e.holding) return e.holdLevel;
  return e.up ? e.pos : steps - 1 - e.pos;
}

// What the chip puts out now, per output channel.
void outputLevel(const ChipModel& c, int channels, float out[2]) {
  const std::uint8_t mixer = c.regs[7];
  const float envelope = c.envTable[envelopeStep(c.env, c.steps)];
  out[0] = out[1] = 0;
  for (int ch = 0; ch < 3; ++ch) {
    const bool toneOn = c.tone[ch].bit || (mixer >> ch & 1);
    const bool noiseOn = c.noise.bit || (mixer >> (3 + ch) & 1);
    if (!toneOn || !noiseOn) continue;
    const float amp = envelopeMode(c, ch) ? envelope : c.fixedTable[c.regs[8 + ch] & 15];
    for (int k = 0; k < channels; ++k)
      out[k] += c.gain[k][ch] * amp;
  }
}

void shiftNoise(NoiseGen& n) {
  // 17 stages; the stage shifted out is the output, and bit 0 XOR bit 3
  // goes in at the top.
  const std::uint32_t feedback = (n.lfsr ^ (n.lfsr >> 3)) & 1;
  n.bit = std::uint8_t(n.lfsr & 1);
  n.lfsr = (n.lfsr >> 1) | (feedback << 16);
}

// Ends an envelope cycle as register 13 says: hold, repeat or turn round.
void endEnvelopeCycle(EnvelopeGen& e, std::uint8_t shape, int steps) {
  const bool cont = shape & 8, alternate = shape & 2, hold = shape & 1;
  if (!cont) {
    e.holding = true;
    e.holdLevel = 0;
  } else if (hold) {
    e.holding = true;
    e.holdLevel = e.up != alternate ? steps - 1 : 0;
  } else {
    e.pos = 0;
    if (alternate) e.up = !e.up;
  }
}

// Moves the envelope on by `k` steps at once.
void advanceEnvelope(EnvelopeGen& e, std::uint8_t shape, int steps, std::uint64_t k) {
  if (e.holding || k == 0) return;
  const std::uint64_t total = std::uint64_t(e.pos) + k;
  if (total < std::uint64_t(steps)) {
    e.pos = int(total);
    return;
  }
  const bool cont = shape & 8, alternate = shape & 2, hold = shape & 1;
  if (!cont || hold) {
    e.pos = steps - 1;
    endEnvelopeCycle(e, shape, steps);
    return;
  }
  e.pos = int(total % std::uint64_t(steps));
  if (alternate && (total / std::uint64_t(steps)) % 2 == 1) e.up = !e.up;
}

// Ticks from now to a generator's next event: when its count reaches its
// period (at once when a new period is below the count).
std::uint32_t dueIn(std::uint32_t count, std::uint32_t period) {
  return period > count ? period - count : 0;
}

// Generators whose events cannot change the output run without them; this
// brings them up to date from their counts.
void settleIdle(ChipModel& c) {
  for (ToneGen& t : c.tone)
    if (!t.active && t.count >= t.period) {
      const std::uint32_t k = t.count / t.period;
      t.bit ^= std::uint8_t(k & 1);
      t.count -= k * t.period;
    }
  if (!c.noise.active && c.noise.count >= c.noise.period) {
    const std::uint32_t k = c.noise.count / c.noise.period;
    for (std::uint32_t i = 0; i < k; ++i)
      shiftNoise(c.noise);
    c.noise.count -= k * c.noise.period;
  }
  EnvelopeGen& e = c.env;
  if ((!e.active || e.holding) && e.count >= e.period) {
    const std::uint32_t k = e.count / e.period;
    advanceEnvelope(e, c.regs[13], c.steps, k);
    e.count -= k * e.period;
  }
}

// Periods and which generators matter, after a register write.
void updateGenerators(ChipModel& c) {
  for (int ch = 0; ch < 3; ++ch) {
    const std::uint32_t tp = c.regs[2 * ch] | (c.regs[2 * ch + 1] & 0x0F) << 8;
    c.tone[ch].period = std::max<std::uint32_t>(tp, 1);
  }
  c.noise.period = 2 * std::max<std::uint32_t>(c.regs[6] & 0x1F, 1);
  const std::uint32_t ep = std::max<std::uint32_t>(c.regs[11] | c.regs[12] << 8, 1);
  c.env.period = c.type == ChipType::Ym2149 ? ep : 2 * ep;
  bool noiseUsed = false, envelopeUsed = false;
  for (int ch = 0; ch < 3; ++ch) {
    const bool audible = envelopeMode(c, ch) || (c.regs[8 + ch] & 15) != 0;
    c.tone[ch].active = audible && !(c.regs[7] >> ch & 1);
    noiseUsed = noiseUsed || (audible && !(c.regs[7] >> (3 + ch) & 1));
    envelopeUsed = envelopeUsed || envelopeMode(c, ch);
  }
  c.noise.active = noiseUsed;
  c.env.active = envelopeUsed;
}

void levelChanged(ChipModel& c, Synth& s) {
  float now[2];
  outputLevel(c, s.channels, now);
  const float delta[2] = {now[0] - s.level[0], now[1] - s.level[1]};
  if (delta[0] != 0 || delta[1] != 0) addStep(s, tickTime(s, c.now), delta);
}

} // namespace

int envelopeSteps(ChipType chip) {
  return chip == ChipType::Ym2149 ? 32 : 16;
}

double envelopeLevel(ChipType chip, int step) {
  // Logarithmic steps, the lowest silent: 1.5 dB apart on the YM2149's 32,
  // 3 dB apart on the AY-3-8910's 16.
  if (step <= 0) return 0;
  // In quarters of an octave below full scale; 2^(k/4) from constants, not
  // from exp2, for the same bytes everywhere.
  const int quarters = (envelopeSteps(chip) - 1 - step) * (chip == ChipType::Ym2149 ? 1 : 2);
  static const double kQuarter[4] = {1.0, 0.8408964152537145, 0.7071067811865476,
                                     0.5946035575013605};
  return std::ldexp(kQuarter[quarters % 4], -(quarters / 4));
}

double fixedLevel(ChipType chip, int level) {
  if (level <= 0) return 0;
  // The YM2149 takes fixed level L as envelope step 2L + 1.
  return envelopeLevel(chip, chip == ChipType::Ym2149 ? 2 * level + 1 : level);
}

void startSynth(Synth& s, std::uint32_t rate, std::uint32_t clock, int channels, bool dcBlock) {
  s = Synth();
  s.rate = rate;
  s.clock = clock;
  s.channels = channels;
  s.dcBlock = dcBlock;
  s.dcPole = float(1 - 2 * kPi * kDcHz / rate);
  s.base = -kHalf;
  for (int c = 0; c < channels; ++c)
    s.buf[c].assign(std::size_t(kBufferSamples + 2 * kTaps), 0.0f);
  stepTable();
}

void finishSamples(Synth& s) {
  const std::int64_t done = s.recorded - kHalf; // samples before this are final
  if (done <= s.base) return;
  const std::size_t count = std::size_t(done - s.base);
  for (std::size_t i = 0; i < count; ++i) {
    if (s.base + std::int64_t(i) < 0) continue;
    for (int c = 0; c < s.channels; ++c) {
      float x = s.buf[c][i];
      if (s.dcBlock) {
        const float y = x - s.dcIn[c] + s.dcPole * s.dcOut[c];
        s.dcIn[c] = x;
        s.dcOut[c] = y;
        x = y;
      }
      s.ready.push_back(x);
    }
  }
  for (int c = 0; c < s.channels; ++c) {
    std::vector<float>& b = s.buf[c];
    std::copy(b.begin() + std::ptrdiff_t(count), b.end(), b.begin());
    std::fill(b.end() - std::ptrdiff_t(count), b.end(), 0.0f);
  }
  s.base = done;
}

void startChip(ChipModel& c, ChipType type, StereoMode stereo) {
  c = ChipModel();
  c.type = type;
  c.steps = envelopeSteps(type);
  for (int i = 0; i < c.steps; ++i)
    c.envTable[i] = float(envelopeLevel(type, i));
  for (int i = 0; i < 16; ++i)
    c.fixedTable[i] = float(fixedLevel(type, i));
  // Each output's full scale is the three channels at full level; the
  // middle channel goes to both sides at half level.
  const float side = float(1 / 1.5), middle = float(0.5 / 1.5), all = float(1 / 3.0);
  switch (stereo) {
  case StereoMode::Abc:
    c.gain[0][0] = side, c.gain[0][1] = middle, c.gain[1][1] = middle, c.gain[1][2] = side;
    break;
  case StereoMode::Acb:
    c.gain[0][0] = side, c.gain[0][2] = middle, c.gain[1][2] = middle, c.gain[1][1] = side;
    break;
  case StereoMode::Mono:
    c.gain[0][0] = c.gain[0][1] = c.gain[0][2] = all;
    break;
  }
  updateGenerators(c);
}

void writeRegister(ChipModel& c, Synth& s, int reg, std::uint8_t value) {
  settleIdle(c);
  c.regs[reg & 15] = value;
  if ((reg & 15) == 13) {
    EnvelopeGen& e = c.env;
    e.pos = 0;
    e.count = 0;
    e.holding = false;
    e.up = (value & 4) != 0;
  }
  updateGenerators(c);
  recordUpTo(s, tickTime(s, c.now));
  levelChanged(c, s);
}

void runChip(ChipModel& c, Synth& s, std::uint64_t end) {
  for (;;) {
    std::uint64_t next = end;
    for (const ToneGen& t : c.tone)
      if (t.active) next = std::min<std::uint64_t>(next, c.now + dueIn(t.count, t.period));
    if (c.noise.active)
      next = std::min<std::uint64_t>(next, c.now + dueIn(c.noise.count, c.noise.period));
    const bool envelopeRuns = c.env.active && !c.env.holding;
    if (envelopeRuns)
      next = std::min<std::uint64_t>(next, c.now + dueIn(c.env.count, c.env.period));
    const std::uint32_t dt = std::uint32_t(next - c.now);
    for (ToneGen& t : c.tone)
      t.count += dt;
    c.noise.count += dt;
    c.env.count += dt;
    c.now = next;
    recordUpTo(s, tickTime(s, c.now));
    bool event = false;
    for (ToneGen& t : c.tone)
      if (t.active && t.count >= t.period) {
        t.bit ^= 1;
        t.count = 0;
        event = true;
      }
    if (c.noise.active && c.noise.count >= c.noise.period) {
      shiftNoise(c.noise);
      c.noise.count = 0;
      event = true;
    }
    if (envelopeRuns && c.env.count >= c.env.period) {
      advanceEnvelope(c.env, c.regs[13], c.steps, 1);
      c.env.count = 0;
      event = true;
    }
    if (!event) break;
    levelChanged(c, s);
  }
  settleIdle(c);
}

} // namespace vornal
