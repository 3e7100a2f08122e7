// vornal-compact as a user runs it: options, the one line it prints, exit
// statuses and the files it leaves.
#include "compact.h"
#include "song_builder.h"
#include "song_layout.h"
#include "test_util.h"

#include "vornal/replay.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vornal {
namespace {

using namespace vornal::test;

const char* const kUsage = "Usage: vornal-compact [--page BYTES] INPUT OUTPUT\n";

std::string compactCommand() {
  return emulated() ? std::string(VORNAL_EMULATOR) + " " + q(VORNAL_COMPACT_BIN)
                    : q(VORNAL_COMPACT_BIN);
}

class CompactCli : public testing::Test {
protected:
  void SetUp() override {
    song = buildSong(exampleTune(400, 48));
    writeFile(dir / "song.ym", song);
  }
  RunResult run(const std::string& args) {
    return runShell("cd " + q(dir.path) + " && " + compactCommand() + " " + args);
  }
  ByteVec compacted(std::uint32_t pageBytes) {
    const CompactResult c = compactSong(song, walkLayout(song).view, pageBytes);
    EXPECT_TRUE(c.ok) << c.error;
    return c.bytes;
  }
  std::string doneLine(const std::string& in, std::size_t inBytes, const std::string& out,
                       std::size_t outBytes, std::uint32_t pageBytes) {
    char perFrame[32];
    std::snprintf(perFrame, sizeof perFrame, "%.2f", double(outBytes) / 400);
    return "vornal-compact: " + in + " (" + std::to_string(inBytes) + " bytes, 400 frames) -> " +
           out + " (" + std::to_string(outBytes) + " bytes, " + perFrame + " bytes per frame)" +
           (pageBytes != 0 ? "; pages of " + std::to_string(pageBytes) + " bytes" : "") + "\n";
  }

  TempDir dir;
  ByteVec song;
};

TEST_F(CompactCli, WritesTheCompactSongAndSaysItsSize) {
  VORNAL_SKIP_WITHOUT_SHELL();
  struct Run {
    std::string args;
    std::uint32_t page;
  };
  // Options before and after the paths, and -- before a path.
  for (const Run& c :
       {Run{"song.ym out.vc", 0}, Run{"--page 1024 song.ym out.vc", 1024},
        Run{"song.ym out.vc --page 256", 256}, Run{"--page 65536 -- song.ym out.vc", 65536}}) {
    const RunResult r = run(c.args);
    const ByteVec want = compacted(c.page);
    EXPECT_EQ(r.status, 0) << c.args << ": " << r.out;
    EXPECT_EQ(r.out, doneLine("song.ym", song.size(), "out.vc", want.size(), c.page)) << c.args;
    EXPECT_EQ(r.err, "");
    const ByteVec got = readFile(dir / "out.vc");
    EXPECT_EQ(got, want) << c.args;
    EXPECT_EQ(vornal_compact_check(got.data(), got.size()), 0) << c.args;
    EXPECT_EQ(listDir(dir.path.string()), (std::vector<std::string>{"out.vc", "song.ym"}));
  }
}

TEST_F(CompactCli, ReplacesItsOwnInput) {
  VORNAL_SKIP_WITHOUT_SHELL();
  const ByteVec want = compacted(0);
  const RunResult r = run("song.ym song.ym");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, doneLine("song.ym", song.size(), "song.ym", want.size(), 0));
  EXPECT_EQ(readFile(dir / "song.ym"), want);
  EXPECT_EQ(listDir(dir.path.string()), std::vector<std::string>{"song.ym"});
}

TEST_F(CompactCli, ReadsSongsInAnLhaArchive) {
  VORNAL_SKIP_WITHOUT_SHELL();
  if (!VORNAL_HAVE_LHA) GTEST_SKIP() << "this build reads no LHA archives";
  const std::string examples = std::string(VORNAL_SOURCE_DIR) + "/examples/";
  const ByteVec archive = readFile(examples + "tune-lha.ym");
  song = readFile(examples + "tune.ym");
  writeFile(dir / "a.lzh", archive);
  const RunResult r = run("a.lzh out.vc");
  EXPECT_EQ(r.status, 0) << r.out;
  const CompactResult want = compactSong(song, walkLayout(song).view, 0);
  ASSERT_TRUE(want.ok);
  EXPECT_EQ(readFile(dir / "out.vc"), want.bytes);
  EXPECT_NE(r.out.find("(" + std::to_string(archive.size()) + " bytes, 250 frames)"),
            std::string::npos)
      << r.out;
}

