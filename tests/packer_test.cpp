// Frame records against bytes worked out by hand.
#include "packer.h"
#include "song_builder.h"
#include "song_layout.h"
#include "test_util.h"

#include <gtest/gtest.h>

namespace vornal {
namespace {

using test::ByteVec;
using test::cat;
using Regs = std::array<std::uint8_t, 16>;

// Registers 0..15 hold 0x00..0x0E and 0xFF: 0xFF must still be written in frame 0.
const Regs kA = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF};

Regs with(Regs regs, int r, std::uint8_t v) {
  regs[std::size_t(r)] = v;
  return regs;
}

ByteVec fullRecord(const Regs& regs) {
  ByteVec rec(kMaxRecordBytes, 0xFF);
  std::copy(regs.begin(), regs.end(), rec.begin() + 2);
  return rec;
}

struct PackCase {
  const char* name;
  std::vector<Regs> frames;
  std::uint16_t loopFrame;
  ByteVec records;         // expected frame stream
  std::uint16_t loopField; // expected bytes 28-29
};

void PrintTo(const PackCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<PackCase> packCases() {
  const Regs b = with(kA, 3, 0x80);
  return {
      {"FirstFrameWritesAll16IncludingFF", {kA}, 0, fullRecord(kA), 0},
      {"IdenticalFrameIsTwoZeroBytes", {kA, kA}, 0, cat({fullRecord(kA), {0x00, 0x00}}), 0},
      {"OnlyRegister15", {kA, with(kA, 15, 0x42)}, 0, cat({fullRecord(kA), {0x00, 0x80, 0x42}}), 0},
      {"OnlyRegister0", {kA, with(kA, 0, 0x42)}, 0, cat({fullRecord(kA), {0x01, 0x00, 0x42}}), 0},
      {"Registers0And8AndTheirValueOrder",
       {kA, with(with(kA, 8, 0x99), 0, 0x11)},
       0,
       cat({fullRecord(kA), {0x01, 0x01, 0x11, 0x99}}),
       0},
      {"LoopKeyFrameForcedWhenNothingChanged",
       {kA, kA, kA},
       1,
       cat({fullRecord(kA), fullRecord(kA), {0x00, 0x00}}),
       18},
      {"FrameAfterKeyFrameComparesWithIt",
       {kA, b, b, with(b, 15, 0)},
       2,
       cat({fullRecord(kA), {0x08, 0x00, 0x80}, fullRecord(b), {0x00, 0x80, 0x00}}),
       21},
      {"LoopFrameAtEndOfSongIsNotForced", {kA, kA}, 2, cat({fullRecord(kA), {0x00, 0x00}}), 2},
      {"LoopFrameBeyondSongLeavesNumber",
       {kA, kA},
       0x1234,
       cat({fullRecord(kA), {0x00, 0x00}}),
       0x1234},
      {"NoFramesLeavesNumber", {}, 7, {}, 7},
  };
}

class PackTable : public testing::TestWithParam<PackCase> {};

TEST_P(PackTable, WritesRecordsAndLoopField) {
  const PackCase& c = GetParam();
  SongPlan plan;
  plan.frames = c.frames;
  plan.loopFrame = c.loopFrame;
  const ByteVec song = buildSong(plan);
  const LayoutResult layout = walkLayout(song);
  ASSERT_TRUE(layout.ok) << layout.error;
  const std::size_t prefix = layout.view.ymRegStream;

  const ByteVec packed = packSong(song, layout.view);
  ASSERT_GE(packed.size(), prefix);
  EXPECT_EQ(ByteVec(packed.begin() + std::ptrdiff_t(prefix), packed.end()), c.records);
  // Bytes 28-31: the loop offset field, then the loop frame number as read.
  const ByteVec expectedHeader = {std::uint8_t(c.loopField >> 8), std::uint8_t(c.loopField),
                                  std::uint8_t(c.loopFrame >> 8), std::uint8_t(c.loopFrame)};
  EXPECT_EQ(ByteVec(packed.begin() + 28, packed.begin() + 32), expectedHeader);
  // Everything else of the prefix is the song's own.
  EXPECT_TRUE(std::equal(packed.begin(), packed.begin() + 28, song.begin()));
  EXPECT_TRUE(
      std::equal(packed.begin() + 30, packed.begin() + std::ptrdiff_t(prefix), song.begin() + 30));
}

INSTANTIATE_TEST_SUITE_P(Frames, PackTable, testing::ValuesIn(packCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoopField, OffsetOf65536OrMoreKeepsItsLow16Bits) {
  // Every register changes in every frame, so each record is 18 bytes and
  // the record of frame 4000 starts at 4000 * 18 = 72000 = 0x11940.
  SongPlan plan;
  for (int f = 0; f < 4100; ++f) {
    Regs regs;
    regs.fill(std::uint8_t(f & 1 ? 0x55 : 0xAA));
    plan.frames.push_back(regs);
  }
  plan.loopFrame = 4000;
  const ByteVec song = buildSong(plan);
  const LayoutResult layout = walkLayout(song);
  ASSERT_TRUE(layout.ok);
  const ByteVec packed = packSong(song, layout.view);
  EXPECT_EQ(packed[28], 0x19);
  EXPECT_EQ(packed[29], 0x40);
  const std::size_t key = layout.view.ymRegStream + 72000;
  EXPECT_EQ(packed[key], 0xFF);
  EXPECT_EQ(packed[key + 1], 0xFF);
  EXPECT_EQ(packed.size(), layout.view.ymRegStream + 4100u * 18);
}

TEST(FramePass, ResumesAcrossSmallBuffersWithIdenticalBytes) {
  const ByteVec song = buildSong(exampleTune(300, 37));
  const LayoutResult layout = walkLayout(song);
  ASSERT_TRUE(layout.ok);
  const ByteVec whole = packSong(song, layout.view);
  ByteVec streamed;
  FramePass pass = startFramePass();
  std::uint8_t buf[kMaxRecordBytes + 5]; // room for one record at a time
  while (pass.currFrame < layout.view.numFrames) {
    const std::size_t n =
        packFrames(pass, song, layout.view, layout.view.numFrames, buf, sizeof buf);
    ASSERT_GT(n, 0u);
    streamed.insert(streamed.end(), buf, buf + n);
  }
  EXPECT_EQ(streamed,
            ByteVec(whole.begin() + std::ptrdiff_t(layout.view.ymRegStream), whole.end()));
  EXPECT_EQ(pass.loopRecordOffset, std::uint32_t(whole[28]) << 8 | whole[29]);
}

} // namespace
} // namespace vornal
