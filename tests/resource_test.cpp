// Limits on memory: a stream of any length costs no more than its song, and
// running out of memory is one line and status 1, never an abort.
#include "packer.h"
#include "song_builder.h"
#include "song_layout.h"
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
  std::string command; // run in a folder holding song.ym, huge.ym and cut.ym
  std::string out;     // the one line expected; empty for none
  int status;          // exit status (124: still running when stopped)
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

// Address-space limits on the program: POSIX programs run natively only.
#if !VORNAL_WINDOWS_PROGRAMS
class Limits : public testing::TestWithParam<LimitCase> {};

TEST_P(Limits, MemoryStaysBoundedAndFailuresAreOneLine) {
#if VORNAL_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than these limits allow";
#endif
  if (emulated())
    GTEST_SKIP() << "the emulator reserves more address space than these limits allow";
  const LimitCase& c = GetParam();
  TempDir dir;
  writeFile(dir / "song.ym", buildSong(exampleTune(250, 48)));
  writeSparseSong(dir / "huge.ym", 120u * 1000 * 1000);
  writeSparseSong(dir / "cut.ym", 120u * 1000 * 1000);
  ASSERT_EQ(::truncate((dir / "cut.ym").c_str(), 60 * 1000 * 1000), 0);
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
        // The mapping fails: the song is read without its digidrum, which
        // is copied from the file, and comes out as from a mapped run.
        LimitCase{"SongLargerThanMemory",
                  "(ulimit -v 60000; " + kV + " huge.ym h.pk) && " + kV +
                      " huge.ym ref.pk >/dev/null && cmp h.pk ref.pk",
                  "vornal: packing huge.ym.. Done. 120000892 bytes -> 120000415 bytes\n", 0},
        LimitCase{"DamagedSongLargerThanMemory", "ulimit -v 60000; " + kV + " cut.ym c.pk",
                  "Bad song cut.ym: digidrum 1 of 1 needs 120000000 bytes, 59999962 left\n", 1},
        // A pipe must be held whole, and there is no memory for that.
        LimitCase{"SongLargerThanMemoryFromAPipe",
                  "ulimit -v 60000; cat huge.ym | " + kV + " /dev/stdin h.pk",
                  "Failed to read /dev/stdin: Cannot allocate memory\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

// Reads `length` bytes at `offset` of a file, whatever its size.
ByteVec readAt(const std::string& path, std::uint64_t offset, std::size_t length) {
  ByteVec bytes(length);
  const int fd = ::open(path.c_str(), O_RDONLY);
  const ssize_t n = fd < 0 ? -1 : ::pread(fd, bytes.data(), length, off_t(offset));
  if (fd >= 0) ::close(fd);
  bytes.resize(n < 0 ? 0 : std::size_t(n));
  return bytes;
}

// A song over 2 GiB (a sparse digidrum) packs exactly, on 32-bit machines
// too: sizes are never narrowed to 32 bits.
TEST(LargeSong, OverTwoGibibytesPacksExactly) {
  TempDir dir;
  const std::uint32_t drumBytes = 0x90000000u; // 2.25 GiB
  writeSparseSong(dir / "big.ym", drumBytes);
  SongPlan plan = exampleTune(50, 10);
  plan.digidrums.clear();
  const ByteVec small = buildSong(plan);
  const std::uint64_t inSize = 34 + 4 + std::uint64_t(drumBytes) + (small.size() - 34);
  const RunResult r = runShell("cd " + q(dir.path) + " && " + vornalCommand() + " big.ym big.pk");
  ASSERT_EQ(r.status, 0) << r.out;
  // The small song packed, with the digidrum in front of its strings.
  const ByteVec packedSmall = packSong(small, walkLayout(small).view);
  const std::size_t records = packedSmall.size() - walkLayout(small).view.ymRegStream;
  const std::uint64_t outSize = inSize - 16 * 50 - 4 + records;
  EXPECT_EQ(r.out, "vornal: packing big.ym.. Done. " + std::to_string(inSize) + " bytes -> " +
                       std::to_string(outSize) + " bytes\n");
  EXPECT_EQ(std::filesystem::file_size(dir / "big.pk"), outSize);
  EXPECT_EQ(readAt(dir / "big.pk", outSize - records, records),
            ByteVec(packedSmall.end() - std::ptrdiff_t(records), packedSmall.end()));
  const ByteVec head = readAt(dir / "big.pk", 0, 38);
  ASSERT_EQ(head.size(), 38u);
  EXPECT_EQ(ByteVec(head.begin() + 34, head.end()), (ByteVec{0x90, 0, 0, 0}));
  // Bytes 28-29: the loop record's offset, as in the small song.
  EXPECT_EQ(head[28], packedSmall[28]);
  EXPECT_EQ(head[29], packedSmall[29]);
}

TEST(EdgePaths, EmptyOutputPathFailsBeforeAnythingIsRead) {
  TempDir dir;
  const RunResult r = runShell("cd " + q(dir.path) + " && " + vornalCommand() + " missing.ym ''");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Failed to open \n");
  EXPECT_EQ(listDir(dir.path.string()), std::vector<std::string>{});
}

#if !VORNAL_WINDOWS_PROGRAMS
TEST(EdgePaths, FileReportingSizeZeroIsReadToItsEnd) {
  // procfs reports size 0 for files with content; the song is judged on
  // what is there, not refused as changed.
  TempDir dir;
  const RunResult r =
      runShell("cd " + q(dir.path) + " && " + vornalCommand() + " /proc/self/status out.pk");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("Bad song /proc/self/status: ", 0), 0u) << r.out;
}
#endif

} // namespace
} // namespace vornal
