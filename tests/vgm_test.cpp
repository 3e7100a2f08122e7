// VGM files and gzip streams made in code, read back by readVgm and gunzip;
// and the real VGM/VGZ songs beside the project, when they are there.
#include "test_util.h"
#include "vgm_builder.h"
#include "ym_song.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <random>

namespace vornal {
namespace {

using namespace vornal::test;

// The tests build bytes in memory, hand them to the reader, then compare either the decoded song
// or the exact error text. VGM cases run from a VgmPlan through makeVgm and readVgm, and this
// struct carries the outcome and the song back together, so a test must look at the result before
// it trusts the song. Random streams are judged by a second, slower calculation of the frames kept
// here. The gzip tests pack data with the builder's encoder and expect gunzip to return it or to
// fail with an empty output. Tables of cases drive many tests, an empty error string standing for
// input that must be read. No test depends on another having run.
struct Read {
  ReadResult result;
  YmSong song;
};

// A rate of 0 leaves the choice to the file's header, as the rate test checks; any other value
// overrides it. Chips are numbered from 1. The song starts out default-made on each call, so
// nothing carries over from an earlier read.
Read readOf(const ByteVec& file, std::uint32_t rate = 0, int chip = 1) {
  Read r;
  VgmOptions options;
  options.rate = rate;
  options.chip = chip;
  r.result = readVgm(file, options, r.song);
  return r;
}

Read readPlan(const VgmPlan& plan, std::uint32_t rate = 0, int chip = 1) {
  return readOf(makeVgm(plan), rate, chip);
}

// The other fields keep their defaults, so the commands start at 0x100. Expected error offsets
// follow from that: byte 3 of the commands is reported as offset 259.
VgmPlan planOf(ByteVec commands) {
  VgmPlan plan;
  plan.commands = std::move(commands);
  return plan;
}

// Frames lie one after another, kNumRegs bytes each, with register r at position r of its frame.
// The bounds-checked at() makes a song that came out too short throw instead of reading past the
// vector.
std::uint8_t reg(const YmSong& song, std::uint32_t frame, int r) {
  return song.frames.at(std::size_t(frame) * kNumRegs + r);
}

// The one-byte end command. A stream without it is reported as cut short, so each case that should
// read needs it, and the cases about cut streams leave it off.
ByteVec end() {
  return {0x66};
}

// Operand bytes of each command byte other than the waits, the end, the data
// block and the AY write, as the format's table gives them; -1: no command.
int otherOperands(int c, std::uint32_t version) {
  if (c >= 0x30 && c <= 0x3F) return 1;
  // The operand count of this range changes at version 1.61, which is why the length test runs
  // with both 0x160 and 0x161.
  if (c >= 0x40 && c <= 0x4E) return version < 0x161 ? 1 : 2;
  if (c == 0x4F || c == 0x50) return 1;
  if (c >= 0x51 && c <= 0x5F) return 2;
  if (c == 0x68) return 11;
  if (c == 0x90 || c == 0x91 || c == 0x95) return 4;
  if (c == 0x92) return 5;
  if (c == 0x93) return 10;
  if (c == 0x94) return 1;
  if (c >= 0xA1 && c <= 0xBF) return 2;
  if (c >= 0xC0 && c <= 0xDF) return 3;
  if (c >= 0xE0) return 4;
  // The waits, the end, the data block and the AY write also land here, so -1 means an unknown
  // command only once specialCommand has said no. What is left includes 0x00 to 0x2F, 0x60 and
  // 0x96 to 0x9F.
  return -1;
}

// The bytes that otherOperands has no length for although they are commands. They act on time, on
// the AY or on the stream itself, so skipping them with filler operands would prove nothing; other
// tests cover them.
bool specialCommand(int c) {
  return (c >= 0x61 && c <= 0x63) || c == 0x66 || c == 0x67 || (c >= 0x70 && c <= 0x8F) ||
         c == 0xA0;
}

// Takes 0 to 255 only, since a larger value would index past the digits. 0xA7 gives digits[10] and
// digits[7], so "0xA7"; the capitals matter because the result is compared with the reader's error
// text.
std::string hexByte(int c) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string("0x") + digits[c >> 4] + digits[c & 15];
}

// Each command is skipped with exactly its operands: the operands are wait
// commands (735 samples each), which would add a frame if read as commands,
// and the AY write after them would be lost if too many were taken.
TEST(VgmCommands, EveryCommandByteHasItsLength) {
  for (std::uint32_t version : {0x151u, 0x160u, 0x161u, 0x171u}) {
    for (int c = 0; c < 256; ++c) {
      if (specialCommand(c)) continue;
      // hexByte holds one byte, so the version is split in two: 0x171 shows as 0x01 followed by
      // 0x71.
      SCOPED_TRACE(hexByte(c) + " in version " + hexByte(int(version >> 8)) +
                   hexByte(int(version & 0xFF)));
      const int n = otherOperands(c, version);
      ByteVec commands = {std::uint8_t(c)};
      // The max turns -1 into no operands; converted to size_t directly it would ask for an
      // enormous count.
      commands.insert(commands.end(), std::size_t(std::max(n, 0)), 0x62);
      // The closing 0x63 waits 882 samples, exactly one frame at the default 50 Hz. One operand
      // wrongly read as a wait makes 735 + 882 = 1617 samples, which is two frames and fails the
      // count below.
      commands = cat({commands, ayWrite(8, 0x0F), {0x63}, end()});
      VgmPlan plan = planOf(commands);
      plan.version = version;
      const Read r = readPlan(plan);
      // The unknown byte is the first command, so its offset is the start of the data, 0x100 or
      // 256. The reader has to stop there, since it can't know how many bytes to skip.
      if (n < 0) {
        EXPECT_FALSE(r.result.ok);
        EXPECT_EQ(r.result.error,
                  "VGM command stream holds an unknown command " + hexByte(c) + " at offset 256");
        continue;
      }
      ASSERT_TRUE(r.result.ok) << r.result.error;
      EXPECT_EQ(r.song.numFrames(), 1u);
      EXPECT_EQ(reg(r.song, 0, 8), 0x0F);
    }
  }
}

// At 44100 frames a second a frame is a sample: the frame count is the
// number of samples waited.
TEST(VgmCommands, WaitsOfEveryKind) {
  struct Case {
    ByteVec commands;
    std::uint32_t samples;
  };
  // The mixed case adds up a whole stream: 735 for 0x62, 882 for 0x63 and 16 for 0x7F make 1633.
  // The longest wait, 65535 samples, gives the largest frame count that a song can hold.
  std::vector<Case> cases = {
      {waitSamples(0x1234), 0x1234}, {waitSamples(0), 0},          {{0x62}, 735}, {{0x63}, 882},
      {{0x62, 0x63, 0x7F}, 1633},    {waitSamples(0xFFFF), 65535},
  };
  // 0x70 to 0x7F wait their low nibble plus one, and the 0x70 that follows adds one more: 0x75
  // gives 6 + 1 = 7 samples.
  for (int c = 0x70; c <= 0x7F; ++c)
    cases.push_back({{std::uint8_t(c), 0x70}, std::uint32_t((c & 15) + 1 + 1)});
  // 0x80 to 0x8F wait their low nibble with nothing added, so 0x80 waits 0. The trailing 0x70
  // makes this visible: the total is 1, while a reader that added one would give 2. Alone, 0 and 1
  // samples would both read as one frame.
  for (int c = 0x80; c <= 0x8F; ++c)
    cases.push_back({{std::uint8_t(c), 0x70}, std::uint32_t((c & 15) + 1)});
  for (const Case& c : cases) {
    SCOPED_TRACE(hexByte(c.commands[0]));
    const Read r = readPlan(planOf(cat({c.commands, end()})), 44100);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    // A stream that waits 0 samples still makes one frame, hence the lower bound.
    EXPECT_EQ(r.song.numFrames(), std::max<std::uint32_t>(1, c.samples));
  }
}

TEST(VgmCommands, DataBlocksAreSkipped) {
  // The block's bytes look like an AY write: they must not be taken as one.
  const ByteVec inside = cat({ayWrite(0, 0x55), ayWrite(1, 0x0F)});
  struct Case {
    const char* name;
    ByteVec block;
    std::string error;
  };
  // A block is 0x67, the 0x66 mark, a type byte and a 32-bit size, low byte first; the six bytes
  // inside are two AY writes. Offsets are 259 because a three-byte write comes before the block.
  // Bit 31 of the size is no part of the length: with it set, 7 still means seven bytes, one more
  // than are there.
  const std::vector<Case> cases = {
      {"plain", cat({{0x67, 0x66, 0x00, 6, 0, 0, 0}, inside}), ""},
      {"second chip's (bit 31)", cat({{0x67, 0x66, 0x81, 6, 0, 0, 0x80}, inside}), ""},
      {"empty", {0x67, 0x66, 0x00, 0, 0, 0, 0}, ""},
      {"no 0x66 mark", cat({{0x67, 0x67, 0x00, 6, 0, 0, 0}, inside}),
       "VGM data block at offset 259 lacks its 0x66 mark"},
      {"longer than the file", cat({{0x67, 0x66, 0x00, 0x40, 0, 0, 0}, inside}),
       "VGM command stream cut short at offset 259"},
      {"bit 31 with a size past the file", cat({{0x67, 0x66, 0x00, 7, 0, 0, 0x80}, inside}),
       "VGM command stream cut short at offset 259"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without an end-of-file field and GD3 tag, the file ends with the block.
    VgmPlan plan = planOf(cat({ayWrite(0, 0x11), c.block}));
    // Only the readable cases get more commands. In the failing ones the block has to be last, or
    // the size of 7 would find its missing byte in whatever came next.
    if (c.error.empty()) plan.commands = cat({plan.commands, ayWrite(2, 0x22), end()});
    plan.eofField = false;
    const Read r = readPlan(plan);
    if (!c.error.empty()) {
      EXPECT_FALSE(r.result.ok);
      EXPECT_EQ(r.result.error, c.error);
      continue;
    }
    ASSERT_TRUE(r.result.ok) << r.result.error;
    // Registers 0 and 1 would hold 0x55 and 0x0F if the block's contents had been run as commands.
    // Register 2 shows that reading went on right behind the block.
    EXPECT_EQ(reg(r.song, 0, 0), 0x11);
    EXPECT_EQ(reg(r.song, 0, 1), 0x00);
    EXPECT_EQ(reg(r.song, 0, 2), 0x22);
  }
}

// Every way a stream can stop before its end command: the offset given is
// that of the command that does not fit.
TEST(VgmCommands, CutShortStreams) {
  // One command of each shape that has a length of its own, including a data block whose size is
  // read from the stream. Their starts are 0, 3, 6, 17, 29, 34 and 45, and the whole is 46 bytes
  // long.
  const std::vector<ByteVec> commands = {ayWrite(0, 1),
                                         waitSamples(100),
                                         {0x67, 0x66, 0x00, 4, 0, 0, 0, 1, 2, 3, 4},
                                         {0x68, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                         {0xE0, 1, 2, 3, 4},
                                         {0x93, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                         {0x70}};
  ByteVec all;
  std::vector<std::size_t> starts;
  for (const ByteVec& c : commands) {
    starts.push_back(all.size());
    all.insert(all.end(), c.begin(), c.end());
  }
  // The range includes both ends: a cut of 0 leaves no commands, and a cut at the full size leaves
  // whole commands but no end.
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    VgmPlan plan = planOf(ByteVec(all.begin(), all.begin() + cut));
    plan.eofField = false;
    // A cut between two commands is reported at the cut itself, where the next command would
    // start. A cut inside one is reported at that command's start: after 20 bytes the 0x68 command
    // from 17 is broken, so the offset is 256 + 17 = 273.
    std::size_t at = cut;
    for (std::size_t k = 0; k < starts.size(); ++k)
      if (starts[k] < cut && cut < starts[k] + commands[k].size()) at = starts[k];
    const Read r = readPlan(plan);
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(r.result.error,
              "VGM command stream cut short at offset " + std::to_string(0x100 + at))
        << "cut after " << cut << " bytes";
  }
}

// The frame rules on small hand-made streams. Each check is (frame, register,
// value).
struct FrameCase {
  const char* name;
  // Frames per second, passed as the option and not through the header. It must not be 0, because
  // the test expects the song to report this same rate.
  std::uint32_t rate;
  // Without the end command, which the test appends.
  ByteVec commands;
  std::uint32_t frames;
  std::vector<std::array<int, 3>> checks;
};

// GoogleTest finds this overload through the type's namespace and uses it to show the parameter.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.name;
}

class VgmFrames : public testing::TestWithParam<FrameCase> {};

// Runs once for each FrameCase below, as a test of its own, so one broken rule does not hide the
// others.
TEST_P(VgmFrames, FollowTheRules) {
  const FrameCase& c = GetParam();
  const Read r = readPlan(planOf(cat({c.commands, end()})), c.rate);
  ASSERT_TRUE(r.result.ok) << r.result.error;
  EXPECT_EQ(r.song.rate, c.rate);
  // The count is asserted, not just expected, because the checks below index into the frames.
  ASSERT_EQ(r.song.numFrames(), c.frames);
  for (const auto& check : c.checks)
    EXPECT_EQ(reg(r.song, check[0], check[1]), check[2])
        << "frame " << check[0] << " register " << check[1];
  // Registers 14 and 15 are 0 in each frame, whatever the stream wrote to them.
  for (std::uint32_t f = 0; f < c.frames; ++f) {
    EXPECT_EQ(reg(r.song, f, 14), 0);
    EXPECT_EQ(reg(r.song, f, 15), 0);
  }
}

// The frame count is samples times rate over 44100, rounded up and at least 1: at 50 Hz 882
// samples make one frame and 883 make two. A frame holds the registers as they stand after its
// last write. Register 13 is different: 0xFF marks a frame without a write to it, and a write
// keeps its low nibble, so 0xFA gives 0x0A and a written 0xFF gives 0x0F, never mistaken for the
// mark.
INSTANTIATE_TEST_SUITE_P(
    Rules, VgmFrames,
    testing::Values(
        FrameCase{"EmptyStreamIsOneFrame", 50, {}, 1, {{0, 0, 0}, {0, 7, 0}, {0, 13, 0xFF}}},
        FrameCase{"ShortWaitIsOneFrame", 50, {0x70}, 1, {}},
        FrameCase{"ExactlyOneFrame", 50, waitSamples(882), 1, {}},
        FrameCase{"OneSampleMore", 50, waitSamples(883), 2, {}},
        FrameCase{
            "BoundaryAt50Hz",
            50,
            cat({waitSamples(881), ayWrite(0, 1), {0x70}, ayWrite(0, 2), ayWrite(1, 3), {0x70}}),
            2,
            {{0, 0, 1}, {0, 1, 0}, {1, 0, 2}, {1, 1, 3}}},
        // At 56 Hz frame 1 starts at sample 788 (787.5 rounded up), frame 2
        // at exactly 1575.
        FrameCase{"BoundariesAt56Hz",
                  56,
                  cat({waitSamples(787),
                       ayWrite(0, 1),
                       {0x70},
                       ayWrite(0, 2),
                       waitSamples(786),
                       ayWrite(0, 3),
                       {0x70},
                       ayWrite(0, 4),
                       {0x70}}),
                  3,
                  {{0, 0, 1}, {1, 0, 3}, {2, 0, 4}}},
        FrameCase{
            "StateCarriesOver",
            44100,
            cat({ayWrite(7, 0x38), ayWrite(8, 0x0F), {0x71}, ayWrite(8, 0x0A), {0x70}}),
            3,
            {{0, 7, 0x38}, {1, 7, 0x38}, {2, 7, 0x38}, {0, 8, 0x0F}, {1, 8, 0x0F}, {2, 8, 0x0A}}},
        FrameCase{"Register13LastNibbleOrFF",
                  44100,
                  cat({ayWrite(13, 0xFA),
                       ayWrite(13, 0x13),
                       {0x70},
                       {0x70},
                       ayWrite(13, 0x0E),
                       {0x70},
                       ayWrite(13, 0xFF),
                       {0x70}}),
                  4,
                  {{0, 13, 0x03}, {1, 13, 0xFF}, {2, 13, 0x0E}, {3, 13, 0x0F}}},
        // The writes at the end position of an exact frame count belong to
        // the last frame, register 13 included.
        FrameCase{"WritesAtFrameNGoToTheLast",
                  50,
                  cat({ayWrite(13, 4), waitSamples(882), ayWrite(0, 9), ayWrite(13, 0x2B)}),
                  1,
                  {{0, 0, 9}, {0, 13, 0x0B}}},
        FrameCase{"LastFrameKeepsItsOwnEnvelopeWrite",
                  44100,
                  cat({{0x70}, ayWrite(13, 6), {0x70}, ayWrite(1, 2)}),
                  2,
                  {{0, 13, 0xFF}, {1, 13, 6}, {1, 1, 2}}},
        FrameCase{"NotExactEndMakesOneMoreFrame",
                  50,
                  cat({waitSamples(1000), ayWrite(0, 9)}),
                  2,
                  {{0, 0, 0}, {1, 0, 9}}},
        FrameCase{"Registers14UpAndOtherChipIgnored",
                  44100,
                  cat({ayWrite(14, 1),
                       ayWrite(15, 2),
                       ayWrite(16, 3),
                       ayWrite(0x1D, 4),
                       ayWrite(0x7F, 5),
                       ayWrite(0x80, 6),
                       ayWrite(0x8D, 7),
                       {0x70}}),
                  1,
                  {{0, 0, 0}, {0, 13, 0xFF}}},
        FrameCase{"LongWaitRepeatsTheState",
                  50,
                  cat({ayWrite(9, 7), ayWrite(13, 8), waitSamples(882 * 4 + 1)}),
                  5,
                  {{0, 13, 8}, {1, 13, 0xFF}, {3, 9, 7}, {4, 9, 7}, {4, 13, 0xFF}}}));

// A slow model of the frame rules, over writes whose sample positions the
// test knows, against the reader on random streams.
struct Write {
  // Samples waited before the write. The list has to be in rising order of this position, since
  // modelFrames walks it once from front to back.
  std::uint64_t s;
  // The register comes without the chip bit, so it is below 0x80. Numbers from 14 up are kept in
  // the list and ignored by the model.
  std::uint8_t reg, value;
};

// Goes frame by frame, applies the writes that fall into each one and then copies out the
// registers. The result has the layout of YmSong::frames, 16 bytes a frame, so the two can be
// compared whole.
std::vector<std::uint8_t> modelFrames(const std::vector<Write>& writes, std::uint64_t total,
                                      std::uint64_t rate) {
  // Adding 44099 before the division rounds up: 1000 samples at 50 Hz give 94099 / 44100, which is
  // 2. The products are 64-bit because samples times rate can pass 32 bits.
  const std::uint64_t n = std::max<std::uint64_t>(1, (total * rate + 44099) / 44100);
  std::vector<std::uint8_t> out;
  std::uint8_t regs[16] = {};
  std::size_t w = 0;
  for (std::uint64_t k = 0; k < n; ++k) {
    // Reset for each frame, unlike regs, which carries over. This is what makes register 13 read
    // as 0xFF in a frame that did not write it.
    int env = -1;
    // A write's frame is its position rounded down, capped at the last frame. With 882 samples at
    // 50 Hz there is one frame, and a write at sample 882 works out as frame 1, so the cap puts it
    // in frame 0 instead of losing it.
    while (w < writes.size() && std::min(writes[w].s * rate / 44100, n - 1) == k) {
      if (writes[w].reg < 14) regs[writes[w].reg] = writes[w].value;
      // A later write in the same frame replaces an earlier one, so the last nibble is the one
      // that counts.
      if (writes[w].reg == 13) env = writes[w].value & 15;
      ++w;
    }
    for (int r = 0; r < 16; ++r)
      out.push_back(r == 13 ? std::uint8_t(env < 0 ? 0xFF : env) : r >= 14 ? 0 : regs[r]);
  }
  return out;
}

struct RandomSong {
  ByteVec commands;
  // The writes meant for each chip, chip 1 at index 0. Both lists come from the one command
  // stream, so reading either chip also tests that the other's writes are left out.
  std::vector<Write> chip[2];
  std::uint64_t total = 0;
  std::size_t loopAt = 0;
  // The sample position at loopAt. The expected loop frame is worked out from it at whatever rate
  // is under test.
  std::uint64_t loopSample = 0;
};

// Writes the commands and, beside them, what they mean: the time so far, and each AY write with
// its position. The reader sees only the bytes and the model only the notes, so agreement is not
// built in. The count must not be 0, as it is used as a divisor.
RandomSong randomSong(std::uint32_t seed, std::size_t count) {
  std::mt19937 pick(seed);
  RandomSong song;
  const std::size_t loopIndex = pick() % count;
  for (std::size_t i = 0; i < count; ++i) {
    // Noted before the command is added, so the loop points at the first byte of a command and not
    // into the operands of one. The index is below count, so each song gets a loop.
    if (i == loopIndex) {
      song.loopAt = song.commands.size();
      song.loopSample = song.total;
    }
    // Of ten draws, five are AY writes, three are one-byte waits, one is a long wait and one is a
    // command for another chip.
    const unsigned kind = pick() % 10;
    if (kind < 5) {
      // Registers run from 0 to 17, so some writes go to numbers that must be ignored. Bit 7, set
      // about one time in three, sends the write to the second chip and is what r >> 7 picks the
      // list by.
      const std::uint8_t r = std::uint8_t(pick() % 18 | (pick() % 3 == 0 ? 0x80 : 0));
      const std::uint8_t v = std::uint8_t(pick());
      song.chip[r >> 7].push_back({song.total, std::uint8_t(r & 0x7F), v});
      song.commands = cat({song.commands, ayWrite(r, v)});
    } else if (kind < 8) {
      static const std::uint8_t waits[] = {0x62, 0x63, 0x70, 0x75, 0x7F, 0x80, 0x8F};
      const std::uint8_t c = waits[pick() % 7];
      song.commands.push_back(c);
      // Keeps time as the format does: 0x75 adds 6, 0x8F adds 15 and 0x80 adds nothing. A mistake
      // here would shift each later write in the model.
      song.total += c == 0x62 ? 735 : c == 0x63 ? 882 : c < 0x80 ? (c & 15) + 1 : c & 15;
    } else if (kind < 9) {
      // Up to 2999 samples, more than three frames at 50 Hz, so some waits pass over whole frames
      // in which nothing is written.
      const std::uint16_t n = std::uint16_t(pick() % 3000);
      song.commands = cat({song.commands, waitSamples(n)});
      song.total += n;
    } else {
      // A command of another chip, operands drawn at random.
      int c;
      // Draws again until the byte is a command with a known operand count that does nothing to
      // the AY or to the time.
      do
        c = int(pick() % 256);
      while (specialCommand(c) || otherOperands(c, 0x171) < 0);
      song.commands.push_back(std::uint8_t(c));
      // The count is for version 1.71, the default of VgmPlan; under a version before 1.61 the
      // commands 0x40 to 0x4E would be one byte too long. The operands are random and may look
      // like waits or AY writes, which a wrong length would bring to light.
      for (int k = 0; k < otherOperands(c, 0x171); ++k)
        song.commands.push_back(std::uint8_t(pick()));
    }
  }
  song.commands.push_back(0x66);
  return song;
}

TEST(VgmFramesModel, RandomStreamsMatchTheRules) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    const RandomSong song = randomSong(seed, 400 + seed * 37);
    VgmPlan plan = planOf(song.commands);
    // Bit 30 of the clock field declares two chips. Without it a read of chip 2 is refused.
    plan.ayClock |= 1u << 30;
    plan.loopAt = std::int64_t(song.loopAt);
    // The rates include 1 Hz, where many writes fall into one frame, 1000 Hz, where a wait can
    // span many frames, and 56 Hz, where frames do not start on whole samples.
    for (std::uint32_t rate : {50u, 60u, 56u, 1u, 7u, 200u, 1000u}) {
      for (int chip : {1, 2}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(rate) + " Hz, chip " +
                     std::to_string(chip));
        const Read r = readPlan(plan, rate, chip);
        ASSERT_TRUE(r.result.ok) << r.result.error;
        const std::vector<std::uint8_t> want = modelFrames(song.chip[chip - 1], song.total, rate);
        ASSERT_EQ(r.song.frames.size(), want.size());
        EXPECT_TRUE(r.song.frames == want);
        const std::uint32_t n = std::uint32_t(want.size() / 16);
        // The loop frame is rounded down like a write's frame, and capped too: a loop after the
        // last wait can otherwise come out as frame n.
        EXPECT_EQ(r.song.loopFrame, std::min<std::uint64_t>(song.loopSample * rate / 44100, n - 1));
      }
    }
  }
}

