// Windows cases of the command-line suite, run against vornal.exe under
// Wine: devices, read-only and shared files, names, Ctrl+C, a mapped input
// cut short, and sizes past 32 bits.
#include "packer.h"
#include "song_builder.h"
#include "song_layout.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

namespace vornal {
namespace {

using namespace vornal::test;

ByteVec packedOf(const ByteVec& song) {
  return packSong(song, walkLayout(song).view);
}

// A song whose digidrums are holes in a sparse file, of the given lengths.
// Returns the small song the drums were put in front of, whose records the
// big one's must equal.
ByteVec writeSparseSong(const std::string& path, std::initializer_list<std::uint32_t> drums) {
  SongPlan plan = exampleTune(50, 10);
  plan.digidrums.clear();
  const ByteVec small = buildSong(plan);
  ByteVec head(small.begin(), small.begin() + 34);
  head[20] = 0;
  head[21] = std::uint8_t(drums.size());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
  for (std::uint32_t length : drums) {
    const char field[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
    out.write(field, 4);
    out.seekp(std::streamoff(length), std::ios::cur);
  }
  out.write(reinterpret_cast<const char*>(small.data() + 34), std::streamsize(small.size() - 34));
  if (!out) throw std::runtime_error("cannot write " + path);
  return small;
}

class WindowsCli : public testing::Test {
protected:
  void SetUp() override {
    if (!windowsPrograms()) GTEST_SKIP() << "the programs under test are not Windows programs";
    song = buildSong(exampleTune(250, 48));
    packed = packedOf(song);
    writeFile(dir / "song.ym", song);
  }
  // The command runs whole in the test folder, background jobs included.
  RunResult run(const std::string& command) {
    return runShell("cd " + q(dir.path) + " && { " + command + "; }");
  }
  std::string doneLine(const std::string& input) {
    return "vornal: packing " + input + ".. Done. " + std::to_string(song.size()) + " bytes -> " +
           std::to_string(packed.size()) + " bytes\n";
  }
  std::vector<std::string> files() { return listDir(dir.path.string()); }

  TempDir dir;
  ByteVec song, packed;
};

// NUL takes everything and stays a device; CON is the console, which a
// program started without one cannot open.
TEST_F(WindowsCli, NulAndConsoleAreWrittenInPlace) {
  const auto before = files();
  for (const char* nul : {"NUL", "nul"}) {
    const RunResult r = run(vornalCommand() + " song.ym " + nul);
    EXPECT_EQ(r.status, 0) << nul;
    EXPECT_EQ(r.out, doneLine("song.ym")) << nul;
    EXPECT_EQ(files(), before) << nul;
  }
  const RunResult noConsole = run(vornalCommand() + " song.ym CON");
  EXPECT_EQ(noConsole.status, 1);
  EXPECT_EQ(noConsole.out, "Failed to open CON\n");
  EXPECT_EQ(files(), before);
  if (runShell("command -v script").status != 0) GTEST_SKIP() << "needs script for a console";
  // On a terminal Wine gives the program a console: the song goes there,
  // the message to standard error (the same console).
  const RunResult console =
      run("script -qec " + q(vornalCommand() + " song.ym CON") + " /dev/null > console.log");
  EXPECT_EQ(console.status, 0);
  // The console draws with escape sequences, cursor moves for spaces.
  const ByteVec shown = readFile(dir / "console.log");
  const std::string text = std::regex_replace(std::string(shown.begin(), shown.end()),
                                              std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
  EXPECT_NE(text.find("Done." + std::to_string(song.size()) + "bytes->" +
                      std::to_string(packed.size()) + "bytes"),
            std::string::npos)
      << text;
  std::filesystem::remove(dir / "console.log");
  EXPECT_EQ(files(), before);
}

// A read-only file is not replaced, and one that another program holds
// open without sharing writes is not either: one line, the old file as it
// was, no temporary file left.
TEST_F(WindowsCli, ReadOnlyOrHeldTargetIsKept) {
  writeFile(dir / "old.pk", {1, 2, 3});
  std::filesystem::permissions(dir / "old.pk", std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
  const auto before = files();
  RunResult r = run(vornalCommand() + " song.ym old.pk");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Failed to open old.pk\n");
  EXPECT_EQ(readFile(dir / "old.pk"), (ByteVec{1, 2, 3}));
  EXPECT_EQ(files(), before);

  writeFile(dir / "held.pk", {4, 5, 6});
  const std::string holder = std::string(VORNAL_EMULATOR) + " " + q(VORNAL_HOLD_OPEN_BIN);
  // The holder runs until its time is up or it is stopped; vornal runs
  // once it has the file.
  // Status 9: the holder never had the file.
  r = run(holder +
          " held.pk 60 > hold.log & h=$!; "
          "for i in $(seq 300); do grep -q held hold.log && break; sleep 0.1; done; " +
          vornalCommand() + " song.ym held.pk; s=$?; grep -q held hold.log || s=9; " +
          "kill $h; wait $h; exit $s");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Failed to open held.pk\n");
  EXPECT_EQ(readFile(dir / "held.pk"), (ByteVec{4, 5, 6}));
  std::filesystem::remove(dir / "hold.log");
  auto expected = before;
  expected.insert(std::lower_bound(expected.begin(), expected.end(), "held.pk"), "held.pk");
  EXPECT_EQ(files(), expected);

  // Once the holder is gone the same run replaces the file.
  r = run(vornalCommand() + " song.ym held.pk");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(dir / "held.pk"), packed);
}

struct NameCase {
  const char* name;
  std::string input, output; // as given on the command line; DIR is the test folder
  std::string made;          // where the output lands, under the test folder
  bool backslashes;          // every '/' of the paths given becomes '\'
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowsNames : public WindowsCli, public testing::WithParamInterface<NameCase> {};

// Names in any script, drive letters with either separator, paths past
// the old 260-character limit: each packs like a plain name, and lists.
TEST_P(WindowsNames, PackLikeAPlainName) {
  const NameCase& c = GetParam();
  std::string input = c.input, output = c.output;
  for (std::string* p : {&input, &output}) {
    const std::size_t at = p->find("DIR");
    if (at != std::string::npos) p->replace(at, 3, dir.path.string());
    if (c.backslashes) std::replace(p->begin(), p->end(), '/', '\\');
  }
  const std::filesystem::path made = dir.path / std::filesystem::u8path(c.made);
  std::filesystem::create_directories(made.parent_path());
  const std::filesystem::path in = dir.path / std::filesystem::u8path(c.made).parent_path() /
                                   std::filesystem::u8path("s\xC3\xB5ng.ym");
  writeFile(in.string(), song);
  const RunResult r = run(vornalCommand() + " " + q(input) + " " + q(output));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, doneLine(input));
  EXPECT_EQ(readFile(made.string()), packed);
  for (const std::string& name : listDir(made.parent_path().string()))
    EXPECT_NE(name.rfind(".vornal-", 0), 0u) << "a temporary file was left";
  // vornal-frames reads it by the same name.
  const RunResult frames = run(framesCommand() + " " + q(output) + " 0 1");
  EXPECT_EQ(frames.status, 0) << frames.out;
  EXPECT_EQ(frames.out.rfind("    0 FFFF ", 0), 0u) << frames.out;
}

const std::string kLong = [] {
  std::string deep;
  for (int i = 0; i < 6; ++i)
    deep += std::string(48, char('a' + i)) + "/";
  return deep;
}();

INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsNames,
    testing::Values(NameCase{"NonAscii", "s\xC3\xB5ng.ym",
                             "\xC5\x8Dut-\xD0\xBF\xD0\xB0\xD0\xBA-\xE6\x97\xA5.pk",
                             "\xC5\x8Dut-\xD0\xBF\xD0\xB0\xD0\xBA-\xE6\x97\xA5.pk", false},
                    // Wine maps the Unix root to drive Z:.
                    NameCase{"DriveLetterBackslashes", "Z:DIR/sub/s\xC3\xB5ng.ym",
                             "Z:DIR/sub/out.pk", "sub/out.pk", true},
                    NameCase{"DriveLetterMixed", "Z:DIR/sub\\s\xC3\xB5ng.ym", "Z:DIR\\sub/out.pk",
                             "sub/out.pk", false},
                    NameCase{"LongPath", kLong + "s\xC3\xB5ng.ym", "DIR/" + kLong + "out.pk",
                             kLong + "out.pk", false},
                    NameCase{"LongPathWithDrive", "Z:DIR/" + kLong + "s\xC3\xB5ng.ym",
                             "Z:DIR/" + kLong + "out.pk", kLong + "out.pk", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsCli, OutputReplacedTwiceInARow) {
  SongPlan otherPlan = exampleTune(120, 7);
  const ByteVec other = buildSong(otherPlan);
  writeFile(dir / "other.ym", other);
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, bytes] :
         {std::pair<std::string, ByteVec>{"song.ym", packed}, {"other.ym", packedOf(other)}}) {
      const RunResult r = run(vornalCommand() + " " + name + " out.pk");
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(readFile(dir / "out.pk"), bytes) << name << " round " << round;
      EXPECT_EQ(files(), (std::vector<std::string>{"other.ym", "out.pk", "song.ym"}));
    }
  }
}

// Standard output opened by the shell on the song itself: the identity of
// the two handles (volume and file index; Windows has no inode numbers)
// tells vornal to read the song whole before writing over it.
TEST_F(WindowsCli, StandardOutputOntoTheSongBeingReadPacksTheOriginal) {
  SongPlan plan = exampleTune(65535, 1000);
  plan.digidrums.clear();
  const ByteVec big = buildSong(plan);
  writeFile(dir / "big.ym", big);
  const RunResult r = run(vornalCommand() + " big.ym /dev/stdout 1<> big.ym");
  ASSERT_EQ(r.status, 0) << r.err;
  const ByteVec expected = packedOf(big), now = readFile(dir / "big.ym");
  ASSERT_EQ(now.size(), big.size()) << "the handle was not truncated, so the tail remains";
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), now.begin()));
}

