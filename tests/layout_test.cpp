// The layout walk over well-formed and damaged songs.
#include "song_layout.h"
#include "test_util.h"

#include <gtest/gtest.h>

namespace vornal {
namespace {

using test::ByteVec;
using test::cat;

// A 34-byte header holding only the fields the walk reads.
ByteVec header(std::uint16_t numFrames, std::uint16_t numDigiDrums, std::uint16_t loopFrame) {
  ByteVec h(kHeaderBytes, 0);
  h[14] = std::uint8_t(numFrames >> 8), h[15] = std::uint8_t(numFrames);
  h[20] = std::uint8_t(numDigiDrums >> 8), h[21] = std::uint8_t(numDigiDrums);
  h[30] = std::uint8_t(loopFrame >> 8), h[31] = std::uint8_t(loopFrame);
  return h;
}

ByteVec fill(std::size_t n, std::uint8_t v = 0x5A) {
  return ByteVec(n, v);
}

const ByteVec kStrings = {'a', 0, 'b', 'c', 0, 0}; // name "a", author "bc", empty comment

struct LayoutCase {
  const char* name;
  ByteVec song;
  std::size_t ymRegStream; // 0 when damaged
  std::uint32_t numFrames;
  std::uint32_t loopFrame;
  std::string error;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<LayoutCase> layoutCases() {
  ByteVec highBits = header(2, 0, 1);
  highBits[12] = 0x7F, highBits[13] = 0x01; // bytes 12-13 do not count
  highBits[28] = 0x12, highBits[29] = 0x34; // nor do bytes 28-29
  return {
      {"NoDigidrums", cat({header(2, 0, 1), kStrings, fill(32)}), 40, 2, 1, ""},
      {"ZeroLengthDigidrum", cat({header(1, 1, 0), {0, 0, 0, 0}, kStrings, fill(16)}), 44, 1, 0,
       ""},
      {"TwoDigidrums",
       cat({header(1, 2, 0), {0, 0, 0, 3}, fill(3, 0), {0, 0, 0, 1}, {7}, kStrings, fill(16)}), 52,
       1, 0, ""},
      {"EmptyStringsGive37BytePrefix", cat({header(1, 0, 0), {0, 0, 0}, fill(16)}), 37, 1, 0, ""},
      {"NoFramesNeedNoRegisterData", cat({header(0, 0, 3), {0, 0, 0}}), 37, 0, 3, ""},
      {"BytesAfterPlanesIgnored", cat({header(2, 0, 0), kStrings, fill(32), {'E', 'n', 'd', '!'}}),
       40, 2, 0, ""},
      {"OnlyLowFrameCountAndLoopBytesRead", cat({highBits, kStrings, fill(32)}), 40, 2, 1, ""},
      {"LargestFrameCount", cat({header(65535, 0, 0), kStrings, fill(16 * 65535)}), 40, 65535, 0,
       ""},

      {"Empty", {}, 0, 0, 0, "file is 0 bytes, shorter than the 34-byte header"},
      {"ShorterThanHeader", fill(33), 0, 0, 0, "file is 33 bytes, shorter than the 34-byte header"},
      {"DigidrumLengthCut", cat({header(0, 1, 0), {0, 0}}), 0, 0, 0,
       "digidrum 1 of 1 has no room for its 4-byte length (2 bytes left)"},
      {"DigidrumPastEnd", cat({header(0, 2, 0), {0, 0, 0, 1}, {9}, {0, 0, 0, 100}, fill(10)}), 0, 0,
       0, "digidrum 2 of 2 needs 100 bytes, 10 left"},
      {"DigidrumLengthNear4GiB",
       cat({header(0, 2, 0), {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, kStrings}), 0, 0, 0,
       "digidrum 2 of 2 needs 4294967295 bytes, 6 left"},
      {"ManyDigidrumsClaimed", cat({header(0, 65535, 0), {0, 0, 0, 0}}), 0, 0, 0,
       "digidrum 2 of 65535 has no room for its 4-byte length (0 bytes left)"},
      {"NameUnterminated", cat({header(0, 0, 0), {'a', 'b'}}), 0, 0, 0,
       "the name string has no terminator before the end (2 bytes left)"},
      {"CommentUnterminated", cat({header(0, 0, 0), {'a', 0, 'b', 0, 'c'}}), 0, 0, 0,
       "the comment string has no terminator before the end (1 bytes left)"},
      {"RegisterDataShort", cat({header(3, 0, 0), kStrings, fill(47)}), 0, 0, 0,
       "register data needs 16 x 3 = 48 bytes, 47 left"},
      {"RegisterDataMissing", cat({header(65535, 0, 0), {0, 0, 0}}), 0, 0, 0,
       "register data needs 16 x 65535 = 1048560 bytes, 0 left"},
  };
}

class LayoutTable : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, WalksOrRejects) {
  const LayoutCase& c = GetParam();
  // Exactly-sized heap copy, so a sanitizer build catches any over-read.
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.song.size() + 1]);
  std::copy(c.song.begin(), c.song.end(), exact.get());
  const LayoutResult r = walkLayout(Bytes(exact.get(), c.song.size()));
  if (c.error.empty()) {
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.view.ymRegStream, c.ymRegStream);
    EXPECT_EQ(r.view.numFrames, c.numFrames);
    EXPECT_EQ(r.view.loopFrame, c.loopFrame);
  } else {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Songs, LayoutTable, testing::ValuesIn(layoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The extent of a song arriving piece by piece: known exactly once the
// strings are in, whatever the size of the pieces, and the same as the walk
// of the whole song gives.
TEST(SongExtent, KnownOnceTheStringsHaveArrived) {
  const ByteVec songs[] = {
      cat({header(3, 0, 0), kStrings, fill(48), fill(9)}),
      cat({header(2, 2, 0), {0, 0, 0, 5}, fill(5), {0, 0, 0, 0}, kStrings, fill(32)}),
      cat({header(0, 0, 0), {0, 0, 0}, fill(100)}),
  };
  for (const ByteVec& song : songs) {
    const LayoutResult whole = walkLayout(song);
    ASSERT_TRUE(whole.ok) << whole.error;
    const std::uint64_t extent = whole.view.ymRegStream + 16 * std::uint64_t(whole.view.numFrames);
    for (std::size_t piece : {1, 3, 64}) {
      SongExtent scan;
      std::size_t have = 0;
      while (!scan.known && have < song.size()) {
        have = std::min(song.size(), have + piece);
        scanSongExtent(scan, Bytes(song.data(), have));
      }
      EXPECT_TRUE(scan.known);
      EXPECT_EQ(scan.extent, extent);
      // Not before the last string's terminator has arrived.
      EXPECT_GE(have, whole.view.ymRegStream) << piece;
    }
  }
  // A digidrum longer than what has arrived keeps the extent open.
  SongExtent scan;
  const ByteVec start = cat({header(1, 1, 0), {0xFF, 0xFF, 0xFF, 0xFF}, fill(100, 0)});
  scanSongExtent(scan, start);
  EXPECT_FALSE(scan.known);
  EXPECT_EQ(scan.cursor, 34u + 4u + 0xFFFFFFFFull);
}

TEST(BigEndianReader, AssemblesBytesAndRefusesToReadPastTheEnd) {
  const ByteVec data = {0x12, 0x34, 0x56, 0x78, 0x9A};
  std::uint32_t v = 7;
  EXPECT_TRUE(readU16BE(data, 3, v));
  EXPECT_EQ(v, 0x789Au);
  EXPECT_TRUE(readU32BE(data, 1, v));
  EXPECT_EQ(v, 0x3456789Au);
  v = 7;
  EXPECT_FALSE(readU16BE(data, 4, v));
  EXPECT_FALSE(readU32BE(data, 2, v));
  EXPECT_FALSE(readU32BE(data, SIZE_MAX - 1, v));
  EXPECT_EQ(v, 7u);
}

} // namespace
} // namespace vornal
