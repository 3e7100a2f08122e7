// Hostile input: the fuzz corpus replayed, every truncation of real songs,
// and damaged files through the built binary.
#include "pack_check.h"
#include "unwrap.h"
#include "song_layout.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <memory>

namespace vornal {
namespace {

using namespace vornal::test;

const std::string kSource = VORNAL_SOURCE_DIR;

// Checks a copy held in a heap block of exactly its size, so that a
// sanitizer build catches a read one byte past the end.
PackCheck checkExact(const ByteVec& bytes) {
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  return checkPack(Bytes(exact.get(), bytes.size()));
}

TEST(Corpus, EveryFileIsPackedCorrectlyOrRejectedWithAReason) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kSource + "/fuzz/corpus")) {
    const std::string name = entry.path().filename().string();
    const PackCheck check = checkExact(readFile(entry.path().string()));
    EXPECT_EQ(check.fault, "") << name;
    if (!check.accepted) {
      EXPECT_NE(check.reason, "") << name;
    }
    // Seeds are songs; an LHA seed in a build without LHA is the exception.
    if (VORNAL_HAVE_LHA || entry.path().extension() != ".lzh") {
      EXPECT_TRUE(check.accepted) << name << ": " << check.reason;
    }
    ++files;
  }
  EXPECT_GT(files, 0) << "the corpus is missing";
}

struct SweepCase {
  const char* name;
  std::string path;
};

void PrintTo(const SweepCase& c, std::ostream* os) {
  *os << c.name;
}

class TruncationSweep : public testing::TestWithParam<SweepCase> {};

// Every prefix of a song is either the whole song (register data complete,
// perhaps without what follows it) and packs exactly like it, or is
// rejected with a reason.
TEST_P(TruncationSweep, EveryPrefixPacksExactlyOrIsRejected) {
  const ByteVec whole = readFile(GetParam().path);
  if (looksLikeLha(whole) && !VORNAL_HAVE_LHA) GTEST_SKIP() << "no LHA in this build";
  const PackCheck full = checkExact(whole);
  ASSERT_TRUE(full.accepted) << full.reason;
  ASSERT_EQ(full.fault, "");
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const PackCheck cut = checkExact(ByteVec(whole.begin(), whole.begin() + std::ptrdiff_t(n)));
    ASSERT_EQ(cut.fault, "") << "prefix of " << n << " bytes";
    if (cut.accepted)
      ASSERT_EQ(cut.packed, full.packed) << "prefix of " << n << " bytes packs differently";
    else
      ASSERT_NE(cut.reason, "") << "prefix of " << n << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Songs, TruncationSweep,
    testing::Values(SweepCase{"ExampleSong", kSource + "/examples/tune.ym"},
                    SweepCase{"LoopAtLastFrame", kSource + "/fuzz/corpus/tune-40-39.ym"},
                    SweepCase{"LhaLevel0", kSource + "/tests/fixtures/tune-lh5-l0.lzh"},
                    SweepCase{"LhaLevel2", kSource + "/tests/fixtures/tune-lh5-l2.lzh"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TruncationSweep, RawSongIsAcceptedExactlyWhenItsRegisterDataIsComplete) {
  const ByteVec whole = readFile(kSource + "/examples/tune.ym");
  const LayoutResult layout = walkLayout(whole);
  ASSERT_TRUE(layout.ok);
  const std::size_t needed = layout.view.ymRegStream + 16u * layout.view.numFrames;
  for (std::size_t n : {needed - 1, needed, whole.size()})
    EXPECT_EQ(checkExact(ByteVec(whole.begin(), whole.begin() + std::ptrdiff_t(n))).accepted,
              n >= needed)
        << n;
}

// The binary itself on damaged files: one line, status 1, never a crash (in
// a sanitizer build this is the sanitized binary). Not in the Windows test
// program, which has no shell.
#ifndef _WIN32
TEST(DamagedFiles, BinaryRejectsEachWithOneLine) {
  const ByteVec song = readFile(kSource + "/examples/tune.ym");
  ByteVec hugeDrum = song;
  hugeDrum[34] = hugeDrum[35] = hugeDrum[36] = hugeDrum[37] = 0xFF;
  ByteVec noStrings(song.begin(), song.begin() + 34 + 4 + 400 + 3);
  ByteVec cutArchive = readFile(kSource + "/tests/fixtures/tune-lh5-l0.lzh");
  cutArchive.resize(400);
  const std::vector<std::pair<std::string, ByteVec>> files = {
      {"empty.ym", {}},
      {"header.ym", ByteVec(song.begin(), song.begin() + 20)},
      {"drum.ym", hugeDrum},
      {"strings.ym", noStrings},
      {"frames.ym", ByteVec(song.begin(), song.end() - 5)},
      {"archive.lzh", cutArchive},
  };
  TempDir dir;
  for (const auto& [name, bytes] : files) {
    writeFile(dir / name, bytes);
    const RunResult r =
        runShell("cd " + q(dir.path) + " && " + vornalCommand() + " " + name + " out.pk");
    EXPECT_EQ(r.status, 1) << name << ": " << r.err;
    EXPECT_EQ(r.out.rfind("Bad song " + name + ": ", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.pk")) << name;
  }
}
#endif

} // namespace
} // namespace vornal
