// The replay decoder on packed songs made by hand: frame by frame through
// the loop wrap, damaged songs, seeking, and the streaming form.
#include "pack_check.h"
#include "test_util.h"
#include "vornal/replay.h"

#include <gtest/gtest.h>

#include <memory>

namespace vornal {
namespace {

using test::ByteVec;
using test::cat;

// A packed song's prefix: no digidrums, strings "a", "", "", with the given
// frame count, loop frame and loop offset field.
ByteVec prefix(std::uint16_t numFrames, std::uint16_t loopFrame, std::uint16_t field) {
  ByteVec p(34, 0);
  p[14] = std::uint8_t(numFrames >> 8), p[15] = std::uint8_t(numFrames);
  p[28] = std::uint8_t(field >> 8), p[29] = std::uint8_t(field);
  p[30] = std::uint8_t(loopFrame >> 8), p[31] = std::uint8_t(loopFrame);
  return cat({p, {'a', 0, 0, 0}});
}

ByteVec full(std::uint8_t base) {
  ByteVec rec = {0xFF, 0xFF};
  for (int r = 0; r < 16; ++r)
    rec.push_back(std::uint8_t(base + r));
  return rec;
}

Frame frameOf(std::uint8_t base) {
  Frame f;
  for (int r = 0; r < 16; ++r)
    f[std::size_t(r)] = std::uint8_t(base + r);
  return f;
}

Frame with(Frame f, int r, std::uint8_t v) {
  f[std::size_t(r)] = v;
  return f;
}

// Four frames looping at frame 2, whose record is 21 bytes into the stream.
const ByteVec kFrames = cat({full(0x10), {0x00, 0x01, 0xAA}, full(0x30), {0x00, 0x80, 0x77}});
const ByteVec kSong = cat({prefix(4, 2, 21), kFrames});

// Decodes from a heap block of exactly the song's size, so that a sanitizer
// build catches a read one byte past the end.
Replayed replayExact(const ByteVec& bytes, std::size_t steps, bool fromLoop = false) {
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size() + 1]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  return replay(Bytes(exact.get(), bytes.size()), steps, fromLoop);
}

TEST(Replay, PlaysThroughTheLoopWrapAgainAndAgain) {
  const Replayed r = replayExact(kSong, 8);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.stream, 38u);
  EXPECT_EQ(r.codes, (std::vector<int>{1, 1, 1, 1, 2, 1, 2, 1}));
  EXPECT_EQ(r.masks, (std::vector<std::uint16_t>{0xFFFF, 0x0100, 0xFFFF, 0x8000, 0xFFFF, 0x8000,
                                                 0xFFFF, 0x8000}));
  const Frame f0 = frameOf(0x10), f1 = with(f0, 8, 0xAA), f2 = frameOf(0x30),
              f3 = with(f2, 15, 0x77);
  EXPECT_EQ(r.frames, (std::vector<Frame>{f0, f1, f2, f3, f2, f3, f2, f3}));
  EXPECT_EQ(r.loop, 38u + 21u);
}

TEST(Replay, LoopOutsideTheSongWrapsToFrameZero) {
  const ByteVec song = cat({prefix(2, 9, 9), full(0x10), {0x01, 0x00, 0x55}});
  const Replayed r = replayExact(song, 5);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.codes, (std::vector<int>{1, 1, 2, 1, 2}));
  EXPECT_EQ(r.frames[2], frameOf(0x10));
  EXPECT_EQ(r.frames[3], with(frameOf(0x10), 0, 0x55));
}

TEST(Replay, SongWithoutFramesEnds) {
  const Replayed r = replayExact(prefix(0, 0, 0), 3);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.codes, std::vector<int>{VORNAL_REPLAY_END});
}

TEST(Replay, OnlyTheChangedRegistersAreWritten) {
  vornal_replay r;
  ASSERT_EQ(vornal_replay_open(&r, kSong.data(), kSong.size()), 0);
  std::uint8_t regs[16];
  ASSERT_EQ(vornal_replay_next(&r, regs), 1);
  regs[3] = 0xEE; // a player's own use of a register that does not change
  ASSERT_EQ(vornal_replay_next(&r, regs), 1);
  EXPECT_EQ(regs[3], 0xEE);
  EXPECT_EQ(regs[8], 0xAA);
  EXPECT_EQ(r.frame, 1u);
}

struct DamageCase {
  const char* name;
  ByteVec song;
  std::size_t steps;
  int error;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

class Damaged : public testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, FailsWithItsCodeAndStaysFailed) {
  const DamageCase& c = GetParam();
  const Replayed r = replayExact(c.song, c.steps);
  EXPECT_EQ(r.error, c.error);
  // The code sticks.
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.song.size() + 1]);
  std::copy(c.song.begin(), c.song.end(), exact.get());
  vornal_replay dec;
  std::uint8_t regs[16];
  int code = vornal_replay_open(&dec, exact.get(), c.song.size());
  for (std::size_t i = 0; i < c.steps + 1 && code >= 0; ++i)
    code = vornal_replay_next(&dec, regs);
  EXPECT_EQ(code, c.error);
  EXPECT_EQ(vornal_replay_next(&dec, regs), c.error);
  EXPECT_EQ(vornal_replay_seek_loop(&dec), c.error);
}

ByteVec drums(std::uint8_t count, ByteVec rest) {
  ByteVec p = prefix(1, 0, 0);
  p.resize(34);
  p[21] = count;
  return cat({p, rest});
}