// Ctrl+C while the temporary file is written (Wine delivers SIGINT to the
// program's console handler as Ctrl+C), and a mapped input cut short by
// another program: the temporary file goes, the old song stays.
TEST_F(WindowsCli, InterruptionAndShrinkingLeaveTheOldSong) {
  // 1.5 GB of digidrum: the prefix takes seconds to copy, long enough to
  // act while the temporary file is there.
  writeSparseSong(dir / "big.ym", {1500u * 1000 * 1000});
  writeFile(dir / "old.pk", {7, 7, 7});
  const auto before = files();
  const std::string waitForTemp =
      "for i in $(seq 600); do ls -a | grep -q '^\\.vornal-' && break; sleep 0.02; done; ";
  // The program deletes its temporary file while it still holds it open,
  // so the name goes when the handle closes as the process ends. Wine's
  // server closes a dead process's handles a moment after the process is
  // seen to end: give the name up to 2 s to go, keeping the status.
  const std::string waitGone = "s=$?; for i in $(seq 100); do ls -a | grep -q '^\\.vornal-' || "
                               "break; sleep 0.02; done; exit $s";
  RunResult r = run(vornalCommand() + " big.ym old.pk & p=$!; " + waitForTemp +
                    "kill -INT $p; wait $p; " + waitGone);
  // 0xC000013A, the status of a program ended by Ctrl+C, seen as its low byte.
  EXPECT_EQ(r.status, 0x3A) << r.out;
  EXPECT_EQ(files(), before);
  EXPECT_EQ(readFile(dir / "old.pk"), (ByteVec{7, 7, 7}));

  r = run(vornalCommand() + " big.ym old.pk & p=$!; " + waitForTemp +
          "truncate -s 100 big.ym; wait $p; " + waitGone);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Failed to read big.ym: the file shrank while being read\n");
  EXPECT_EQ(files(), before);
  EXPECT_EQ(readFile(dir / "old.pk"), (ByteVec{7, 7, 7}));
}

// Past 4 GiB the sizes and the loop offset come out as on Linux: two
// digidrums of 2.25 GiB, packed down a pipe whose end is compared.
TEST_F(WindowsCli, SongOverFourGibibytesPacksExactly) {
  const std::uint32_t drum = 0x90000000u;
  const ByteVec small = writeSparseSong(dir / "huge.ym", {drum, drum});
  const ByteVec packedSmall = packedOf(small);
  const std::size_t records = packedSmall.size() - walkLayout(small).view.ymRegStream;
  const std::uint64_t inSize = 34 + 2 * (4 + std::uint64_t(drum)) + (small.size() - 34);
  // The register data and the song's closing "End!" give way to the records.
  const std::uint64_t outSize = inSize - 16 * 50 - 4 + records;
  const RunResult r = run(vornalCommand() + " huge.ym /dev/stdout | tail -c " +
                          std::to_string(records) + " > tail.pk");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "vornal: packing huge.ym.. Done. " + std::to_string(inSize) + " bytes -> " +
                       std::to_string(outSize) + " bytes\n");
  EXPECT_EQ(readFile(dir / "tail.pk"),
            ByteVec(packedSmall.end() - std::ptrdiff_t(records), packedSmall.end()));
}

} // namespace
} // namespace vornal
