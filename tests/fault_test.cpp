// System calls made to fail, one at a time: every call vornal makes after
// start-up, at every occurrence, with the errors a real system gives it.
// Each run must end with status 0 and the exact packed song, or with status
// 1, one line, and every file as it was. An interrupted call (EINTR) must
// always be retried to success.
#include "compact.h"
#include "convert.h"
#include "packer.h"
#include "song_builder.h"
#include "song_layout.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace vornal {
namespace {

using namespace vornal::test;

struct FileState {
  ByteVec bytes;
  unsigned mode = 0; // type and permission bits
  bool operator==(const FileState&) const = default;
};
using DirState = std::map<std::string, FileState>;

// The folder as it stands: every entry's bytes (regular files) and mode.
// Files that only collect what a pipe carried are left out.
DirState snapshot(const TempDir& dir) {
  DirState state;
  for (const std::string& name : listDir(dir.path.string())) {
    if (name == "got" || name == "status") continue;
    struct stat st {};
    ::lstat((dir / name).c_str(), &st);
    FileState f;
    f.mode = unsigned(st.st_mode);
    if (S_ISREG(st.st_mode)) f.bytes = readFile(dir / name);
    state[name] = f;
  }
  return state;
}

struct Scenario {
  const char* name;
  // Makes the folder's files; returns the packed song a success must give.
  ByteVec (*setUp)(const TempDir& dir);
  // The shell command; VORNAL stands for the traced program.
  std::string command;
  // Where a success leaves the packed song, and the mode it must have.
  std::string result;
  unsigned resultMode;
  bool messagesOnStderr;
  std::string (*program)() = vornalCommand;
};

ByteVec packedOf(const ByteVec& song) {
  return packSong(song, walkLayout(song).view);
}

ByteVec smallSong(const TempDir& dir) {
  const ByteVec song = buildSong(exampleTune(250, 48));
  writeFile(dir / "song.ym", song);
  return packedOf(song);
}

ByteVec replaceable(const TempDir& dir) {
  writeFile(dir / "old.pk", ByteVec(100, 0x5A));
  ::chmod((dir / "old.pk").c_str(), 0640);
  return smallSong(dir);
}

ByteVec longPrefix(const TempDir& dir) {
  // 70000 bytes of digidrum: the prefix is copied file to file.
  SongPlan plan = exampleTune(300, 20);
  plan.digidrums.assign(1, ByteVec(70000, 0x21));
  const ByteVec song = buildSong(plan);
  writeFile(dir / "song.ym", song);
  return packedOf(song);
}

// A YM3! song for vornal-ym; returns what it converts to.
ByteVec headerlessSong(const TempDir& dir) {
  const ByteVec song = buildSong(exampleTune(250, 48));
  const RegView view = walkLayout(song).view;
  // The identifier in front of the first 14 register planes.
  ByteVec ym3(song.begin() + std::ptrdiff_t(view.ymRegStream - 4),
              song.begin() + std::ptrdiff_t(view.ymRegStream + 14 * view.numFrames));
  std::copy_n("YM3!", 4, ym3.begin());
  writeFile(dir / "song.ym", ym3);
  ByteVec converted;
  ConvertReport report;
  ConvertOptions options;
  options.clock = 1773400;
  convertSong(Bytes(ym3.data(), ym3.size()), options, converted, report);
  return converted;
}

std::string compactCommand() {
  return emulated() ? std::string(VORNAL_EMULATOR) + " " + q(VORNAL_COMPACT_BIN)
                    : q(VORNAL_COMPACT_BIN);
}

// For vornal-compact: an old file to replace; returns the compact song.
ByteVec compactOverOld(const TempDir& dir) {
  writeFile(dir / "old.vc", ByteVec(100, 0x5A));
  ::chmod((dir / "old.vc").c_str(), 0640);
  const ByteVec song = buildSong(exampleTune(250, 48));
  writeFile(dir / "song.ym", song);
  return compactSong(song, walkLayout(song).view, 1024).bytes;
}

// A long prefix: read without its digidrum when the mapping fails, which is
// then copied from the file.
ByteVec compactLongPrefix(const TempDir& dir) {
  SongPlan plan = exampleTune(300, 20);
  plan.digidrums.assign(1, ByteVec(70000, 0x21));
  const ByteVec song = buildSong(plan);
  writeFile(dir / "song.ym", song);
  return compactSong(song, walkLayout(song).view, 0).bytes;
}

ByteVec headerlessOverOld(const TempDir& dir) {
  writeFile(dir / "old.ym", ByteVec(100, 0x5A));
  ::chmod((dir / "old.ym").c_str(), 0640);
  return headerlessSong(dir);
}

ByteVec fifoOutput(const TempDir& dir) {
  ::mkfifo((dir / "fifo").c_str(), 0644);
  return smallSong(dir);
}

// Opening the FIFO read-write afterwards releases a reader still waiting
// for a writer, when vornal failed before it opened the FIFO.
const char* const kFifoCommand =
    "cat fifo > got & VORNAL song.ym fifo; s=$?; exec 3<>fifo; exec 3>&-; wait; exit $s";
const char* const kStdoutCommand =
    "{ VORNAL song.ym /dev/stdout; echo $? > status; } | cat > got; exit $(cat status)";

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

const Scenario kScenarios[] = {
    {"NewFile", smallSong, "VORNAL song.ym new.pk", "new.pk", S_IFREG | 0644, false},
    {"Replace0640", replaceable, "VORNAL song.ym old.pk", "old.pk", S_IFREG | 0640, false},
    {"LongPrefix", longPrefix, "VORNAL song.ym new.pk", "new.pk", S_IFREG | 0644, false},
    {"FifoWithReader", fifoOutput, kFifoCommand, "got", 0, false},
    {"PipeInput", smallSong, "cat song.ym | VORNAL /dev/stdin new.pk", "new.pk", S_IFREG | 0644,
     false},
    {"StdoutIntoPipe", smallSong, kStdoutCommand, "got", 0, true},
    {"ConvertNewFile", headerlessSong, "VORNAL --machine zx128 song.ym new.ym", "new.ym",
     S_IFREG | 0644, false, ymCommand},
    {"ConvertReplace0640", headerlessOverOld, "VORNAL --clock 1773400 song.ym old.ym", "old.ym",
     S_IFREG | 0640, false, ymCommand},
    {"ConvertPipeInput", headerlessSong, "cat song.ym | VORNAL --machine zx128 /dev/stdin new.ym",
     "new.ym", S_IFREG | 0644, false, ymCommand},
    {"CompactReplace0640", compactOverOld, "VORNAL --page 1024 song.ym old.vc", "old.vc",
     S_IFREG | 0640, false, compactCommand},
    {"CompactLongPrefix", compactLongPrefix, "VORNAL song.ym new.vc", "new.vc", S_IFREG | 0644,
     false, compactCommand},
};

// The errors each call is made to fail with, besides EIO and EINTR.
std::vector<std::string> errorsFor(const std::string& call) {
  std::vector<std::string> errors = {"EIO", "EINTR"};
  if (call == "write" || call == "pwrite64" || call == "copy_file_range" || call == "fsync")
    errors.insert(errors.end(), {"ENOSPC", "EDQUOT"});
  if (call == "openat" || call == "open" || call == "rename" || call == "renameat" ||
      call == "renameat2" || call == "unlink" || call == "fchmod" || call == "fchown")
    errors.insert(errors.end(), {"EACCES", "EPERM"});
  if (call == "mmap") errors.push_back("ENOMEM");
  return errors;
}

// How often each system call appears in an strace log.
std::map<std::string, int> countCalls(const std::string& log) {
  std::map<std::string, int> counts;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t paren = line.find('(');
    if (paren == std::string::npos || paren == 0 || line[0] == '+' || line[0] == '-') continue;
    ++counts[line.substr(0, paren)];
  }
  return counts;
}

