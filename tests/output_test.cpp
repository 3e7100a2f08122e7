// What a run leaves behind: the complete packed song, or every file as it
// was. Regular files are replaced through a temporary file; devices, FIFOs
// and inherited descriptors are written in place.
#include "packer.h"
#include "safe_output.h"
#include "song_builder.h"
#include "song_layout.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace vornal {
namespace {

using namespace vornal::test;

ByteVec packedOf(const ByteVec& song) {
  const LayoutResult layout = walkLayout(song);
  EXPECT_TRUE(layout.ok) << layout.error;
  return packSong(song, layout.view);
}

class Output : public testing::Test {
protected:
  void SetUp() override {
    small = buildSong(exampleTune(250, 48));
    // Half a megabyte of records behind a short prefix: the progress text is
    // out before the writes that fail, and a pipe fills up.
    SongPlan bigPlan = exampleTune(65535, 1000);
    bigPlan.digidrums.clear();
    big = buildSong(bigPlan);
    // Two megabytes of digidrums: a prefix copied file to file.
    SongPlan drumPlan = exampleTune(500, 20);
    drumPlan.digidrums.assign(2, ByteVec(1 << 20, 0x33));
    drums = buildSong(drumPlan);
    writeFile(dir / "small.ym", small);
    writeFile(dir / "big.ym", big);
    writeFile(dir / "drums.ym", drums);
  }
  RunResult run(const std::string& command) {
    return runShell("cd " + q(dir.path) + " && " + command);
  }
  std::string vornal() const { return vornalCommand(); }
  std::string doneLine(const std::string& input, const ByteVec& song) {
    return "vornal: packing " + input + ".. Done. " + std::to_string(song.size()) + " bytes -> " +
           std::to_string(packedOf(song).size()) + " bytes\n";
  }
  std::vector<std::string> files() { return listDir(dir.path.string()); }

