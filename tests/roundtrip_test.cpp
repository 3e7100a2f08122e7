// Packed songs decoded by the reference reader give back every frame.
#include "packed_reader.h"
#include "packer.h"
#include "song_builder.h"
#include "song_layout.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <random>

namespace vornal {
namespace {

using test::ByteVec;

// Registers that change with the given chance per frame, from a fixed seed.
SongPlan randomSong(std::uint32_t numFrames, std::uint16_t loopFrame, double change,
                    unsigned seed) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution changes(change);
  SongPlan plan;
  plan.loopFrame = loopFrame;
  plan.digidrums = {ByteVec(5, 1), ByteVec()};
  std::array<std::uint8_t, 16> regs{};
  for (std::uint32_t f = 0; f < numFrames; ++f) {
    for (auto& r : regs)
      if (changes(rng)) r = std::uint8_t(rng());
    plan.frames.push_back(regs);
  }
  return plan;
}

struct RoundTripCase {
  const char* name;
  SongPlan plan;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<RoundTripCase> roundTripCases() {
  return {
      {"ExampleTune", exampleTune(250, 48)},
      {"LoopAtFrameZero", exampleTune(100, 0)},
      {"LoopAtLastFrame", randomSong(64, 63, 0.3, 1)},
      {"LoopBeyondTheEnd", randomSong(64, 500, 0.3, 2)},
      {"NothingEverChanges", randomSong(200, 100, 0.0, 3)},
      {"EverythingAlwaysChanges", randomSong(200, 150, 1.0, 4)},
      {"SparseChangesLongSong", randomSong(20000, 12345, 0.05, 5)},
      {"LoopRecordPast64KiB", randomSong(9000, 8000, 0.9, 6)},
      {"SingleFrame", randomSong(1, 0, 0.5, 7)},
  };
}

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ReaderReproducesEveryFrameFromStartAndFromLoop) {
  const SongPlan& plan = GetParam().plan;
  const ByteVec song = buildSong(plan);
  const LayoutResult layout = walkLayout(song);
  ASSERT_TRUE(layout.ok) << layout.error;
  const ByteVec packed = packSong(song, layout.view);

  const PackedSong ps = readPackedSong(packed);
  ASSERT_TRUE(ps.ok) << ps.error;
  ASSERT_EQ(ps.numFrames, plan.frames.size());
  const DecodeResult all = decodeFrames(ps.frameStream, 0, ps.numFrames);
  ASSERT_TRUE(all.ok) << all.error;
  EXPECT_EQ(all.frames, plan.frames);
  EXPECT_EQ(all.endOffset, ps.frameStream.size()) << "bytes left after the last record";

  // Output length: prefix + a mask per frame + a value per changed register.
  std::size_t values = 0;
  for (std::size_t f = 0; f < plan.frames.size(); ++f)
    for (int r = 0; r < 16; ++r)
      values += f == 0 || f == plan.loopFrame || plan.frames[f][r] != plan.frames[f - 1][r];
  EXPECT_EQ(packed.size(), ps.prefixBytes + 2 * plan.frames.size() + values);

  if (plan.loopFrame < plan.frames.size()) {
    // The low 16 bits of the real offset; the test songs below 64 KiB find it directly.
    std::size_t offset = ps.loopField;
    while (offset < ps.frameStream.size() &&
           decodeFrames(ps.frameStream, offset, std::uint32_t(plan.frames.size() - plan.loopFrame))
                   .frames !=
               std::vector<Frame>(plan.frames.begin() + plan.loopFrame, plan.frames.end()))
      offset += 65536;
    ASSERT_LT(offset, ps.frameStream.size()) << "no loop record at the field's offset";
    EXPECT_EQ(offset & 0xFFFF, ps.loopField);
    EXPECT_EQ(ps.frameStream[offset], 0xFF);
    EXPECT_EQ(ps.frameStream[offset + 1], 0xFF);
  }
}

INSTANTIATE_TEST_SUITE_P(Songs, RoundTrip, testing::ValuesIn(roundTripCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, RejectsStreamsThatCannotBeDecoded) {
  const ByteVec full = {0xFF, 0xFF, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(decodeFrames(full, 0, 2).error,
            "record 1 at offset 18 has no room for its change mask");
  EXPECT_EQ(decodeFrames(ByteVec(full.begin(), full.end() - 1), 0, 1).error,
            "record 0 runs past the end of the stream");
  EXPECT_EQ(decodeFrames(ByteVec{0x01, 0x00, 7}, 0, 1).error, "record 0 leaves registers unknown");
  EXPECT_TRUE(decodeFrames(full, 0, 1).ok);
}

} // namespace
} // namespace vornal