std::string readText(const std::string& path) {
  const ByteVec b = readFile(path);
  return std::string(b.begin(), b.end());
}

bool oneLine(const std::string& text) {
  return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

class Faults : public testing::TestWithParam<Scenario> {};

TEST_P(Faults, EveryFailedCallKeepsThePromise) {
#if VORNAL_SANITIZED
  GTEST_SKIP() << "the sanitizers' own allocations would be made to fail too";
#endif
  if (emulated()) GTEST_SKIP() << "strace would trace the emulator's calls, not vornal's";
  if (runShell("command -v strace && strace -o /dev/null true").status != 0)
    GTEST_SKIP() << "needs a working strace";
  const Scenario& sc = GetParam();
  TempDir logs;
  const std::string log = logs / "strace.log";
  auto command = [&](const TempDir& dir, const std::string& traced) {
    std::string cmd = sc.command;
    cmd.replace(cmd.find("VORNAL"), 6, traced);
    return "cd " + q(dir.path) + " && umask 022 && { " + cmd + "; }";
  };

  // Start-up: the calls a run that stops at its usage line makes, less that
  // line's write. Occurrences past these are vornal's own.
  ASSERT_EQ(runShell("strace -qq -o " + q(log) + " " + sc.program()).status, 1);
  std::map<std::string, int> startUp = countCalls(readText(log));
  --startUp["write"];
  std::map<std::string, int> calls;
  {
    TempDir dir;
    sc.setUp(dir);
    ASSERT_EQ(runShell(command(dir, "strace -qq -o " + q(log) + " " + sc.program())).status, 0);
    calls = countCalls(readText(log));
  }

  int runs = 0, injected = 0, held = 0;
  std::vector<std::string> broken;
  for (const auto& [call, count] : calls) {
    // umask() has no failure return, and brk() returns the old break when it
    // fails (the C library's malloc then maps memory instead): a faked -1 is
    // no state a system reaches. vornal-compact's larger heap reaches brk.
    if (call == "umask" || call == "brk" || call == "exit_group") continue;
    for (const std::string& error : errorsFor(call)) {
      // Counts can differ from the trial run (a pipe's reads), so go on until
      // an injection no longer happens.
      for (int when = startUp[call] + 1;; ++when) {
        TempDir dir;
        const ByteVec packed = sc.setUp(dir);
        const DirState before = snapshot(dir);
        const std::string tag = call + ":error=" + error + ":when=" + std::to_string(when);
        const RunResult r = runShell(command(dir, "strace -qq -o " + q(log) + " -e trace=" + call +
                                                      " -e inject=" + tag + " " + sc.program()));
        ++runs;
        if (readText(log).find("(INJECTED)") == std::string::npos) {
          if (when > count) break;
          continue;
        }
        ++injected;
        const std::string& messages = sc.messagesOnStderr ? r.err : r.out;
        const std::string& other = sc.messagesOnStderr ? r.out : r.err;
        std::string fault;
        if (r.status == 0) {
          struct stat st {};
          if (::lstat((dir / sc.result).c_str(), &st) != 0 || readFile(dir / sc.result) != packed)
            fault = "status 0 without the exact packed song";
          else if (sc.resultMode != 0 && unsigned(st.st_mode) != sc.resultMode)
            fault = "status 0, but the output has mode " + std::to_string(st.st_mode);
        } else if (error == "EINTR") {
          fault = "an interrupted call was not retried";
        } else if (r.status != 1) {
          fault = "status " + std::to_string(r.status) + ", signal " + std::to_string(r.signal);
        } else if (!oneLine(messages) || !other.empty()) {
          fault = "not one line: " + messages + other;
        } else {
          DirState after = snapshot(dir);
          if (after != before) fault = "files changed: " + messages;
        }
        if (fault.empty())
          ++held;
        else
          broken.push_back(tag + ": " + fault);
      }
    }
  }
  std::cout << sc.name << ": " << runs << " runs, " << injected << " with the fault injected, "
            << held << " kept the promise\n";
  RecordProperty("injected", injected);
  RecordProperty("held", held);
  EXPECT_GT(injected, 0);
  EXPECT_EQ(broken, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Faults, testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vornal
