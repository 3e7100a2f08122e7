#include "test_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#ifdef _WIN32
#include <random>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vornal::test {

#ifdef _WIN32
TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 pick(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = std::filesystem::temp_directory_path() / ("vornal-test-" + std::to_string(pick()));
    if (std::filesystem::create_directory(path)) return;
  }
  throw std::runtime_error("cannot make a temporary folder");
}
#else
TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "vornal-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = templ;
}
#endif

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; open them up first.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path, ignored);
}

ByteVec readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return ByteVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const ByteVec& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ByteVec cat(std::initializer_list<ByteVec> parts) {
  ByteVec all;
  for (const auto& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::string q(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

#ifdef _WIN32
bool shellAvailable() {
  return false;
}

RunResult runShell(const std::string& command) {
  RunResult result;
  result.err = "no shell to run: " + command;
  return result;
}
#else
bool shellAvailable() {
  return true;
}

RunResult runShell(const std::string& command) {
  TempDir capture;
  const std::string out = capture / "out", err = capture / "err";
  const std::string full = "( " + command + " ) >" + q(out) + " 2>" + q(err) + " </dev/null";
  const int raw = std::system(full.c_str());
  RunResult result;
  if (WIFEXITED(raw)) {
    const int code = WEXITSTATUS(raw);
    // The shell reports a child killed by signal N as 128 + N.
    if (code > 128 && code < 160)
      result.signal = code - 128;
    else
      result.status = code;
  }
  const ByteVec o = readFile(out), e = readFile(err);
  result.out.assign(o.begin(), o.end());
  result.err.assign(e.begin(), e.end());
  return result;
}
#endif

bool windowsPrograms() {
  return VORNAL_WINDOWS_PROGRAMS;
}

bool emulated() {
  return std::string(VORNAL_EMULATOR) != "";
}

std::string vornalCommand() {
  return emulated() ? std::string(VORNAL_EMULATOR) + " " + q(VORNAL_BIN) : q(VORNAL_BIN);
}

std::string framesCommand() {
  return emulated() ? std::string(VORNAL_EMULATOR) + " " + q(VORNAL_FRAMES_BIN)
                    : q(VORNAL_FRAMES_BIN);
}

std::string ymCommand() {
  return emulated() ? std::string(VORNAL_EMULATOR) + " " + q(VORNAL_YM_BIN) : q(VORNAL_YM_BIN);
}

} // namespace vornal::test
