// Safe output: a run either leaves the complete packed song at the output
// path or leaves every file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornal {

struct Output {
  int fd = -1;
  bool direct = false;                 // a device, FIFO or inherited descriptor, written in place
  bool replacing = false;              // an existing regular file is being replaced
  std::string target;                  // the file renamed over (symlinks followed)
  std::string tempPath;                // the temporary file beside it
  std::uint64_t device = 0, inode = 0; // of a direct output
};

// Takes over SIGINT, SIGTERM, SIGHUP and SIGBUS so that they remove the
// temporary file, and ignores SIGPIPE and SIGXFSZ so that those failures
// come back as errors from write().
void installOutputSignalHandlers();

// From now on a bus error (the mapped input cut short by another process)
// removes the temporary file, prints "Failed to read <inPath>: the file
// shrank while being read" on `fd`, finishing the progress line once
// noteProgressShown has been called, and ends the run with status 1.
void setBusErrorReport(int fd, const char* inPath);
void noteProgressShown();

// True when standard error is a terminal, where a progress line may go.
bool stderrIsTerminal();

// True when `path` names the process's own standard output, so messages
// must go elsewhere.
bool isOwnStdout(const char* path);

// Regular files (new or existing) get a temporary file in their directory;
// anything else is opened for writing as it is. False when neither works.
bool openOutput(const char* path, Output& out);

// Writes all of `size` bytes. False with the system's reason on failure.
bool writeOutput(Output& out, const void* data, std::size_t size, std::string& reason);

enum class CopyResult { Copied, Unsupported, Failed };

// Copies `length` bytes at `offset` of the file `fromFd` to the output
// inside the kernel, where the system can. Unsupported means nothing was
// written and the caller should write the bytes itself.
CopyResult copyFromFile(Output& out, int fromFd, std::uint64_t offset, std::size_t length,
                        std::string& reason);

// Copies `length` bytes at `offset` of the file `fromFd` to the output, in
// the kernel where the system can and through a buffer otherwise.
bool copyFileRange(Output& out, int fromFd, std::uint64_t offset, std::uint64_t length,
                   std::string& reason);

// Overwrites bytes already written to a temporary file.
bool patchOutput(Output& out, std::uint64_t offset, const void* data, std::size_t size,
                 std::string& reason);

// Flushes, closes and renames the temporary file over the target.
bool finishOutput(Output& out, std::string& reason);

enum class PathStyle { Posix, Windows };

// The part of `path` that names its folder, separator included ("" for a
// name in the current folder), so that a temporary file can sit beside it.
// Windows paths also split at backslashes and after a bare drive letter.
std::string directoryPrefix(const std::string& path, PathStyle style);

// Closes the output and removes the temporary file, if any.
void discardOutput(Output& out);

} // namespace vornal
