// A model of the YM2149 and the AY-3-8910: three tone generators, the noise
// generator, the envelope, the mixer and each chip's output levels, run on
// the chip's own clock and band-limited to the output rate. Pure: no I/O,
// no threads. The facts and where they come from: docs/chip-model.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vornal {

enum class ChipType { Ym2149, Ay38910 };
enum class StereoMode { Abc, Acb, Mono };

// Envelope steps per cycle: 32 on the YM2149, 16 on the AY-3-8910.
int envelopeSteps(ChipType chip);
// Output of a channel at envelope step `step` (0 to envelopeSteps - 1),
// full scale 1.
double envelopeLevel(ChipType chip, int step);
// Output of a channel at fixed amplitude `level` (0 to 15), full scale 1.
double fixedLevel(ChipType chip, int level);

// The chip steps in ticks of 8 clock cycles: the finest grid its
// generators change on (a tone half-period is 8 cycles times its period).
constexpr std::uint32_t kClocksPerTick = 8;

// The band-limiting stage: every change of the chip's output adds a
// windowed-sinc step at its exact time, so what lies above the output
// band does not fold into it. Samples come out as floats, full scale 1.
struct Synth {
  std::uint32_t rate = 44100; // output samples per second
  std::uint32_t clock = 2000000;
  int channels = 2;
  float level[2] = {0, 0};   // the chip's output now, before filtering
  std::int64_t base = 0;     // sample number of buf[.][0]
  std::int64_t recorded = 0; // next sample instant whose level is taken
  std::vector<float> buf[2]; // levels plus the steps' residues
  std::vector<float> ready;  // finished samples, interleaved
  bool dcBlock = true;       // remove the chip's DC offset (a 5 Hz high-pass)
  float dcPole = 0;
  float dcIn[2] = {0, 0}, dcOut[2] = {0, 0};
};

void startSynth(Synth& s, std::uint32_t rate, std::uint32_t clock, int channels, bool dcBlock);

struct ToneGen {
  std::uint32_t period = 1; // in ticks
  std::uint32_t count = 0;  // ticks since its last edge
  std::uint8_t bit = 0;
  bool active = false; // its edges can change the output
};

struct NoiseGen {
  std::uint32_t period = 2; // ticks between shifts
  std::uint32_t count = 0;
  std::uint32_t lfsr = 1; // the 17-bit shift register
  std::uint8_t bit = 0;
  bool active = false;
};

struct EnvelopeGen {
  std::uint32_t period = 1; // ticks between steps
  std::uint32_t count = 0;
  int pos = 0;         // step within the cycle
  bool up = false;     // this cycle rises
  bool holding = true; // stopped at holdLevel
  int holdLevel = 0;
  bool active = false;
};

struct ChipModel {
  ChipType type = ChipType::Ym2149;
  std::uint8_t regs[16] = {};
  ToneGen tone[3];
  NoiseGen noise;
  EnvelopeGen env;
  int steps = 32;            // envelope steps per cycle
  float envTable[32] = {};   // channel output per envelope step
  float fixedTable[16] = {}; // channel output per fixed amplitude
  float gain[2][3] = {};     // output channel x chip channel
  std::uint64_t now = 0;     // ticks since the start
};

void startChip(ChipModel& chip, ChipType type, StereoMode stereo);

// Writes register `reg` (0 to 15) at the current tick, as the chip takes
// it: a write of register 13 restarts the envelope, whatever its value.
void writeRegister(ChipModel& chip, Synth& synth, int reg, std::uint8_t value);

// Runs the chip up to tick `end`, adding every change of its output to the
// synth.
void runChip(ChipModel& chip, Synth& synth, std::uint64_t end);

// Moves the samples finished by now (all those whose filter window the
// chip has passed) into synth.ready.
void finishSamples(Synth& synth);

} // namespace vornal