TEST(VgmFramesModel, TooManyFramesAreRefused) {
  struct Case {
    std::uint32_t rate;
    ByteVec commands;
    std::uint64_t frames; // 0: read
  };
  // The stream is appended to in place, because joining it anew for each of the 30000 steps would
  // copy everything made so far. A write after each wait keeps the waits apart.
  ByteVec longWaits;
  for (int i = 0; i < 30000; ++i) {
    const ByteVec step = cat({waitSamples(0xFFFF), ayWrite(0, std::uint8_t(i))});
    longWaits.insert(longWaits.end(), step.begin(), step.end());
  }
  // The limit is tested from both sides: 65535 samples at one frame a sample still fit, with the
  // write at the very end going to the last frame, and one sample more is refused. The 4000000000
  // Hz case makes about 5.9 billion frames, so the count in the message needs more than 32 bits.
  const std::vector<Case> cases = {
      {44100, cat({waitSamples(65535), ayWrite(0, 1)}), 0},
      {44100, cat({waitSamples(65535), {0x70}}), 65536},
      {44100, cat({waitSamples(65535), ayWrite(0, 1), {0x70}, ayWrite(0, 2)}), 65536},
      {50, longWaits, (30000ull * 65535 * 50 + 44099) / 44100},
      // A high rate makes billions of frames of one wait: none are made.
      {4000000000u, waitSamples(65535), (65535ull * 4000000000u + 44099) / 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames");
    const Read r = readPlan(planOf(cat({c.commands, end()})), c.rate);
    if (c.frames == 0) {
      ASSERT_TRUE(r.result.ok) << r.result.error;
      EXPECT_EQ(r.song.numFrames(), kMaxOutputFrames);
      EXPECT_EQ(reg(r.song, kMaxOutputFrames - 1, 0), 1);
      continue;
    }
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(r.result.error, "the VGM song makes " + std::to_string(c.frames) + " frames at " +
                                  std::to_string(c.rate) +
                                  " Hz, more than the 65535 a song can hold");
    // A refused song must not leave a part of its frames behind.
    EXPECT_TRUE(r.song.frames.empty());
  }
}

// Past 2^40 frames the count is not worked out to the last frame.
TEST(VgmFramesModel, ImmenseFrameCountsAreNamedByTheirBound) {
  // 200 waits are 13107000 samples. At the largest 32-bit rate that is about 1.28 million million
  // frames, just over the bound of 2^40 = 1099511627776.
  ByteVec waits;
  for (int i = 0; i < 200; ++i) {
    const ByteVec w = waitSamples(0xFFFF);
    waits.insert(waits.end(), w.begin(), w.end());
  }
  const Read r = readPlan(planOf(cat({waits, end()})), 4294967295u);
  EXPECT_FALSE(r.result.ok);
  EXPECT_EQ(r.result.error, "the VGM song makes more than 1099511627776 frames at 4294967295 Hz, "
                            "more than the 65535 a song can hold");
}

TEST(VgmChips, DualChipsAndTheChipOption) {
  struct Case {
    bool dual;
    int chip;
    int reg0; // -1: refused
    std::string error;
  };
  const std::vector<Case> cases = {
      {false, 1, 0x11, ""},
      {true, 1, 0x11, ""},
      {true, 2, 0x22, ""},
      {false, 2, -1, "--chip 2: this VGM has one AY chip"},
      {true, 3, -1, "--chip must be 1 or 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dual) + " chip " + std::to_string(c.chip));
    // Bit 7 of the register picks the second chip, so 0x80 is its register 0 and 0x81 its register
    // 1. The values differ, so a mix-up of the chips shows in either register.
    VgmPlan plan = planOf(cat({ayWrite(0, 0x11), ayWrite(0x80, 0x22), ayWrite(0x81, 0x0F), end()}));
    if (c.dual) plan.ayClock |= 1u << 30;
    const Read r = readPlan(plan, 0, c.chip);
    if (c.reg0 < 0) {
      EXPECT_FALSE(r.result.ok);
      EXPECT_EQ(r.result.error, c.error);
      continue;
    }
    ASSERT_TRUE(r.result.ok) << r.result.error;
    EXPECT_EQ(reg(r.song, 0, 0), c.reg0);
    EXPECT_EQ(reg(r.song, 0, 1), c.chip == 2 ? 0x0F : 0);
    // The two-chip bit shares the clock field and must be taken out of the clock that is reported.
    EXPECT_EQ(r.song.clock, 1789772u);
  }
}

TEST(VgmChips, ClockAndTheYamahaHalfClockPin) {
  struct Case {
    std::uint8_t type, flags;
    std::uint32_t dataAt;
    std::uint32_t clock;
  };
  // The clock is odd so that the rounding shows: half of 2000001 is given as 1000000. Flag bit 4
  // alone does not halve it, as the rows for types 0x00, 0x03 and 0x14 show; the type has to be
  // right as well.
  const std::vector<Case> cases = {
      {0x00, 0x00, 0x100, 2000001},
      {0x00, 0x10, 0x100, 2000001},
      {0x03, 0x10, 0x100, 2000001},
      {0x10, 0x00, 0x100, 2000001},
      {0x10, 0x10, 0x100, 1000000},
      {0x13, 0x11, 0x100, 1000000},
      {0x12, 0x10, 0x100, 1000000},
      {0x14, 0x10, 0x100, 2000001},
      // The flags byte is the first command, a wait with bit 4 set: absent.
      {0x10, 0x70, 0x79, 2000001},
      // Both past the data: absent.
      {0x10, 0x70, 0x78, 2000001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hexByte(c.type) + " " + hexByte(c.flags) + " data at " + std::to_string(c.dataAt));
    // These two bytes are the whole stream, and their first one doubles as the flags byte when the
    // data starts at 0x79. 0x70 has bit 4 set, so a reader that did not check where the header
    // ends would halve the clock.
    VgmPlan plan = planOf({0x70, 0x66});
    plan.dataAt = c.dataAt;
    // The shift binds tighter than the or, so this is the clock with bit 30 added. That makes chip
    // 2 readable and also checks that the bit is gone before any halving.
    plan.ayClock = 2000001 | 1u << 30;
    plan.chipType = c.type;
    plan.chipFlags = c.flags;
    const Read r = readPlan(plan, 0, 2);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    EXPECT_EQ(r.song.clock, c.clock);
    EXPECT_TRUE(r.song.hasClock);
    EXPECT_EQ(r.song.form, "VGM");
    EXPECT_TRUE(r.song.interleaved);
    EXPECT_EQ(r.song.attributes, 0u);
    EXPECT_EQ(r.song.numDigiDrums, 0u);
  }
}

// Versions 1.00 to 1.71: where the data starts, and which fields are there.
TEST(VgmHeaders, Versions) {
  const std::string noAy = "the VGM file has no AY-3-8910/YM2149 chip";
  struct Case {
    std::uint32_t version;
    std::uint32_t dataAt;
    std::uint32_t ayClock;
    std::string error;
  };
  // A field counts only when it lies wholly in front of the data: the clock takes 0x74 to 0x77, so
  // data at 0x78 leaves it and data at 0x74 does not. A clock of just bit 30 is 0 once that bit is
  // removed, which means no chip.
  const std::vector<Case> cases = {
      {0x100, 0x40, 1789772, noAy}, // no AY field before 1.51
      {0x110, 0x40, 1789772, noAy},
      {0x150, 0x100, 1789772, noAy},
      {0x150, 0x40, 1789772, noAy},
      {0x151, 0x100, 1789772, ""},
      {0x151, 0x80, 1789772, ""},
      {0x151, 0x78, 1789772, ""},   // clock in front of the data, type and flags not
      {0x151, 0x74, 1789772, noAy}, // the clock field is where the commands start
      {0x151, 0x40, 1789772, noAy},
      {0x151, 0x100, 0, noAy},
      {0x151, 0x100, 1u << 30, noAy},
      {0x161, 0x100, 1789772, ""},
      {0x170, 0x100, 1789772, ""},
      {0x171, 0x100, 1789772, ""},
      {0x171, 0x80, 1789772, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hexByte(int(c.version >> 8)) + hexByte(int(c.version & 0xFF)) + " data at " +
                 std::to_string(c.dataAt));
    VgmPlan plan = planOf(cat({ayWrite(0, 0x42), {0x70}, end()}));
    plan.version = c.version;
    plan.dataAt = c.dataAt;
    plan.ayClock = c.ayClock;
    plan.rate = 60;
    ByteVec file = makeVgm(plan);
    // Before 1.50 the data is at 0x40 whatever lies at 0x34.
    if (c.version < 0x150) put32(file, 0x34, 0x1000);
    const Read r = readOf(file);
    if (!c.error.empty()) {
      EXPECT_FALSE(r.result.ok);
      EXPECT_EQ(r.result.error, c.error);
      continue;
    }
    ASSERT_TRUE(r.result.ok) << r.result.error;
    EXPECT_EQ(r.song.clock, 1789772u);
    EXPECT_EQ(reg(r.song, 0, 0), 0x42);
    EXPECT_EQ(r.song.rate, c.dataAt > 0x24 ? 60u : 50u);
  }
}

TEST(VgmHeaders, DamagedHeaders) {
  const ByteVec good = makeVgm(planOf(cat({ayWrite(0, 1), end()})));
  struct Case {
    const char* name;
    ByteVec file;
    std::string error;
  };
  // Copies the good file and changes a single 32-bit field, so each case has one fault and the
  // message can only come from that.
  auto with = [&](std::size_t at, std::uint32_t value) {
    ByteVec f = good;
    put32(f, at, value);
    return f;
  };
  // The header's offsets count from their own field, while the messages give places in the file: 2
  // at 0x34 is 54, 0x20 at 0x04 is 36, and 0x10 at 0x1C is 44. For the same reason an end-of-file
  // field equal to the file's size claims four bytes too many.
  const std::vector<Case> cases = {
      {"empty", {}, "not a VGM file"},
      {"other magic", ByteVec{'V', 'g', 'M', ' ', 0, 0, 0, 0, 0, 0, 0, 0}, "not a VGM file"},
      {"short", ByteVec{'V', 'g', 'm', ' ', 0, 0}, "VGM header cut short"},
      {"header only to 0x30", ByteVec(good.begin(), good.begin() + 0x30), "VGM header cut short"},
      {"data past the file", with(0x34, 0x1000), "VGM header cut short"},
      // A data offset of 0 is 0x40: past the end of a 0x3C-byte file.
      {"data offset 0",
       [&] {
         ByteVec f(good.begin(), good.begin() + 0x3C);
         put32(f, 0x34, 0);
         return f;
       }(),
       "VGM header cut short"},
      {"data inside the header", with(0x34, 2), "VGM data offset 54 lies inside the header"},
      {"file longer by its header", with(0x04, std::uint32_t(good.size())),
       "VGM file cut short: its header gives " + std::to_string(good.size() + 4) +
           " bytes, the file has " + std::to_string(good.size())},
      {"end in front of the data", with(0x04, 0x20),
       "VGM end-of-file offset 36 lies in front of the data"},
      {"loop before the data", with(0x1C, 0x10), "VGM loop offset 44 is not at a command"},
      {"loop past the end", with(0x1C, std::uint32_t(good.size())),
       "VGM loop offset " + std::to_string(good.size() + 0x1C) + " is not at a command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = readOf(c.file);
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(r.result.error, c.error);
  }
}

TEST(VgmHeaders, EndOfFileField) {
  struct Case {
    const char* name;
    bool field;
    ByteVec trailing;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"field matches", true, {}, true},
      {"no field", false, {}, true},
      {"bytes after the end it gives", true, {0xDE, 0xAD}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VgmPlan plan = planOf(cat({ayWrite(0, 1), end()}));
    plan.eofField = c.field;
    // The trailing bytes are joined on after makeVgm has set the field, so the field still gives
    // the old end and the reader has to accept a longer file.
    ByteVec file = cat({makeVgm(plan), c.trailing});
    EXPECT_EQ(readOf(file).result.ok, c.ok) << readOf(file).result.error;
  }
  // A stream that runs past the end the field gives is cut short there,
  // though the file goes on.
  VgmPlan plan = planOf(cat({ayWrite(0, 1), {0x70}}));
  // The header gives an end of 260: 256, a three-byte write and a one-byte wait. The end command
  // joined on afterwards sits at 260, outside the file as the header describes it.
  ByteVec file = cat({makeVgm(plan), {0x66}});
  EXPECT_EQ(readOf(file).result.error, "VGM command stream cut short at offset 260");
}

TEST(VgmHeaders, RateFromTheHeaderOrTheOption) {
  struct Case {
    std::uint32_t header, option, rate;
  };
  // The header's rate is taken only when it is 50 or 60; 25 and 100 fall back to 50, as 0 does. An
  // option other than 0 wins over the header and may be any of these values.
  const std::vector<Case> cases = {{0, 0, 50},   {50, 0, 50},  {60, 0, 60},   {25, 0, 50},
                                   {100, 0, 50}, {60, 50, 50}, {0, 200, 200}, {50, 1, 1}};
  for (const Case& c : cases) {
    VgmPlan plan = planOf(cat({waitSamples(44100), end()}));
    plan.rate = c.header;
    const Read r = readPlan(plan, c.option);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    EXPECT_EQ(r.song.rate, c.rate);
    EXPECT_EQ(r.song.numFrames(), c.rate); // one second
  }
}

TEST(VgmLoops, LoopOffsets) {
  // At 50 Hz: writes at samples 0, 882 (frame 1), 1764 (frame 2); the end at
  // 2646, exactly 3 frames.
  const std::vector<ByteVec> commands = {ayWrite(0, 1), {0x63}, ayWrite(0, 2), {0x63},
                                         ayWrite(0, 3), {0x63}, end()};
  // The commands start at 0, 3, 4, 7, 8, 11 and 12, and the end command is the last byte. Only
  // these offsets are places a loop may point to.
  const ByteVec all = cat(
      {commands[0], commands[1], commands[2], commands[3], commands[4], commands[5], commands[6]});
  struct Case {
    std::int64_t loopAt;
    int loopFrame; // -1: refused
  };
  // A loop at a wait starts before that wait: offset 3 is still sample 0 and frame 0, and offset 4
  // is sample 882 and frame 1. Offsets 1, 2 and 5 fall on operands, and 13 is past the end
  // command. No loop at all reads as frame 0.
  const std::vector<Case> cases = {
      {-1, 0}, {0, 0},  {3, 0},  {4, 1},
      {7, 1},  {8, 2},  {11, 2}, {12, 2}, // the end command, at frame 3 = n: the last frame
      {1, -1}, {2, -1}, {5, -1}, {13, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("loop at " + std::to_string(c.loopAt));
    VgmPlan plan = planOf(all);
    plan.loopAt = c.loopAt;
    const Read r = readPlan(plan);
    if (c.loopFrame < 0) {
      EXPECT_FALSE(r.result.ok);
      EXPECT_EQ(r.result.error,
                "VGM loop offset " + std::to_string(0x100 + c.loopAt) + " is not at a command");
      continue;
    }
    ASSERT_TRUE(r.result.ok) << r.result.error;
    EXPECT_EQ(r.song.numFrames(), 3u);
    EXPECT_EQ(r.song.loopFrame, std::uint32_t(c.loopFrame));
  }
}

TEST(VgmStrings, Gd3Text) {
  struct Case {
    const char* name;
    std::vector<std::u16string> strings;
    std::string title, author, comment;
  };
  // Fills all eleven strings and varies just the four that the song uses. The Japanese versions,
  // the date, the maker and the notes hold text in most places, so one read from the wrong
  // position would show.
  auto tag = [](std::u16string track, std::u16string game, std::u16string system,
                std::u16string author) {
    return std::vector<std::u16string>{track,  u"トラック", game,    u"ゲーム", system,  u"",
                                       author, u"作者",     u"1987", u"maker",  u"notes"};
  };
  // Each code point outside printable ASCII becomes one question mark, so a surrogate pair gives
  // one and a lone half also gives one. Game and system are joined with a slash only when both are
  // there. The literal with 0xD800 is split before the b because b is a hex digit and would be
  // taken into the escape.
  const std::vector<Case> cases = {
      {"plain", tag(u"Title", u"Game", u"MSX", u"Someone"), "Title", "Someone", "Game / MSX"},
      {"accents", tag(u"Émile's Waltz", u"Hō-ō", u"MSX2", u"Ünal"), "?mile's Waltz", "?nal",
       "H?-? / MSX2"},
      {"surrogate pair is one code point", tag(u"A\U0001F600B", u"G", u"S", u"x\U00010348y"), "A?B",
       "x?y", "G / S"},
      {"lone surrogates",
       tag(u"a\xD800"
           u"b",
           u"\xDC00", u"", u"\xD83D"),
       "a?b", "?", "?"},
      {"controls and DEL", tag(u"t\tab\x7F", u"", u"MSX", u"~ok~"), "t?ab?", "~ok~", "MSX"},
      {"game only", tag(u"T", u"Game", u"", u"A"), "T", "A", "Game"},
      {"nothing", tag(u"", u"", u"", u""), "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VgmPlan plan = planOf(cat({ayWrite(0, 1), end()}));
    plan.gd3 = c.strings;
    const Read r = readPlan(plan);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    EXPECT_EQ(r.song.strings[0], c.title);
    EXPECT_EQ(r.song.strings[1], c.author);
    EXPECT_EQ(r.song.strings[2], c.comment);
  }
}

TEST(VgmStrings, DamagedOrAbsentGd3) {
  VgmPlan plan = planOf(cat({ayWrite(0, 1), end()}));
  plan.gd3 = {u"T", u"", u"G", u"", u"S", u"", u"A", u"", u"", u"", u""};
  const ByteVec good = makeVgm(plan);
  // The tag is the last thing in the file, so its start is the file's size less its own.
  const std::size_t at = good.size() - gd3Tag(plan.gd3).size();
  struct Case {
    const char* name;
    ByteVec file;
    std::string error; // empty: read, strings empty
  };
  auto with = [&](std::size_t where, std::uint32_t value) {
    ByteVec f = good;
    put32(f, where, value);
    return f;
  };
  ByteVec fewer = good;
  fewer.pop_back(); // the last string's NUL gone
  fewer.pop_back();
  // The end-of-file field and the tag's length are both set again after the cut, the length
  // counting what follows the tag's 12-byte header. Otherwise the reader would stop at a wrong
  // size before it got to count the strings.
  put32(fewer, 4, std::uint32_t(fewer.size() - 4));
  put32(fewer, at + 8, std::uint32_t(fewer.size() - at - 12));
  ByteVec notGd3 = good;
  notGd3[at + 2] = '4';
  const std::string where = "VGM GD3 tag at offset " + std::to_string(at);
  // The tag offset counts from its own field at 0x14, so 0x10000 points to 0x10014. An offset of 0
  // means no tag, which is no error and leaves the strings empty.
  const std::vector<Case> cases = {
      {"no tag", with(0x14, 0), ""},
      {"length past the end", with(at + 8, 0x1000), where + " runs past the end of the file"},
      {"offset past the end", with(0x14, 0x10000),
       "VGM GD3 tag at offset " + std::to_string(0x10014) + " lies past the end of the file"},
      {"not a GD3 tag", notGd3, where + " does not start with \"Gd3 \""},
      {"ten strings", fewer, where + " holds fewer than 11 strings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = readOf(c.file);
    if (!c.error.empty()) {
      EXPECT_FALSE(r.result.ok);
      EXPECT_EQ(r.result.error, c.error);
      continue;
    }
    ASSERT_TRUE(r.result.ok) << r.result.error;
    for (const std::string& s : r.song.strings)
      EXPECT_EQ(s, "");
  }
  // The unchanged file has to read, or the failures above could come from the file they were all
  // made from.
  const Read r = readOf(good);
  ASSERT_TRUE(r.result.ok) << r.result.error;
  EXPECT_EQ(r.song.strings[2], "G / S");
}

// gzip.

ByteVec textOf(std::size_t n) {
  static const char words[] = "the chip plays the song as the frames come, frame after frame; ";
  ByteVec v;
  // Steps through the phrase seven letters at a time and moves on by one more after each 61 bytes.
  // The data repeats often enough for back references but not as one endless run. Subtracting 1
  // from sizeof leaves out the closing NUL.
  for (std::size_t i = 0; i < n; ++i)
    v.push_back(std::uint8_t(words[(i * 7 + i / 61) % (sizeof words - 1)]));
  return v;
}

// A seed gives the same bytes on each run, so a failure can be repeated. Such data has hardly any
// repeats, which leaves the encoder with literals.
ByteVec randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 pick(seed);
  ByteVec v(n);
  for (std::uint8_t& b : v)
    b = std::uint8_t(pick());
  return v;
}

// Byte k appears about 1.6^k times: a code with lengths up to 15 bits.
ByteVec skewed() {
  ByteVec v;
  double count = 1;
  // The last count is about 49500 and the last value 23 * 11 = 253, so the values stay distinct
  // within a byte. The whole is about 132000 bytes, and its test case puts it in a single block so
  // that one code has to cover all the counts.
  for (int k = 0; k < 24; ++k, count *= 1.6)
    v.insert(v.end(), std::size_t(count), std::uint8_t(k * 11));
  std::mt19937 pick(7);
  // Left in order, the equal bytes would turn into long back references and the literals would
  // lose their uneven counts.
  std::shuffle(v.begin(), v.end(), pick);
  return v;
}

// Far references: a random 20 KiB block, then it again after 12 KiB more.
ByteVec farRepeat() {
  const ByteVec block = randomBytes(20000, 3);
  // The second copy lies 20000 + 12760 = 32760 bytes behind the first, 8 less than the 32768 that
  // deflate can reach back.
  return cat({block, randomBytes(12760, 4), block});
}

struct GzipCase {
  const char* name;
  ByteVec data;
  Deflate kind;
  std::size_t blockSize;
};

void PrintTo(const GzipCase& c, std::ostream* os) {
  *os << c.name;
}

class GzipRoundTrip : public testing::TestWithParam<GzipCase> {};

TEST_P(GzipRoundTrip, UnpacksToTheData) {
  const GzipCase& c = GetParam();
  const ByteVec packed = gzipMember(c.data, c.kind, {}, c.blockSize);
  // The output starts with bytes in it, so the comparison fails if gunzip adds to the vector
  // instead of replacing what it held.
  ByteVec out = {1, 2, 3};
  // A limit of 16 MiB, well above each case's data, so it plays no part here.
  const ReadResult r = gunzip(packed, out, 1 << 24);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(out == c.data) << out.size() << " bytes, " << c.data.size() << " wanted";
}

// Each block type is tried with no data and with several blocks or long matches. The single-byte
// runs need copies that overlap their own output, at distance 1. 65535 is the longest stored block
// that the 16-bit length allows, and far repeats in blocks of 7000 need references that reach back
// over earlier blocks.
INSTANTIATE_TEST_SUITE_P(
    Blocks, GzipRoundTrip,
    testing::Values(GzipCase{"EmptyStored", {}, Deflate::Stored, 1 << 16},
                    GzipCase{"EmptyFixed", {}, Deflate::Fixed, 1 << 16},
                    GzipCase{"EmptyDynamic", {}, Deflate::Dynamic, 1 << 16},
                    GzipCase{"OneByteFixed", {'a'}, Deflate::Fixed, 1 << 16},
                    GzipCase{"OneByteDynamic", {'a'}, Deflate::Dynamic, 1 << 16},
                    GzipCase{"TextStored", textOf(3000), Deflate::Stored, 1000},
                    GzipCase{"TextFixed", textOf(100000), Deflate::Fixed, 1 << 16},
                    GzipCase{"TextDynamic", textOf(100000), Deflate::Dynamic, 30000},
                    GzipCase{"RandomStored", randomBytes(150000, 1), Deflate::Stored, 65535},
                    GzipCase{"RandomDynamic", randomBytes(40000, 2), Deflate::Dynamic, 1 << 16},
                    GzipCase{"OneByteRunFixed", ByteVec(5000, 0x5A), Deflate::Fixed, 1 << 16},
                    GzipCase{"OneByteRunDynamic", ByteVec(5000, 0x5A), Deflate::Dynamic, 1 << 16},
                    GzipCase{"LongCodesDynamic", skewed(), Deflate::Dynamic, 1 << 20},
                    GzipCase{"FarRepeatFixed", farRepeat(), Deflate::Fixed, 1 << 20},
                    GzipCase{"FarRepeatDynamic", farRepeat(), Deflate::Dynamic, 7000}));

// The test encoder's CRC and code, checked against values known from the
// formats' common implementations.
TEST(Gzip, KnownStreams) {
  EXPECT_EQ(crc32Of({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
  struct Case {
    ByteVec body;
    std::string text;
    Deflate kind;
  };
  // Each body is used both ways: gunzip has to read it and the test encoder has to make it. This
  // keeps the two from agreeing on the same mistake. In the stored body, 0x01 marks a last stored
  // block, 03 00 is the length and FC FF its complement.
  const std::vector<Case> cases = {
      {{0x03, 0x00}, "", Deflate::Fixed},
      {{0x4B, 0x04, 0x00}, "a", Deflate::Fixed},
      {{0xCB, 0x48, 0xCD, 0xC9, 0xC9, 0x07, 0x00}, "hello", Deflate::Fixed},
      {{0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, "abc", Deflate::Stored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ByteVec data(c.text.begin(), c.text.end());
    // The trailer is the CRC and then the length of the unpacked data, four bytes each.
    ByteVec trailer(8);
    put32(trailer, 0, crc32Of(data));
    put32(trailer, 4, std::uint32_t(data.size()));
    // The smallest gzip header, ten bytes: the magic, method 8, no flags, a time of zero, no extra
    // flags and a system byte. The body follows at offset 10.
    const ByteVec member = cat({{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}, c.body, trailer});
    ByteVec out;
    const ReadResult r = gunzip(member, out, 100);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(out == data);
    EXPECT_EQ(deflate(data, c.kind), c.body);
  }
}

TEST(Gzip, HeaderFields) {
  const ByteVec data = textOf(500);
  struct Case {
    const char* name;
    GzipHeader header;
  };
  // The first extra field holds a 0 byte, so it has to be skipped by its length and not up to a
  // NUL. The 300-byte one needs both bytes of that length. The last case has all the fields at
  // once, which tests their order.
  const std::vector<Case> cases = {
      {"extra", {{1, 2, 3, 0, 5}, "", "", false}}, {"name", {{}, "song.vgm", "", false}},
      {"comment", {{}, "", "a comment", false}},   {"header CRC", {{}, "", "", true}},
      {"all", {ByteVec(300, 9), "n", "c", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteVec out;
    const ReadResult r = gunzip(gzipMember(data, Deflate::Dynamic, c.header), out, 1 << 20);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(out == data);
  }
}

TEST(Gzip, ConcatenatedMembersAndPadding) {
  const ByteVec a = textOf(1000), b = randomBytes(3000, 5), c = ByteVec(70000, 1);
  // Differing block types in a row, with an empty member last. Each member has its own trailer,
  // and the output is the members' data joined in order.
  const ByteVec stream = cat({gzipMember(a, Deflate::Fixed), gzipMember(b, Deflate::Stored),
                              gzipMember(c, Deflate::Dynamic), gzipMember({}, Deflate::Fixed)});
  struct Case {
    const char* name;
    ByteVec tail;
    std::string error;
  };
  // Zero bytes after the last member are padding, but any other byte among them is junk. A tail
  // that starts with the gzip magic is taken as another member, so its error is about a short
  // header.
  const std::vector<Case> cases = {
      {"members", {}, ""},
      {"zero padding", ByteVec(17, 0), ""},
      {"junk", {0, 0, 1}, "gzip: junk after the stream"},
      {"short junk", {7}, "gzip: junk after the stream"},
      {"cut member", {0x1F, 0x8B, 8, 0}, "gzip: header cut short"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ByteVec out;
    const ReadResult r = gunzip(cat({stream, k.tail}), out, 1 << 20);
    if (!k.error.empty()) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, k.error);
      // The members before the bad tail had unpacked correctly, yet the output must be empty: a
      // failure gives no partial data.
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(out == cat({a, b, c}));
  }
}

TEST(Gzip, DamagedStreams) {
  const ByteVec data = textOf(2000);
  const ByteVec good = gzipMember(data, Deflate::Fixed);
  const ByteVec stored = gzipMember({1, 2, 3}, Deflate::Stored);
  // Takes the bytes by value, so the good stream is untouched and each case starts from it afresh.
  auto flip = [](ByteVec v, std::size_t at, std::uint8_t mask) {
    v[at] ^= mask;
    return v;
  };
  // The name is the byte at offset 10, right behind the fixed header. Changing it leaves the
  // header readable and spoils just the header's CRC.
  ByteVec withName = gzipMember(data, Deflate::Fixed, {{}, "x", "", true});
  // A fixed block whose first symbol is a match of distance 1 with nothing before it.
  ByteVec farBack = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
  {
    // Bits: final 1, type 01, length 3 (code 257: 0000001), distance code 0 (00000), end (0000000).
    ByteVec body = {0x03, 0x02, 0x00};
    // Eight zero bytes fill the trailer's place, so the stream is not short and the back reference
    // is what fails.
    farBack = cat({farBack, body, ByteVec(8, 0)});
  }
  struct Case {
    const char* name;
    ByteVec stream;
    std::string error;
  };
  // The last eight bytes are the CRC and then the length, so those cases flip at 8 and 4 from the
  // end. At offset 10, mask 0x04 turns block type 1 into 3. In the stored member 11 and 12 hold
  // the length, and 13 starts its complement.
  const std::vector<Case> cases = {
      {"bad CRC", flip(good, good.size() - 8, 1), "gzip: bad CRC"},
      {"bad length", flip(good, good.size() - 4, 1), "gzip: bad length"},
      {"not gzip", flip(good, 1, 1), "gzip: not a gzip stream"},
      {"method", flip(good, 2, 1), "gzip: unknown compression method 9"},
      {"reserved flags", flip(good, 3, 0x20), "gzip: reserved header flags set"},
      {"header CRC", flip(withName, 10, 1), "gzip: bad header CRC"},
      {"block type 3", flip(good, 10, 0x04), "gzip: bad block type 3"},
      {"stored length complement", flip(stored, 13, 1),
       "gzip: stored block length does not match its complement"},
      {"reference before the data", farBack, "gzip: back reference before the start of the data"},
      // Each member is a stream of its own: no reference into the one before.
      {"reference into the member before", cat({good, farBack}),
       "gzip: back reference before the start of the data"},
      {"header only", ByteVec(good.begin(), good.begin() + 10), "gzip: stream cut short"},
      {"short header", ByteVec(good.begin(), good.begin() + 6), "gzip: header cut short"},
      {"name without end",
       {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'a', 'b'},
       "gzip: header cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteVec out;
    const ReadResult r = gunzip(c.stream, out, 1 << 20);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_TRUE(out.empty());
  }
}

// Every prefix of a stream fails. A bit flipped in the magic, the method,
// the flags or the trailer fails too; in the time, extra flags and system
// bytes (and the text hint flag) it changes nothing; in the deflate stream
// it fails, unless it hit a padding bit: never does it give other data.
TEST(Gzip, EveryCutAndEveryBitFlipIsCaught) {
  for (Deflate kind : {Deflate::Stored, Deflate::Fixed, Deflate::Dynamic}) {
    const ByteVec data = textOf(300);
    const ByteVec good = gzipMember(data, kind);
    ByteVec out;
    // Starts from no bytes at all and stops one short of the whole stream, which is the only
    // length that may succeed.
    for (std::size_t n = 0; n < good.size(); ++n) {
      const ReadResult r = gunzip(ByteVec(good.begin(), good.begin() + n), out, 1 << 20);
      EXPECT_FALSE(r.ok) << "cut at " << n;
    }
    std::size_t bodyFailures = 0;
    for (std::size_t at = 0; at < good.size(); ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        ByteVec bad = good;
        bad[at] ^= std::uint8_t(1 << bit);
        const ReadResult r = gunzip(bad, out, 1 << 20);
        // Bits that may change without harm: the time, the extra flags and the system byte at 4 to
        // 9, and the text hint in the flags.
        const bool free = (at >= 4 && at < 10) || (at == 3 && bit == 0);
        // The header has no optional fields here, so the deflate data runs from byte 10 to the
        // eight-byte trailer. In it the outcome of a flip may go either way, but elsewhere it is
        // known exactly.
        const bool body = at >= 10 && at < good.size() - 8;
        if (!body) {
          EXPECT_EQ(r.ok, free) << "byte " << at << " bit " << bit << ": " << r.error;
        }
        if (r.ok) {
          EXPECT_TRUE(out == data) << "byte " << at << " bit " << bit;
        }
        // Adds 1 for a flip in the deflate data that was caught. The count is then held against
        // eight bits for each byte outside the 18 of header and trailer, less eight allowed for
        // padding.
        bodyFailures += body && !r.ok;
      }
    }
    // Padding is a few bits of the first or last byte at most.
    EXPECT_GE(bodyFailures, (good.size() - 18) * 8 - 8);
  }
}

TEST(Gzip, OutputLimit) {
  const ByteVec data = textOf(100000);
  for (Deflate kind : {Deflate::Stored, Deflate::Fixed, Deflate::Dynamic}) {
    // The limit covers the members together, not each one, so 100002 bytes is the smallest limit
    // that lets both through.
    const ByteVec packed = cat({gzipMember(data, kind), gzipMember({1, 2}, kind)});
    ByteVec out;
    ReadResult r = gunzip(packed, out, data.size() + 2);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(out.size(), data.size() + 2);
    // The first two limits are passed in the second member, after the whole of the first had
    // fitted; 1000 is passed inside the first, and 0 at its first byte.
    for (std::size_t limit : {data.size() + 1, data.size(), std::size_t(1000), std::size_t(0)}) {
      // A new vector for each limit, so that its capacity shows what this call left and not an
      // earlier success.
      ByteVec fresh;
      r = gunzip(packed, fresh, limit);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, "gzip: unpacks to more than " + std::to_string(limit) + " bytes");
      EXPECT_EQ(fresh.capacity(), 0u); // given back
    }
  }
}

// The real songs beside the project: each one with an AY chip reads, the
// others are refused as having none; a .vgz unpacks first.
std::vector<std::vector<std::string>> readTsv(const std::string& path) {
  // A file that can't be opened gives no rows and no error here; the caller's check on the row
  // count reports it.
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    // Empty cells at the end of a line are kept.
    std::vector<std::string> cells(1);
    for (char c : line) {
      // A tab starts the next cell even when nothing follows, so each row keeps its full number of
      // columns. Carriage returns are dropped, so files with Windows line ends read the same.
      if (c == '\t')
        cells.emplace_back();
      else if (c != '\r')
        cells.back() += c;
    }
    // A blank line becomes a row with one empty cell, which the caller has to skip.
    rows.push_back(cells);
  }
  return rows;
}

TEST(VgmRealSongs, EveryFileReads) {
  const std::string dir = std::string(VORNAL_SOURCE_DIR) + "/../shared/realsongs";
  if (!std::filesystem::is_directory(dir + "/vgm"))
    GTEST_SKIP() << "no real songs folder beside the project (" << dir << ")";
  const auto rows = readTsv(dir + "/MANIFEST-vgm.tsv");
  // The first row names the columns, so at least one more is needed for any song to be tested.
  ASSERT_GT(rows.size(), 1u);
  const std::vector<std::string>& head = rows[0];
  // Looks columns up by name, so their order in the manifest may change. An unknown name gives
  // head.size(), which the assertion below catches before it is used as an index.
  auto column = [&](const char* name) {
    return std::size_t(std::find(head.begin(), head.end(), name) - head.begin());
  };
  const std::size_t file = column("file"), clock = column("ay_clock"), dual = column("dual"),
                    rate = column("rate_field"), total = column("total_samples");
  ASSERT_LT(std::max({file, clock, dual, rate, total}), head.size());
  std::size_t read = 0, refused = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (row.size() == 1 && row[0].empty()) continue;
    // Column numbers were checked against the heading only, so each row has to be as long before
    // its cells are read.
    ASSERT_EQ(row.size(), head.size()) << "line " << i + 1 << " of the manifest";
    SCOPED_TRACE(row[file]);
    ByteVec bytes = readFile(dir + "/vgm/" + row[file]);
    if (row[file].size() > 4 && row[file].substr(row[file].size() - 4) == ".vgz") {
      ByteVec unpacked;
      // At most 64 MiB from one song.
      const ReadResult g = gunzip(bytes, unpacked, 1 << 26);
      ASSERT_TRUE(g.ok) << g.error;
      bytes = std::move(unpacked);
    }
    const Read r = readOf(bytes);
    // The manifest marks songs without the chip by a clock of 0. They have to be refused with
    // exactly this message, not merely fail.
    if (std::stoul(row[clock]) == 0) {
      EXPECT_EQ(r.result.error, "the VGM file has no AY-3-8910/YM2149 chip");
      ++refused;
      continue;
    }
    ASSERT_TRUE(r.result.ok) << r.result.error;
    ++read;
    EXPECT_EQ(r.song.clock, std::stoul(row[clock]));
    // The same rule as the reader's: a header rate other than 50 or 60 is taken as 50.
    const std::uint64_t hz = row[rate] == "50" || row[rate] == "60" ? std::stoul(row[rate]) : 50;
    EXPECT_EQ(r.song.rate, hz);
    // The frame count follows from the total sample count the header gives.
    const std::uint64_t samples = std::stoull(row[total]);
    EXPECT_EQ(r.song.numFrames(), std::max<std::uint64_t>(1, (samples * hz + 44099) / 44100));
    EXPECT_FALSE(r.song.strings[0].empty());
    // Asking for chip 2 must succeed exactly for the songs that the manifest calls dual.
    EXPECT_EQ(readOf(bytes, 0, 2).result.ok, row[dual] == "yes");
  }
  // The rows handled must match the number of entries in the folder, so a song added without a
  // line in the manifest is noticed.
  EXPECT_EQ(read + refused,
            std::size_t(std::distance(std::filesystem::directory_iterator(dir + "/vgm"),
                                      std::filesystem::directory_iterator())));
  // Guards against a manifest in which each song was refused and nothing was read.
  EXPECT_GT(read, 0u);
}

} // namespace
} // namespace vornal
