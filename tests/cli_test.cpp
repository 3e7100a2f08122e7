// The built binary: arguments, messages, exit statuses, files on disk.
#include "packer.h"
#include "song_builder.h"
#include "song_layout.h"
#include "test_util.h"

#include <gtest/gtest.h>

namespace vornal {
namespace {

using namespace vornal::test;

class Cli : public testing::Test {
protected:
  void SetUp() override {
    song = buildSong(exampleTune(250, 48));
    writeFile(dir / "song.ym", song);
    const LayoutResult layout = walkLayout(song);
    ASSERT_TRUE(layout.ok);
    packed = packSong(song, layout.view);
  }
  RunResult run(const std::string& args) {
    return runShell("cd " + q(dir.path) + " && " + vornalCommand() + " " + args);
  }
  std::string doneLine(const std::string& input) {
    return "vornal: packing " + input + ".. Done. " + std::to_string(song.size()) + " bytes -> " +
           std::to_string(packed.size()) + " bytes\n";
  }

  TempDir dir;
  ByteVec song;
  ByteVec packed;
};

TEST_F(Cli, TooFewPathsPrintUsageAndTouchNothing) {
  for (const std::string args : {"", "song.ym"}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.out, "Usage: vornal input outout\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listDir(dir.path.string()), std::vector<std::string>{"song.ym"});
  }
}

TEST_F(Cli, PacksAndReportsTheRealSizes) {
  const RunResult r = run("song.ym out.pk extra ignored");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, doneLine("song.ym"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(dir / "out.pk"), packed);
  EXPECT_EQ(listDir(dir.path.string()), (std::vector<std::string>{"out.pk", "song.ym"}));
}

TEST_F(Cli, OutputMayBeTheInputItself) {
  const RunResult r = run("song.ym song.ym");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, doneLine("song.ym"));
  EXPECT_EQ(readFile(dir / "song.ym"), packed);
}

TEST_F(Cli, OpenFailures) {
  const RunResult missing = run("nothing.ym out.pk");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "Failed to open nothing.ym\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.pk"));

  const RunResult noDir = run("song.ym no/such/dir/out.pk");
  EXPECT_EQ(noDir.status, 1);
  EXPECT_EQ(noDir.out, "Failed to open no/such/dir/out.pk\n");

  // The input is read first: a missing input is reported even when the
  // output could not be opened either.
  const RunResult both = run("nothing.ym no/such/dir/out.pk");
  EXPECT_EQ(both.out, "Failed to open nothing.ym\n");
}

TEST_F(Cli, DamagedSongIsRejectedBeforeTheOutputIsTouched) {
  ByteVec cut(song.begin(), song.end() - 200);
  writeFile(dir / "cut.ym", cut);
  writeFile(dir / "old.pk", {1, 2, 3});
  const RunResult r = run("cut.ym old.pk");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Bad song cut.ym: register data needs 16 x 250 = 4000 bytes, 3804 left\n");
  EXPECT_EQ(readFile(dir / "old.pk"), (ByteVec{1, 2, 3}));

  const RunResult fresh = run("cut.ym new.pk");
  EXPECT_EQ(fresh.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "new.pk"));
}

TEST_F(Cli, ReadFailureIsReported) {
  const RunResult r = run(". out.pk");
  EXPECT_EQ(r.status, 1);
  // Windows opens no folder as a file.
  EXPECT_EQ(r.out, windowsPrograms() ? "Failed to open .\n" : "Failed to read .: Is a directory\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.pk"));
}

} // namespace
} // namespace vornal
