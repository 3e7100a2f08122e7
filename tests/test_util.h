// Helpers shared by the tests: temporary folders, files, running commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vornal::test {

using ByteVec = std::vector<std::uint8_t>;

// A fresh folder, removed with everything in it at the end of the test.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  std::filesystem::path path;
};

ByteVec readFile(const std::string& path);
void writeFile(const std::string& path, const ByteVec& bytes);
std::vector<std::string> listDir(const std::string& dir);

// The parts one after the other.
ByteVec cat(std::initializer_list<ByteVec> parts);

// Single-quotes a word for the shell.
std::string q(const std::string& word);
inline std::string q(const char* word) {
  return q(std::string(word));
}
inline std::string q(const std::filesystem::path& path) {
  return q(path.string());
}

struct RunResult {
  int status = -1; // exit status, or -1 when killed by a signal
  int signal = 0;  // the signal that ended the process
  std::string out; // standard output
  std::string err; // standard error
};

// Runs a command line under /bin/sh, capturing both output streams.
RunResult runShell(const std::string& command);

// The built binaries, quoted for the shell (behind the emulator when the
// build is for another machine).
std::string vornalCommand();
std::string framesCommand();
std::string ymCommand();

// True when the binaries run under an emulator (a cross build): tests that
// trace system calls or limit address space cannot see through it.
bool emulated();

// True when the programs under test are Windows programs (run under Wine
// here): messages, devices and file semantics are Windows ones.
bool windowsPrograms();

// False in the Windows test program, which has no POSIX shell to run
// command lines in: there the command-line tests are left to the suite
// built on the host, which runs them against the Windows programs.
bool shellAvailable();

} // namespace vornal::test

// Skips a test that runs command lines where there is no shell for them.
#define VORNAL_SKIP_WITHOUT_SHELL()                                                                \
  if (!vornal::test::shellAvailable())                                                             \
  GTEST_SKIP() << "no POSIX shell in the Windows test program; the host build runs this test "     \
                  "against the Windows programs"
