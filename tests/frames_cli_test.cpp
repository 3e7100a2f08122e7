// vornal-frames, the listing program built on the decoder.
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
