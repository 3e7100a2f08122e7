// vornal-frames, the listing program built on the decoder.
#include "compact_builder.h"
#include "test_util.h"

#include <gtest/gtest.h>

namespace vornal {
namespace {

using namespace vornal::test;

// Three frames looping at frame 1: frame 0 full, frame 1 the key frame,
// frame 2 changes register 13 only.
const ByteVec kPacked = [] {
  ByteVec p(34, 0);
  p[15] = 3, p[29] = 18, p[31] = 1;
  p.insert(p.end(), {'x', 0, 0, 0});
  for (std::uint8_t base : {0x00, 0x40}) {
    p.insert(p.end(), {0xFF, 0xFF});
    for (int r = 0; r < 16; ++r)
      p.push_back(std::uint8_t(base + r));
  }
  p.insert(p.end(), {0x00, 0x20, 0x0A});
  return p;
}();

const char* const kFrame0 = "    0 FFFF 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n";
const char* const kFrame1 = "    1 FFFF 40 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f loop";
const char* const kFrame2 = "    2 2000 40 41 42 43 44 45 46 47 48 49 4a 4b 4c 0a 4e 4f\n";

// The same frames as a compact song, whose key frames write registers 0-13
// only.
const ByteVec kCompact = [] {
  CompactStream s(0, {0x2000});
  s.record(keyFrame(0x00));
  const std::size_t loop = s.record(keyFrame(0x40));
  s.record({0x2000, std::uint8_t(0x0A - 13)});
  s.end();
  return compactSong(s, 3, 1, std::uint32_t(loop));
}();

const char* const kCompact0 = "    0 3FFF 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 00 00\n";
const char* const kCompact1 = "    1 3FFF 40 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 00 00 loop";
const char* const kCompact2 = "    2 2000 40 41 42 43 44 45 46 47 48 49 4a 4b 4c 0a 00 00\n";

class FramesCli : public testing::Test {
protected:
  void SetUp() override { writeFile(dir / "song.pk", kPacked); }
  RunResult run(const std::string& args) {
    return runShell("cd " + q(dir.path) + " && " + framesCommand() + " " + args);
  }
  TempDir dir;
};

TEST_F(FramesCli, ListsOnePassByDefaultAndMarksTheLoopAndTheWrap) {
  RunResult r = run("song.pk");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kFrame0) + kFrame1 + "\n" + kFrame2);
  r = run("song.pk 2 3");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kFrame2) + kFrame1 + " wrap\n" + kFrame2);
}

TEST_F(FramesCli, ListsACompactSongInTheSameColumns) {
  writeFile(dir / "song.vc", kCompact);
  RunResult r = run("song.vc");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kCompact0) + kCompact1 + "\n" + kCompact2);
  r = run("song.vc 2 3");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kCompact2) + kCompact1 + " wrap\n" + kCompact2);
}

TEST_F(FramesCli, DamagedCompactSongIsOneLineAndListsNothing) {
  const std::size_t loopPosition = kCompactHeaderAt + 5;
  const struct {
    const char* name;
    ByteVec song;
    const char* reason;
  } cases[] = {
      {"cut.vc", ByteVec(kCompact.begin(), kCompact.end() - 1),
       "the header, a dictionary or an item runs past the end of the file"},
      {"item.vc",
       [] {
         ByteVec s = kCompact;
         s.insert(s.end() - 1, 0xF1);
         return s;
       }(),
       "a byte that starts no item, a mask not in the dictionary or not of registers 0-13, or a "
       "page that does not hold its items"},
      {"ref.vc",
       [] {
         ByteVec s = kCompact;
         s.insert(s.end() - 1, {0xFC, 0x00, 0x00, 0x01});
         return s;
       }(),
       "a reference outside its page, not wholly before itself, not on an item, nested too deep "
       "or replaying a page's last item"},
      {"loop.vc",
       [&] {
         ByteVec s = kCompact;
         ++s[loopPosition];
         return s;
       }(),
       "the frame count, the loop position, a key frame or the end is not as the header says"},
  };
  for (const auto& c : cases) {
    writeFile(dir / c.name, c.song);
    const RunResult r = run(std::string(c.name) + " 0 5");
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, std::string("Bad compact song ") + c.name + ": " + c.reason + "\n");
  }
}

TEST_F(FramesCli, HelpAndVersionGoToStandardOutputWithStatusZero) {
  RunResult r = run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: vornal-frames packed [first [count]]\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("--version"), std::string::npos);
  r = run("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "vornal-frames " VORNAL_VERSION "\n");
}

TEST_F(FramesCli, FailuresAreOneLineAndStatusOne) {
  ByteVec cut = kPacked;
  cut.pop_back();
  writeFile(dir / "cut.pk", cut);
  ByteVec notKey = kPacked;
  notKey[38 + 18] = 0x7F;
  writeFile(dir / "nokey.pk", notKey);
  const struct {
    std::string args, out;
  } cases[] = {
      {"", "Usage: vornal-frames packed [first [count]]\n"},
      {"song.pk 1x", "Usage: vornal-frames packed [first [count]]\n"},
      {"song.pk 0 4294967296", "Usage: vornal-frames packed [first [count]]\n"},
      {"missing.pk", "Failed to open missing.pk\n"},
      {"cut.pk 2 1",
       "Bad packed song cut.pk: the header or a record runs past the end of the file\n"},
      {"nokey.pk 1 1",
       "Bad packed song nokey.pk: frame 0 or the loop frame is not a full key frame\n"},
      // Windows opens no folder as a file.
      {".", windowsPrograms() ? "Failed to open .\n" : "Failed to read .: Is a directory\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

} // namespace
} // namespace vornal
