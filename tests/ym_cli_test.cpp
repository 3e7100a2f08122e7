// vornal-ym as a user runs it: options, the one line it prints, exit
// statuses and the files it leaves.
#include "convert.h"
#include "song_builder.h"
#include "song_layout.h"
#include "test_util.h"

#include <gtest/gtest.h>

namespace vornal {
namespace {

using namespace vornal::test;

const char* const kUsage = "Usage: vornal-ym [--clock HZ | --machine NAME] [--source-clock HZ] "
                           "[--rate HZ] [--chip 1|2] [--exact] [--strip] INPUT OUTPUT\n";

class YmCli : public testing::Test {
protected:
  void SetUp() override {
    // A YM3! song: the example tune's first 14 register planes.
    const ByteVec full = buildSong(exampleTune(300, 0));
    const RegView view = walkLayout(full).view;
    song = {'Y', 'M', '3', '!'};
    song.insert(song.end(), full.begin() + std::ptrdiff_t(view.ymRegStream),
                full.begin() + std::ptrdiff_t(view.ymRegStream + 14 * view.numFrames));
    writeFile(dir / "song.ym", song);
  }
  RunResult run(const std::string& args) {
    return runShell("cd " + q(dir.path) + " && " + ymCommand() + " " + args);
  }
  ByteVec converted(const ConvertOptions& options) {
    ByteVec out;
    ConvertReport report;
    EXPECT_TRUE(convertSong(Bytes(song.data(), song.size()), options, out, report).ok);
    return out;
  }