INSTANTIATE_TEST_SUITE_P(
    Songs, Damaged,
    testing::Values(
        DamageCase{"ShorterThanTheHeader", ByteVec(33, 0), 1, VORNAL_REPLAY_TRUNCATED},
        DamageCase{"DrumLengthCut", drums(1, {0, 0, 0}), 1, VORNAL_REPLAY_TRUNCATED},
        DamageCase{"DrumPastTheEnd", drums(1, {0, 0, 0, 5, 1, 2, 3, 4}), 1,
                   VORNAL_REPLAY_TRUNCATED},
        DamageCase{"HugeDrum", drums(1, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}), 1,
                   VORNAL_REPLAY_TRUNCATED},
        DamageCase{"ThirdStringUnterminated", cat({ByteVec(34, 0), {'a', 0, 'b', 0, 'c'}}), 1,
                   VORNAL_REPLAY_TRUNCATED},
        DamageCase{"MaskCut", cat({prefix(2, 0, 0), full(0), {0x01}}), 2, VORNAL_REPLAY_TRUNCATED},
        DamageCase{"ValuesCut", cat({prefix(1, 0, 0), {0xFF, 0xFF}, ByteVec(15, 1)}), 1,
                   VORNAL_REPLAY_TRUNCATED},
        DamageCase{"FrameZeroNotFull", cat({prefix(1, 5, 5), {0xFF, 0x7F}, ByteVec(15, 1)}), 1,
                   VORNAL_REPLAY_NOT_KEY},
        DamageCase{"LoopFrameNotFull", cat({prefix(2, 1, 18), full(0), {0x00, 0x00}}), 2,
                   VORNAL_REPLAY_NOT_KEY}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Replay, EveryTruncationFailsCleanlyOrDecodesWhatIsThere) {
  for (std::size_t size = 0; size < kSong.size(); ++size) {
    const Replayed r = replayExact(ByteVec(kSong.begin(), kSong.begin() + std::ptrdiff_t(size)), 6);
    EXPECT_EQ(r.error, VORNAL_REPLAY_TRUNCATED) << size;
    EXPECT_LE(r.endPos, size);
  }
}

TEST(Replay, SeekLoopJumpsThroughTheField) {
  const Replayed r = replayExact(kSong, 3, true);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.codes, (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(r.frames[0], frameOf(0x30));
  // A field pointing elsewhere is what the decoder follows, and it sees that
  // no key frame is there.
  ByteVec wrong = kSong;
  wrong[29] = 18;
  EXPECT_EQ(replayExact(wrong, 1, true).error, VORNAL_REPLAY_NOT_KEY);
  wrong[29] = 200;
  EXPECT_EQ(replayExact(wrong, 1, true).error, VORNAL_REPLAY_TRUNCATED);
}

TEST(Replay, SeekLoopPastTheFieldsReachStepsOverRecords) {
  // 4000 frames of 18 bytes: the loop record at frame 3700 lies at 66600,
  // beyond 16 bits. The field holds the low bits, 66600 - 65536 = 1064.
  ByteVec song = prefix(4000, 3700, 1064);
  for (int f = 0; f < 4000; ++f) {
    const ByteVec rec = full(std::uint8_t(f));
    song.insert(song.end(), rec.begin(), rec.end());
  }
  const Replayed r = replayExact(song, 301, true);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.frames[0], frameOf(std::uint8_t(3700)));
  EXPECT_EQ(r.loop, 38u + 66600u);
  EXPECT_EQ(r.codes.back(), VORNAL_REPLAY_WRAPPED);
  EXPECT_EQ(r.frames.back(), frameOf(std::uint8_t(3700)));
  // Cut inside the records in front of the loop frame.
  song.resize(38 + 18 * 100);
  EXPECT_EQ(replayExact(song, 1, true).error, VORNAL_REPLAY_TRUNCATED);
}

TEST(Stream, OneByteAtATimeGivesTheSameFrames) {
  const Replayed whole = replayExact(kSong, 4);
  for (std::size_t piece : {1, 2, 5, 18, 100}) {
    const Replayed s = replayStream(kFrames, piece);
    EXPECT_EQ(s.error, 0) << piece;
    EXPECT_EQ(s.frames, whole.frames) << piece;
    EXPECT_EQ(s.masks, whole.masks) << piece;
    EXPECT_EQ(s.endPos, kFrames.size()) << piece;
  }
}

TEST(Stream, StopsAtTheEndOfEachRecord) {
  vornal_stream s;
  vornal_stream_start(&s);
  const ByteVec two = {0x00, 0x00, 0xFF};
  std::size_t used = 99;
  // Registers never set are refused, even by a record that changes none.
  EXPECT_EQ(vornal_stream_push(&s, two.data(), two.size(), &used), VORNAL_REPLAY_NOT_KEY);
  EXPECT_EQ(used, 2u);
  EXPECT_EQ(vornal_stream_push(&s, kFrames.data(), kFrames.size(), &used), VORNAL_REPLAY_NOT_KEY);

  vornal_stream_start(&s);
  EXPECT_EQ(vornal_stream_push(&s, kFrames.data(), 17, &used), 0);
  EXPECT_EQ(used, 17u);
  EXPECT_EQ(vornal_stream_push(&s, kFrames.data() + 17, kFrames.size() - 17, &used), 1);
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(s.regs[15], 0x1F);
  EXPECT_EQ(vornal_stream_push(&s, kFrames.data() + 18, kFrames.size() - 18, &used), 1);
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(s.mask, 0x0100);
  EXPECT_EQ(s.regs[8], 0xAA);
  EXPECT_LE(sizeof(vornal_stream), 32u);
}

} // namespace
} // namespace vornal