  TempDir dir;
  ByteVec small, big, drums;
};

struct FailureCase {
  const char* name;
  std::string command; // run in the test folder; songs are small.ym and big.ym
  std::string out;     // the one line expected
  int status;
  int signal;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class OutputFailure : public Output, public testing::WithParamInterface<FailureCase> {};

TEST_P(OutputFailure, LeavesEveryFileAsItWas) {
  const FailureCase& c = GetParam();
  const auto before = files();
  const RunResult r = run(c.command);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.signal, c.signal);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(files(), before) << "a file was left behind or removed";
  EXPECT_EQ(readFile(dir / "small.ym"), small);
  EXPECT_EQ(readFile(dir / "big.ym"), big);
  EXPECT_EQ(readFile(dir / "drums.ym"), drums);
}

std::string bin() {
  return vornalCommand();
}

std::vector<FailureCase> failureCases() {
  std::vector<FailureCase> cases = {
      FailureCase{"OutputIsADirectory", bin() + " small.ym .", "Failed to open .\n", 1, 0},
      FailureCase{"NoSuchDescriptor", bin() + " small.ym /dev/fd/9", "Failed to open /dev/fd/9\n",
                  1, 0}};
  // A full device and a file-size limit exist on POSIX systems only.
  if (windowsPrograms()) return cases;
  cases.insert(
      cases.end(),
      {FailureCase{
           "DevFullSmall", bin() + " small.ym /dev/full",
           "vornal: packing small.ym.. Failed to write /dev/full: No space left on device\n", 1, 0},
       FailureCase{"DevFullLarge", bin() + " big.ym /dev/full",
                   "vornal: packing big.ym.. Failed to write /dev/full: No space left on device\n",
                   1, 0},
       // A prefix too long to stage fails before the progress text.
       FailureCase{"DevFullLongPrefix", bin() + " drums.ym /dev/full",
                   "Failed to write /dev/full: No space left on device\n", 1, 0},
       FailureCase{"FileSizeLimitInLongPrefix", "ulimit -f 64; " + bin() + " drums.ym drums.ym",
                   "Failed to write drums.ym: File too large\n", 1, 0},
       // dash counts the limit in 512-byte blocks: 32 KiB, far below the output.
       FailureCase{"FileSizeLimitInPlace", "ulimit -f 64; " + bin() + " big.ym big.ym",
                   "vornal: packing big.ym.. Failed to write big.ym: File too large\n", 1, 0},
       FailureCase{"FileSizeLimitInPlaceXfszIgnored",
                   "trap '' XFSZ; ulimit -f 64; " + bin() + " big.ym big.ym",
                   "vornal: packing big.ym.. Failed to write big.ym: File too large\n", 1, 0},
       FailureCase{"FileSizeLimitNewFile", "ulimit -f 64; " + bin() + " big.ym new.pk",
                   "vornal: packing big.ym.. Failed to write new.pk: File too large\n", 1, 0}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, OutputFailure, testing::ValuesIn(failureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Unix modes and links, which POSIX programs have: Windows programs see
// only the read-only attribute, which the Windows cases test, and Wine
// shows them a Unix link as a plain file.
#if !VORNAL_WINDOWS_PROGRAMS

TEST_F(Output, UnwritableDirectoryLeavesNothingBehind) {
  std::filesystem::create_directory(dir / "ro");
  ::chmod(dir.path.c_str(), 0755);
  ::chmod((dir / "ro").c_str(), 0555);
  // As root the directory would be writable all the same.
  const std::string asUser =
      ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const RunResult r = run(asUser + vornal() + " small.ym ro/out.pk");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Failed to open ro/out.pk\n");
  EXPECT_TRUE(listDir(dir / "ro").empty());
}

struct ModeCase {
  const char* name;
  int existing; // mode of the file replaced, or -1 for a new file
  int umask;
  int expected;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.name;
}

class OutputMode : public Output, public testing::WithParamInterface<ModeCase> {};

TEST_P(OutputMode, ReplacedFilesKeepTheirModeNewFilesFollowTheUmask) {
  const ModeCase& c = GetParam();
  if (c.existing >= 0) {
    writeFile(dir / "out.pk", {1, 2, 3});
    ::chmod((dir / "out.pk").c_str(), mode_t(c.existing));
  }
  char mask[8];
  std::snprintf(mask, sizeof mask, "%03o", unsigned(c.umask));
  const RunResult r = run(std::string("umask ") + mask + "; " + vornal() + " small.ym out.pk");
  if (c.existing >= 0 && !(c.existing & 0200) && ::geteuid() != 0) {
    // Only root may replace a read-only file; anyone else is refused, as
    // an open for writing would be, and the file stays as it was.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Failed to open out.pk\n");
    EXPECT_EQ(readFile(dir / "out.pk"), (ByteVec{1, 2, 3}));
    return;
  }
  ASSERT_EQ(r.status, 0) << r.out;
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out.pk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode_t(c.expected));
  EXPECT_EQ(readFile(dir / "out.pk"), packedOf(small));
}

INSTANTIATE_TEST_SUITE_P(Files, OutputMode,
                         testing::Values(ModeCase{"Replace0644", 0644, 022, 0644},
                                         ModeCase{"Replace0400", 0400, 022, 0400},
                                         ModeCase{"Replace0664", 0664, 022, 0664},
                                         ModeCase{"NewUmask022", -1, 022, 0644},
                                         ModeCase{"NewUmask077", -1, 077, 0600}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Output, SymlinkedOutputReplacesTheTargetAndKeepsTheLink) {
  std::filesystem::create_directory(dir / "store");
  writeFile(dir / "store/target.pk", {9, 9});
  std::filesystem::create_symlink("store/target.pk", dir / "link.pk");
  const RunResult r = run(vornal() + " small.ym link.pk");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.pk"));
  EXPECT_EQ(std::filesystem::read_symlink(dir / "link.pk"), "store/target.pk");
  EXPECT_EQ(readFile(dir / "store/target.pk"), packedOf(small));
  EXPECT_EQ(listDir(dir / "store"), std::vector<std::string>{"target.pk"});
}
#endif

TEST_F(Output, HardLinkedOutputIsReplacedAndTheOtherLinkKeepsTheOldSong) {
  writeFile(dir / "out.pk", {1, 2, 3});
  std::filesystem::create_hard_link(dir / "out.pk", dir / "other.pk");
  const RunResult r = run(vornal() + " small.ym out.pk");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(dir / "out.pk"), packedOf(small));
  EXPECT_EQ(readFile(dir / "other.pk"), (ByteVec{1, 2, 3}));
}

struct DirectCase {
  const char* name;
  std::string command; // writes the packed song into got.pk somehow
  bool messagesOnErr;  // the output is our own stdout
  ByteVec before;      // what got.pk holds before the packed song
};

void PrintTo(const DirectCase& c, std::ostream* os) {
  *os << c.name;
}

class DirectOutput : public Output, public testing::WithParamInterface<DirectCase> {};

TEST_P(DirectOutput, CarriesTheSameBytesAsAFile) {
  const DirectCase& c = GetParam();
  const RunResult r = run(c.command);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(c.messagesOnErr ? r.err : r.out, doneLine("small.ym", small));
  EXPECT_EQ(c.messagesOnErr ? r.out : r.err, "");
  ByteVec expected = c.before;
  const ByteVec packed = packedOf(small);
  expected.insert(expected.end(), packed.begin(), packed.end());
  EXPECT_EQ(readFile(dir / "got.pk"), expected);
  EXPECT_EQ(files(), (std::vector<std::string>{"big.ym", "drums.ym", "got.pk", "small.ym"}));
}

std::vector<DirectCase> directCases() {
  std::vector<DirectCase> cases = {
      DirectCase{"StdoutIntoPipe", bin() + " small.ym /dev/stdout | cat > got.pk", true, {}},
      // The shell's descriptor is written as it stands: appended, not truncated or renamed over.
      DirectCase{"StdoutAppendingToFile",
                 "printf AB > got.pk && " + bin() + " small.ym /dev/stdout >> got.pk",
                 true,
                 {'A', 'B'}}};
  // Windows has no FIFOs, and passes a program standard input, output and
  // error only.
  if (windowsPrograms()) return cases;
  cases.push_back(DirectCase{"Fifo",
                             "mkfifo f && { cat f > got.pk & } && " + bin() +
                                 " small.ym f; s=$?; wait; rm f; exit $s",
                             false,
                             {}});
  cases.push_back(
      DirectCase{"FdThree", "exec 3> got.pk && " + bin() + " small.ym /dev/fd/3", false, {}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Outputs, DirectOutput, testing::ValuesIn(directCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// /dev/null and descriptors beyond the standard three: POSIX programs only
// (Windows has NUL instead, which the Windows cases test).
#if !VORNAL_WINDOWS_PROGRAMS
TEST_F(Output, DevNullReceivesEverything) {
  // /dev/null stays a device: not renamed over, not chmodded.
  struct stat before {};
  ASSERT_EQ(::stat("/dev/null", &before), 0);
  const RunResult r = run(vornal() + " big.ym /dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, doneLine("big.ym", big));
  struct stat after {};
  ASSERT_EQ(::stat("/dev/null", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_mode, before.st_mode);
}
#endif

TEST_F(Output, ReaderThatGoesAwayEndsWithStatus1) {
  const RunResult r = run("{ " + vornal() +
                          " big.ym /dev/stdout; echo \"status=$?\" >&2; } | head -c 1 >/dev/null");
  // The reason is the system's own text.
  EXPECT_NE(r.err.find(windowsPrograms() ? "Failed to write /dev/stdout: "
                                         : "Failed to write /dev/stdout: Broken pipe\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("status=1\n"), std::string::npos) << r.err;
}

TEST_F(Output, LongPrefixArrivesIntactEverywhere) {
  const ByteVec packed = packedOf(drums);
  for (const std::string& command :
       {vornal() + " drums.ym got.pk",
        "cp drums.ym copy.ym && " + vornal() + " copy.ym copy.ym && mv copy.ym got.pk",
        vornal() + " drums.ym /dev/stdout | cat > got.pk"}) {
    const RunResult r = run(command);
    ASSERT_EQ(r.status, 0) << command << r.out << r.err;
    EXPECT_EQ(readFile(dir / "got.pk"), packed) << command;
  }
}

#if !VORNAL_WINDOWS_PROGRAMS
// A descriptor opened for reading and writing on the song itself: the
// packed song overwrites the song from the front while it is still read.
TEST_F(Output, WritingIntoTheSongBeingReadPacksTheOriginal) {
  const RunResult r = run("exec 3<>big.ym && " + vornal() + " big.ym /dev/fd/3");
  ASSERT_EQ(r.status, 0) << r.out;
  const ByteVec packed = packedOf(big);
  const ByteVec now = readFile(dir / "big.ym");
  ASSERT_EQ(now.size(), big.size()) << "the descriptor was not truncated, so the tail remains";
  EXPECT_TRUE(std::equal(packed.begin(), packed.end(), now.begin()));
}
#endif

TEST_F(Output, InputFromAPipeIsReadToItsEnd) {
  const RunResult r = run("cat small.ym | " + vornal() + " /dev/stdin got.pk");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, doneLine("/dev/stdin", small));
  EXPECT_EQ(readFile(dir / "got.pk"), packedOf(small));
}

// Traced with strace: POSIX programs only.
#if !VORNAL_WINDOWS_PROGRAMS
// A signal that arrives while the temporary file is being written removes
// it; the song being replaced stays as it was. SIGBUS stands for a mapped
// input cut short by another process: it ends the run with a message.
TEST_F(Output, SignalDuringWriteRemovesTheTemporaryFile) {
  if (emulated()) GTEST_SKIP() << "strace would trace the emulator";
  if (runShell("command -v strace").status != 0) GTEST_SKIP() << "needs strace to time the signal";
  for (const char* sig : {"SIGINT", "SIGTERM", "SIGHUP", "SIGBUS"}) {
    const auto before = files();
    // The signal lands on the second write, with the temporary file open.
    const RunResult r =
        run(std::string("strace -o /dev/null -e trace=write -e inject=write:signal=") + sig +
            ":when=2 " + vornal() + " big.ym big.ym");
    if (std::string(sig) == "SIGBUS") {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(
          r.out,
          "vornal: packing big.ym.. Failed to read big.ym: the file shrank while being read\n");
    } else {
      EXPECT_NE(r.signal, 0) << sig << " did not end the run: " << r.out;
    }
    EXPECT_EQ(files(), before) << sig;
    EXPECT_EQ(readFile(dir / "big.ym"), big) << sig;
  }
}

// The leak checker of sanitizer builds cannot run under strace, and would
// fail the run at its end.
const std::string kUntracedLeaks = "ASAN_OPTIONS=detect_leaks=0 ";

// After replacing a file, the rename is flushed with the directory; a new
// file is not flushed at all.
TEST_F(Output, ReplacingFlushesTheFileThenTheDirectory) {
  if (emulated()) GTEST_SKIP() << "strace would trace the emulator";
  if (runShell("command -v strace").status != 0) GTEST_SKIP() << "needs strace";
  writeFile(dir / "old.pk", ByteVec(10, 1));
  const RunResult r = run(kUntracedLeaks + "strace -qq -o trace.log -e trace=rename,fsync,openat " +
                          vornal() + " small.ym old.pk && cat trace.log");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::size_t fsyncFile = r.out.find("fsync(");
  const std::size_t rename = r.out.find("rename(");
  const std::size_t openDir = r.out.find("openat(AT_FDCWD, \".\"", rename);
  ASSERT_NE(fsyncFile, std::string::npos) << r.out;
  ASSERT_NE(rename, std::string::npos) << r.out;
  ASSERT_NE(openDir, std::string::npos) << r.out;
  EXPECT_LT(fsyncFile, rename);
  EXPECT_NE(r.out.find("fsync(", openDir), std::string::npos) << r.out;

  const RunResult fresh = run(kUntracedLeaks + "strace -qq -o new.log -e trace=fsync " + vornal() +
                              " small.ym new.pk && cat new.log");
  ASSERT_EQ(fresh.status, 0);
  EXPECT_EQ(fresh.out.find("fsync("), std::string::npos) << fresh.out;
}

// The input is closed and unmapped before the rename: Windows refuses to
// replace a file that is open or mapped, as in `vornal song.ym song.ym`.
TEST_F(Output, InputIsReleasedBeforeTheRename) {
  if (emulated()) GTEST_SKIP() << "strace would trace the emulator";
  if (runShell("command -v strace").status != 0) GTEST_SKIP() << "needs strace";
  const RunResult r =
      run(kUntracedLeaks + "strace -qq -o trace.log -e trace=openat,close,munmap,rename " +
          vornal() + " small.ym small.ym && cat trace.log");
  ASSERT_EQ(r.status, 0) << r.out;
  // The descriptor the song was opened on.
  const std::size_t open = r.out.find("openat(AT_FDCWD, \"small.ym\", O_RDONLY");
  ASSERT_NE(open, std::string::npos) << r.out;
  const std::size_t eq = r.out.find("= ", open);
  const std::string fd = r.out.substr(eq + 2, r.out.find('\n', eq) - eq - 2);
  const std::size_t close = r.out.find("close(" + fd + ")", open);
  const std::size_t rename = r.out.find("rename(", open);
  ASSERT_NE(close, std::string::npos) << r.out;
  ASSERT_NE(rename, std::string::npos) << r.out;
  EXPECT_LT(close, rename) << r.out;
  EXPECT_LT(r.out.find("munmap(", open), rename) << r.out;
  EXPECT_EQ(readFile(dir / "small.ym"), packedOf(small));
}
#endif

struct PathCase {
  std::string path;
  PathStyle style;
  std::string folder;
};

TEST(DirectoryPrefix, KeepsTheTemporaryFileBesideTheOutput) {
  const PathCase cases[] = {
      {"x.pk", PathStyle::Posix, ""},
      {"songs/x.pk", PathStyle::Posix, "songs/"},
      {"/x.pk", PathStyle::Posix, "/"},
      {"/a/b/x.pk", PathStyle::Posix, "/a/b/"},
      // On POSIX systems a backslash is part of a name.
      {"C:\\songs\\x.pk", PathStyle::Posix, ""},
      {"C:\\songs\\x.pk", PathStyle::Windows, "C:\\songs\\"},
      {"C:/songs/x.pk", PathStyle::Windows, "C:/songs/"},
      {"C:\\songs/sub\\x.pk", PathStyle::Windows, "C:\\songs/sub\\"},
      {"C:x.pk", PathStyle::Windows, "C:"},
      {"\\\\server\\share\\x.pk", PathStyle::Windows, "\\\\server\\share\\"},
      {"x.pk", PathStyle::Windows, ""},
  };
  for (const PathCase& c : cases)
    EXPECT_EQ(directoryPrefix(c.path, c.style), c.folder) << c.path;
}

} // namespace
} // namespace vornal
