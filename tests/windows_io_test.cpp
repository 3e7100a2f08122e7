// The Windows file layer itself, called in the Windows test program: file
// identity, names past the old length limit, writes past 32-bit counts,
// and patches that must not move the write position.
#include "safe_output.h"
#include "song_builder.h"
#include "song_input.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <windows.h>

namespace vornal {
namespace {

using namespace vornal::test;

// UTF-8 name of a path inside a test folder.
std::string utf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

struct Loaded {
  InputResult result;
  std::uint64_t device = 0, inode = 0;
  ByteVec bytes;
};

Loaded load(const std::string& path) {
  SongFile song;
  Loaded l;
  l.result = loadSong(path.c_str(), song);
  l.device = song.device;
  l.inode = song.inode;
  l.bytes.assign(song.bytes.begin(), song.bytes.end());
  releaseSong(song);
  return l;
}

// The identity comes from the file system's file index, the same however
// the path is spelled; st_ino would be 0 for every file.
TEST(WindowsInput, IdentityIsTheFileNotTheName) {
  TempDir dir;
  const ByteVec song = buildSong(exampleTune(250, 48));
  writeFile(dir / "a.ym", song);
  writeFile(dir / "b.ym", song);
  const std::string a = utf8(dir.path / "a.ym");
  std::string slashed = a;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const Loaded first = load(a), again = load(slashed), other = load(utf8(dir.path / "b.ym"));
  for (const Loaded* l : {&first, &again, &other}) {
    ASSERT_EQ(l->result.status, InputStatus::Ok) << l->result.reason;
    EXPECT_EQ(l->bytes, song);
  }
  EXPECT_NE(first.inode, 0u);
  EXPECT_EQ(first.device, again.device);
  EXPECT_EQ(first.inode, again.inode);
  EXPECT_NE(first.inode, other.inode);
}

// A name in three scripts, more than 260 characters down: read, written
// through a temporary file and moved into place, nothing else left.
TEST(WindowsOutput, LongUnicodePathsRoundTrip) {
  TempDir dir;
  std::filesystem::path deep = dir.path;
  for (int i = 0; i < 6; ++i)
    deep /= std::filesystem::u8path(std::string(40, char('a' + i)) + "-\xC3\xA9\xE6\x97\xA5");
  std::filesystem::create_directories(deep);
  const std::string in = utf8(deep / std::filesystem::u8path("s\xC3\xB5ng-\xD0\xB6.ym"));
  const std::string out = utf8(deep / std::filesystem::u8path("\xC5\x8Dut.pk"));
  ASSERT_GT(in.size(), 300u);
  const ByteVec song = buildSong(exampleTune(100, 0));
  writeFile(dir / "plain.ym", song);
  std::filesystem::copy_file(dir.path / "plain.ym", std::filesystem::u8path(in));
  EXPECT_EQ(load(in).bytes, song);

  Output o;
  ASSERT_TRUE(openOutput(out.c_str(), o));
  EXPECT_FALSE(o.direct);
  std::string reason;
  ASSERT_TRUE(writeOutput(o, song.data(), song.size(), reason)) << reason;
  ASSERT_TRUE(finishOutput(o, reason)) << reason;
  EXPECT_EQ(load(out).bytes, song);
  // The C++ library cannot list or remove folders past 260 characters: the
  // system's calls on the long form do it.
  const std::wstring longForm = L"\\\\?\\" + deep.wstring();
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW((longForm + L"\\*").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do
    if (found.cFileName != std::wstring(L".") && found.cFileName != std::wstring(L".."))
      names.push_back(found.cFileName);
  while (FindNextFileW(find, &found));
  FindClose(find);
  EXPECT_EQ(names.size(), 2u) << "a temporary file was left";
  for (const std::wstring& name : names)
    EXPECT_TRUE(DeleteFileW((longForm + L"\\" + name).c_str()));
  for (std::filesystem::path p = deep; p != dir.path; p = p.parent_path())
    EXPECT_TRUE(RemoveDirectoryW((L"\\\\?\\" + p.wstring()).c_str()));
}

// The new song takes the replaced file's attributes with its name.
TEST(WindowsOutput, ReplacedFileKeepsItsAttributes) {
  TempDir dir;
  const std::string path = utf8(dir.path / "old.pk");
  writeFile(path, {1, 2, 3});
  const DWORD marks = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ASSERT_TRUE(SetFileAttributesW((dir.path / "old.pk").wstring().c_str(), marks));
  Output o;
  ASSERT_TRUE(openOutput(path.c_str(), o));
  EXPECT_TRUE(o.replacing);
  std::string reason;
  ASSERT_TRUE(writeOutput(o, "new", 3, reason)) << reason;
  ASSERT_TRUE(finishOutput(o, reason)) << reason;
  EXPECT_EQ(readFile(path), (ByteVec{'n', 'e', 'w'}));
  EXPECT_EQ(GetFileAttributesW((dir.path / "old.pk").wstring().c_str()) & marks, marks);
  EXPECT_EQ(listDir(dir.path.string()), std::vector<std::string>{"old.pk"});
}

// A count past 32 bits goes out in pieces the system takes: cut to a
// 32-bit count, 4 GiB + 3 would be 3 bytes and then nothing.
TEST(WindowsOutput, WritesPastFourGibibytesGoOutWhole) {
  const std::size_t size = (std::size_t(1) << 32) + 3;
  // Never touched, so never backed by memory: NUL does not read it.
  const std::unique_ptr<char[]> untouched(new char[size]);
  Output o;
  ASSERT_TRUE(openOutput("NUL", o));
  EXPECT_TRUE(o.direct);
  std::string reason;
  EXPECT_TRUE(writeOutput(o, untouched.get(), size, reason)) << reason;
  EXPECT_TRUE(finishOutput(o, reason)) << reason;
}

// The loop field is patched in after the prefix; the records that follow
// must still go to the end of the file.
TEST(WindowsOutput, PatchKeepsTheWritePosition) {
  TempDir dir;
  const std::string path = utf8(dir.path / "out.pk");
  Output o;
  ASSERT_TRUE(openOutput(path.c_str(), o));
  std::string reason;
  ASSERT_TRUE(writeOutput(o, "abcdef", 6, reason)) << reason;
  ASSERT_TRUE(patchOutput(o, 2, "XY", 2, reason)) << reason;
  ASSERT_TRUE(writeOutput(o, "gh", 2, reason)) << reason;
  ASSERT_TRUE(finishOutput(o, reason)) << reason;
  EXPECT_EQ(readFile(path), (ByteVec{'a', 'b', 'X', 'Y', 'e', 'f', 'g', 'h'}));
}

// A folder or a missing folder is no output, a missing file no input, and
// no refusal leaves a file behind.
TEST(WindowsOutput, FailuresAreRefusedWithoutLeftovers) {
  TempDir dir;
  Output o;
  EXPECT_FALSE(openOutput(utf8(dir.path / "no" / "such" / "x.pk").c_str(), o));
  EXPECT_FALSE(openOutput(utf8(dir.path).c_str(), o));
  SongFile song;
  const InputResult missing = loadSong(utf8(dir.path / "none.ym").c_str(), song);
  EXPECT_EQ(missing.status, InputStatus::OpenFailed);
  EXPECT_TRUE(listDir(dir.path.string()).empty());
}

} // namespace
} // namespace vornal
