// Packed songs decoded by the replay decoder give back every frame.
#include "pack_check.h"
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

TEST_P(RoundTrip, DecoderReproducesEveryFrameFromStartAndFromLoop) {
  const SongPlan& plan = GetParam().plan;
  const ByteVec song = buildSong(plan);
  const LayoutResult layout = walkLayout(song);
  ASSERT_TRUE(layout.ok) << layout.error;
  const ByteVec packed = packSong(song, layout.view);
  const std::size_t n = plan.frames.size();

  const Replayed all = replay(packed, n);
  ASSERT_EQ(all.error, 0);
  EXPECT_EQ(all.stream, layout.view.ymRegStream);
  EXPECT_EQ(all.frames, plan.frames);
  EXPECT_EQ(all.endPos, packed.size()) << "bytes left after the last record";

  // Output length: prefix + a mask per frame + a value per changed register.
  std::size_t values = 0;
  for (std::size_t f = 0; f < n; ++f)
    for (int r = 0; r < 16; ++r)
      values += f == 0 || f == plan.loopFrame || plan.frames[f][r] != plan.frames[f - 1][r];
  EXPECT_EQ(packed.size(), all.stream + 2 * n + values);

  if (plan.loopFrame < n) {
    const Replayed tail = replay(packed, n - plan.loopFrame, true);
    ASSERT_EQ(tail.error, 0);
    EXPECT_EQ(tail.frames,
              std::vector<Frame>(plan.frames.begin() + plan.loopFrame, plan.frames.end()));
    EXPECT_EQ(tail.masks.front(), 0xFFFF);
    EXPECT_EQ((all.loop - all.stream) & 0xFFFF, std::size_t(packed[28] << 8 | packed[29]));
  }
  EXPECT_EQ(checkPack(song).fault, "");
}

INSTANTIATE_TEST_SUITE_P(Songs, RoundTrip, testing::ValuesIn(roundTripCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vornal
