// Limits on memory: a stream of any length costs no more than its song, and
// running out of memory is one line and status 1, never an abort.
#include "song_builder.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace vornal {
namespace {

using namespace vornal::test;

// A song with one digidrum of `drumBytes` zero bytes, written sparsely.
void writeSparseSong(const std::string& path, std::uint32_t drumBytes) {
  SongPlan plan = exampleTune(50, 10);
  plan.digidrums.clear();
  const ByteVec tail = buildSong(plan); // header, strings, planes
  ByteVec head(tail.begin(), tail.begin() + 34);
  head[21] = 1; // one digidrum
  head.insert(head.end(), {std::uint8_t(drumBytes >> 24), std::uint8_t(drumBytes >> 16),
                           std::uint8_t(drumBytes >> 8), std::uint8_t(drumBytes)});
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, head.data(), head.size()), ssize_t(head.size()));
  ASSERT_EQ(::pwrite(fd, tail.data() + 34, tail.size() - 34, off_t(head.size() + drumBytes)),
            ssize_t(tail.size() - 34));
  ::close(fd);
}

struct LimitCase {
  const char* name;
  std::string command; // run in a folder holding song.ym and huge.ym
  std::string out;     // the one line expected; empty for none
  int status;          // exit status (124: still running when stopped)
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class Limits : public testing::TestWithParam<LimitCase> {};

TEST_P(Limits, MemoryStaysBoundedAndFailuresAreOneLine) {
#if VORNAL_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than these limits allow";
#endif
  const LimitCase& c = GetParam();
  TempDir dir;
  writeFile(dir / "song.ym", buildSong(exampleTune(250, 48)));
  writeSparseSong(dir / "huge.ym", 120u * 1000 * 1000);
  const auto before = listDir(dir.path.string());
  const RunResult r = runShell("cd " + q(dir.path) + " && " + c.command);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  if (c.status != 0) {
    EXPECT_EQ(listDir(dir.path.string()), before) << "something was left behind";
  }
}

const std::string kV = vornalCommand();

INSTANTIATE_TEST_SUITE_P(
    Runs, Limits,
    testing::Values(
        // 1 GiB down a pipe in 64 MiB of address space: the song is its
        // first 37 bytes, the rest is counted.
        LimitCase{"GibibyteStreamInSmallMemory",
                  "ulimit -v 65536; head -c 1073741824 /dev/zero | " + kV + " /dev/stdin z.pk",
                  "vornal: packing /dev/stdin.. Done. 1073741824 bytes -> 37 bytes\n", 0},
        // An endless stream is read like cat reads it, until stopped.
        LimitCase{"EndlessStreamUntilInterrupted",
                  "ulimit -v 65536; timeout -s INT 2 " + kV + " /dev/zero e.pk", "", 124},
        // The mapping fails and there is no memory to read 120 MB into.
        LimitCase{"SongLargerThanMemory", "ulimit -v 60000; " + kV + " huge.ym h.pk",
                  "Failed to read huge.ym: Cannot allocate memory\n", 1},
        LimitCase{"SongLargerThanMemoryFromAPipe",
                  "ulimit -v 60000; cat huge.ym | " + kV + " /dev/stdin h.pk",
                  "Failed to read /dev/stdin: Cannot allocate memory\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EdgePaths, EmptyOutputPathFailsBeforeAnythingIsRead) {
  TempDir dir;
  const RunResult r = runShell("cd " + q(dir.path) + " && " + vornalCommand() + " missing.ym ''");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Failed to open \n");
  EXPECT_EQ(listDir(dir.path.string()), std::vector<std::string>{});
}

TEST(EdgePaths, FileReportingSizeZeroIsReadToItsEnd) {
  // procfs reports size 0 for files with content; the song is judged on
  // what is there, not refused as changed.
  TempDir dir;
  const RunResult r =
      runShell("cd " + q(dir.path) + " && " + vornalCommand() + " /proc/self/status out.pk");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("Bad song /proc/self/status: ", 0), 0u) << r.out;
}

} // namespace
} // namespace vornal
