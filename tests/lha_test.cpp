// LHA-compressed songs: unpacked in memory and packed like the raw song.
#include "packer.h"
#include "unwrap.h"
#include "song_layout.h"
#include "test_util.h"

#include <gtest/gtest.h>

namespace vornal {
namespace {

using namespace vornal::test;

const std::string kFixtures = std::string(VORNAL_SOURCE_DIR) + "/tests/fixtures/";
const std::string kSong = std::string(VORNAL_SOURCE_DIR) + "/examples/tune.ym";

#if VORNAL_HAVE_LHA

ByteVec packedOf(const ByteVec& song) {
  const LayoutResult layout = walkLayout(song);
  EXPECT_TRUE(layout.ok) << layout.error;
  return packSong(song, layout.view);
}

class LhaFixture : public testing::TestWithParam<const char*> {};

TEST_P(LhaFixture, UnpacksToTheSongAndPacksLikeIt) {
  const std::string path = kFixtures + GetParam();
  const ByteVec archive = readFile(path);
  ASSERT_TRUE(looksLikeLha(archive));
  ByteVec unpacked;
  std::string reason;
  ASSERT_TRUE(unpackLha(archive, unpacked, reason)) << reason;
  EXPECT_EQ(unpacked, readFile(kSong));

  // The Windows test program has no shell: its host build runs this part.
  if (!shellAvailable()) return;
  TempDir dir;
  const RunResult r = runShell(vornalCommand() + " " + q(path) + " " + q(dir / "out.pk"));
  EXPECT_EQ(r.status, 0) << r.out;
  // The size line gives the archive's length and the packed song's.
  EXPECT_EQ(r.out, "vornal: packing " + path + ".. Done. " + std::to_string(archive.size()) +
                       " bytes -> " + std::to_string(packedOf(unpacked).size()) + " bytes\n");
  EXPECT_EQ(readFile(dir / "out.pk"), packedOf(readFile(kSong)));
}

INSTANTIATE_TEST_SUITE_P(Methods, LhaFixture,
                         testing::Values("tune-lh5-l0.lzh", "tune-lh5-l1.lzh", "tune-lh5-l2.lzh",
                                         "tune-lh6-l0.lzh", "tune-lh7-l0.lzh", "tune-lh0-l0.lzh"));

// Offsets in the level 0 header of the lh5 fixture: a 29-byte header after
// its size and checksum bytes, the 7-byte name "song.ym", then the CRC.
constexpr std::size_t kOrigSize = 11, kNameAt = 22, kCrcAt = 29, kDataAt = 31;

// Level 0 and 1 headers carry a checksum of their bytes after the first two.
ByteVec fixChecksum(ByteVec a) {
  unsigned sum = 0;
  for (std::size_t i = 2; i < 2u + a[0]; ++i)
    sum += a[i];
  a[1] = std::uint8_t(sum);
  return a;
}

struct Rejection {
  const char* name;
  ByteVec (*mutate)(ByteVec);
  std::string reason; // whole reason, or the start of a reason worded by the library
};

[[maybe_unused]] void PrintTo(const Rejection& c, std::ostream* os) {
  *os << c.name;
}

[[maybe_unused]] std::vector<Rejection> rejections() {
  return {
      {"NotLhaReadRaw",
       [](ByteVec a) {
         a[3] = 'x';
         return a;
       },
       "digidrum 1 of 7 needs 2480620223 bytes, 727 left"},
      {"Empty", [](ByteVec) { return ByteVec(); },
       "file is 0 bytes, shorter than the 34-byte header"},
      {"Truncated",
       [](ByteVec a) {
         a.resize(a.size() / 2);
         return a;
       },
       "LHA archive: cannot unpack the member"},
      {"FlippedDataByte",
       [](ByteVec a) {
         a[a.size() / 2] ^= 0x40;
         return a;
       },
       "LHA archive: cannot unpack the member: LHa data CRC error"},
      {"BadCrc",
       [](ByteVec a) {
         a[kCrcAt] ^= 0x01;
         return fixChecksum(a);
       },
       "LHA archive: cannot unpack the member: LHa data CRC error"},
      {"BadHeaderChecksum",
       [](ByteVec a) {
         a[1] ^= 0xFF;
         return a;
       },
       "LHA archive: bad member header"},
      {"UnsupportedLh1",
       [](ByteVec a) {
         a[5] = '1';
         return fixChecksum(a);
       },
       "LHA archive: cannot unpack the member: Unsupported lzh compression method -lh1-"},
      {"TwoMembers",
       [](ByteVec a) {
         ByteVec two(a.begin(), a.end() - 1); // drop the end-of-archive byte
         two.insert(two.end(), a.begin(), a.end());
         return two;
       },
       "LHA archive: holds more than one file"},
      {"ForgedHugeSize",
       [](ByteVec a) {
         a[kOrigSize] = 0xFF, a[kOrigSize + 1] = 0xFF, a[kOrigSize + 2] = 0xFF,
         a[kOrigSize + 3] = 0x7F;
         return fixChecksum(a);
       },
       "LHA archive: the member claims 2147483647 bytes, more than the 33554432-byte limit for a "
       "song"},
      {"SizeDiffersFromHeader",
       [](ByteVec a) {
         a[kOrigSize] -= 1;
         return fixChecksum(a);
       },
       "LHA archive: the member unpacked to 4492 bytes, its header says 4491"},
  };
}

// Command lines: not in the Windows test program, which has no shell.
#ifndef _WIN32
class LhaRejection : public testing::TestWithParam<Rejection> {};

TEST_P(LhaRejection, IsABadSongAndTouchesNoOutput) {
  const Rejection& c = GetParam();
  const ByteVec good = readFile(kFixtures + "tune-lh5-l0.lzh");
  ASSERT_EQ(good[kDataAt - 1], 0x1C) << "fixture layout changed";
  TempDir dir;
  writeFile(dir / "bad.lzh", c.mutate(good));
  const RunResult r = runShell("cd " + q(dir.path) + " && " + vornalCommand() + " bad.lzh out.pk");
  EXPECT_EQ(r.status, 1);
  const std::string head = "Bad song bad.lzh: " + c.reason;
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(listDir(dir.path.string()), std::vector<std::string>{"bad.lzh"});
}

INSTANTIATE_TEST_SUITE_P(Archives, LhaRejection, testing::ValuesIn(rejections()),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

TEST(LhaName, Latin1MemberNameUnpacks) {
  ByteVec a = readFile(kFixtures + "tune-lh5-l0.lzh");
  a[kNameAt + 1] = 0xF6; // "song.ym" becomes "s\xF6ng.ym"
  a = fixChecksum(a);
  ByteVec unpacked;
  std::string reason;
  ASSERT_TRUE(unpackLha(a, unpacked, reason)) << reason;
  EXPECT_EQ(unpacked, readFile(kSong));
}

#else

#ifndef _WIN32
TEST(LhaAbsent, ArchiveIsABadSongInThisBuild) {
  TempDir dir;
  const RunResult r =
      runShell(vornalCommand() + " " + q(kFixtures + "tune-lh5-l0.lzh") + " " + q(dir / "out.pk"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("this build of vornal cannot unpack LHA archives"), std::string::npos)
      << r.out;
  EXPECT_TRUE(listDir(dir.path.string()).empty());
}
#endif

#endif

} // namespace
} // namespace vornal