  TempDir dir;
  ByteVec song;
};

TEST_F(YmCli, ConvertsAndSaysWhatItDid) {
  VORNAL_SKIP_WITHOUT_SHELL();
  ConvertOptions options;
  options.clock = 1773400;
  const ByteVec want = converted(options);
  ConvertReport report;
  ByteVec ignored;
  convertSong(Bytes(song.data(), song.size()), options, ignored, report);
  char cents[32];
  std::snprintf(cents, sizeof cents, "%.2f", report.worstCents);

  const RunResult r = run("--machine zx128 song.ym out.ym");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "vornal-ym: song.ym (YM3!, 300 frames) -> out.ym (YM5!, 300 frames at 50 Hz, "
                   "clock 1773400 Hz); retuned from 2000000 Hz, worst pitch error " +
                       std::string(cents) + " cents; " + std::to_string(report.restartsKept) +
                       " envelope restarts kept\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(dir / "out.ym"), want);
  // The same through the clock itself, options after the paths.
  EXPECT_EQ(run("song.ym out2.ym --clock 1773400").status, 0);
  EXPECT_EQ(readFile(dir / "out2.ym"), want);
  // And in place.
  EXPECT_EQ(run("--machine zx128 song.ym song.ym").status, 0);
  EXPECT_EQ(readFile(dir / "song.ym"), want);
  EXPECT_EQ(listDir(dir.path.string()), (std::vector<std::string>{"out.ym", "out2.ym", "song.ym"}));
}

// Windows has no /dev/stdout.
#if !VORNAL_WINDOWS_PROGRAMS
TEST_F(YmCli, ToStandardOutputTheMessageGoesToStandardError) {
  VORNAL_SKIP_WITHOUT_SHELL();
  ConvertOptions options;
  options.exact = true;
  const RunResult r = run("--exact song.ym /dev/stdout");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ByteVec(r.out.begin(), r.out.end()), converted(options));
  EXPECT_NE(r.err.find("envelope writes left as they are"), std::string::npos) << r.err;
}

#endif

TEST_F(YmCli, HelpAndVersionGoToStandardOutputWithStatusZero) {
  VORNAL_SKIP_WITHOUT_SHELL();
  struct Case {
    const char* args;
    std::string starts; // what standard output starts with
  };
  const Case cases[] = {
      {"--help", kUsage},
      {"--machine st --help song.ym out.ym", kUsage},
      {"--version", "vornal-ym " VORNAL_VERSION "\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.args;
    EXPECT_EQ(r.out.substr(0, c.starts.size()), c.starts) << c.args;
    EXPECT_EQ(r.err, "") << c.args;
    EXPECT_EQ(listDir(dir.path.string()), std::vector<std::string>{"song.ym"}) << c.args;
  }
  // --help lists every option the usage line names.
  const std::string help = run("--help").out;
  for (const char* option : {"--machine", "--clock", "--source-clock", "--rate", "--chip",
                             "--exact", "--strip", "--version", "--"})
    EXPECT_NE(help.find(std::string("  ") + option + " "), std::string::npos) << option;
  // After "--" it is a path like any other.
  const RunResult path = run("-- --help out.ym");
  EXPECT_EQ(path.status, 1);
  EXPECT_EQ(path.out, "Failed to open --help\n");
}

TEST_F(YmCli, BadCommandLinesSayWhyAndTouchNothing) {
  VORNAL_SKIP_WITHOUT_SHELL();
  struct Case {
    const char* args;
    std::string out;
  };
  const Case cases[] = {
      {"", kUsage},
      {"song.ym", kUsage},
      {"song.ym a.ym b.ym", kUsage},
      {"--strip song.ym", kUsage},
      {"--loud song.ym out.ym", "vornal-ym: unknown option --loud\n"},
      {"song.ym out.ym --rate", "vornal-ym: --rate needs a value\n"},
      {"--clock 2000000 --machine st song.ym out.ym",
       "vornal-ym: give --clock or --machine, not both\n"},
      {"--machine c64 song.ym out.ym",
       "vornal-ym: --machine takes st, msx, zx128 or cpc, not c64\n"},
      {"--chip 3 song.ym out.ym", "vornal-ym: --chip takes 1 or 2, not 3\n"},
      {"--rate 0 song.ym out.ym",
       "vornal-ym: --rate takes a whole number of Hz from 1 to 65535, not 0\n"},
      {"--rate 65536 song.ym out.ym",
       "vornal-ym: --rate takes a whole number of Hz from 1 to 65535, not 65536\n"},
      {"--clock 1e6 song.ym out.ym",
       "vornal-ym: --clock takes a whole number of Hz from 1 to 4294967295, not 1e6\n"},
      {"--rate 50 --rate 60 song.ym out.ym", "vornal-ym: --rate given twice\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(listDir(dir.path.string()), std::vector<std::string>{"song.ym"}) << c.args;
  }
}

TEST_F(YmCli, SongsItCannotConvertLeaveTheOutputAsItWas) {
  VORNAL_SKIP_WITHOUT_SHELL();
  const ByteVec old(64, 0x42);
  writeFile(dir / "old.ym", old);
  ByteVec mix = {'M', 'I', 'X', '1'};
  mix.resize(100, 0);
  writeFile(dir / "mix.ym", mix);
  ByteVec cut = song;
  cut.pop_back();
  writeFile(dir / "cut.ym", cut);
  struct Case {
    const char* args;
    std::string out;
  };
  const Case cases[] = {
      {"--chip 2 song.ym old.ym",
       "Cannot convert song.ym: --chip applies to VGM songs; this is a YM3! song\n"},
      {"--source-clock 1000000 old.ym old.ym", ""}, // unknown form: checked below
      {"mix.ym old.ym", "Bad song mix.ym: a MIX1 song holds samples or tracker patterns, not "
                        "register data, so it cannot be converted\n"},
      {"cut.ym old.ym", "Bad song cut.ym: register data of 4199 bytes is not a whole number of "
                        "14-register frames (13 bytes left over)\n"},
      {"missing.ym old.ym", "Failed to open missing.ym\n"},
      {"song.ym no/such/folder/x.ym", "Failed to open no/such/folder/x.ym\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.args;
    } else {
      EXPECT_EQ(r.out.rfind("Bad song old.ym: not a song vornal-ym knows", 0), 0u) << r.out;
    }
    EXPECT_EQ(readFile(dir / "old.ym"), old) << c.args;
    EXPECT_EQ(listDir(dir.path.string()),
              (std::vector<std::string>{"cut.ym", "mix.ym", "old.ym", "song.ym"}))
        << c.args;
  }
}

} // namespace
} // namespace vornal