// Every refusal is one line, status 1, and leaves the folder as it was: an
// existing output untouched, no temporary file.
TEST_F(CompactCli, RefusalsLeaveEveryFileAsItWas) {
  VORNAL_SKIP_WITHOUT_SHELL();
  const ByteVec old = {'o', 'l', 'd'};
  writeFile(dir / "out.vc", old);
  writeFile(dir / "noise.ym", ByteVec(300, 0x5A));
  ByteVec cut = song;
  cut.resize(cut.size() - 500);
  writeFile(dir / "cut.ym", cut);
  ByteVec farLoop = song;
  farLoop[29] = 1; // loop frame past 65535
  writeFile(dir / "far.ym", farLoop);
  struct Refusal {
    std::string args, line;
  };
  const std::string notAPage =
      "vornal-compact: --page takes a power of two from 256 to 65536, not ";
  const std::vector<Refusal> cases = {
      {"", kUsage},
      {"song.ym", kUsage},
      {"song.ym out.vc more", kUsage},
      {"--page 100 song.ym out.vc", notAPage + "100\n"},
      {"--page 0 song.ym out.vc", notAPage + "0\n"},
      {"--page 255 song.ym out.vc", notAPage + "255\n"},
      {"--page 257 song.ym out.vc", notAPage + "257\n"},
      {"--page 131072 song.ym out.vc", notAPage + "131072\n"},
      {"--page 4294967552 song.ym out.vc", notAPage + "4294967552\n"},
      {"--page 1k song.ym out.vc", notAPage + "1k\n"},
      {"--page '' song.ym out.vc", notAPage + "\n"},
      {"--page -256 song.ym out.vc", notAPage + "-256\n"},
      {"song.ym out.vc --page", "vornal-compact: --page needs a value\n"},
      {"--page 256 --page 512 song.ym out.vc", "vornal-compact: --page given twice\n"},
      {"--pages 256 song.ym out.vc", "vornal-compact: unknown option --pages\n"},
      {"missing.ym out.vc", "Failed to open missing.ym\n"},
      {"noise.ym out.vc", "Bad song noise.ym: "},
      {"cut.ym out.vc", "Bad song cut.ym: register data needs 16 x 400 = 6400 bytes, "},
      {"far.ym out.vc", "Cannot compact far.ym: the loop frame is past 65535\n"},
      {"song.ym no/such/folder/out.vc", "Failed to open no/such/folder/out.vc\n"},
  };
  for (const Refusal& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out.compare(0, c.line.size(), c.line), 0) << c.args << ": " << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.args << ": " << r.out;
    EXPECT_EQ(r.err, "") << c.args;
    EXPECT_EQ(readFile(dir / "out.vc"), old) << c.args;
    EXPECT_EQ(listDir(dir.path.string()),
              (std::vector<std::string>{"cut.ym", "far.ym", "noise.ym", "out.vc", "song.ym"}))
        << c.args;
  }
}

TEST_F(CompactCli, HelpAndVersion) {
  VORNAL_SKIP_WITHOUT_SHELL();
  RunResult r = run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.compare(0, std::string(kUsage).size(), kUsage), 0) << r.out;
  EXPECT_NE(r.out.find("--page BYTES"), std::string::npos);
  r = run("song.ym out.vc --version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "vornal-compact " VORNAL_VERSION "\n");
  EXPECT_EQ(listDir(dir.path.string()), std::vector<std::string>{"song.ym"});
}

// Windows has no /dev/stdout.
#if !VORNAL_WINDOWS_PROGRAMS
TEST_F(CompactCli, ToStandardOutputTheMessageGoesToStandardError) {
  VORNAL_SKIP_WITHOUT_SHELL();
  const RunResult r = run("song.ym /dev/stdout");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ByteVec(r.out.begin(), r.out.end()), compacted(0));
  EXPECT_EQ(r.err.compare(0, 16, "vornal-compact: "), 0) << r.err;
}
#endif

} // namespace
} // namespace vornal
