#include "safe_output.h"

#include "retry.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornal {

namespace {

// Windows through Cygwin also takes backslashes and drive letters.
#if defined(__CYGWIN__) || defined(_WIN32)
constexpr PathStyle kNativePaths = PathStyle::Windows;
#else
constexpr PathStyle kNativePaths = PathStyle::Posix;
#endif

// The one piece of process-wide state: a signal handler has nothing else to
// find the temporary file by.
char gTempPath[PATH_MAX + 32];
volatile std::sig_atomic_t gTempSet = 0;
// What a bus error prints: the mapped input was cut short under us.
char gBusMessage[PATH_MAX + 128];
std::size_t gBusLength = 0;
int gBusFd = -1;
volatile std::sig_atomic_t gProgressShown = 0;

// Only async-signal-safe calls below.
void writeAll(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= std::size_t(n);
  }
}

extern "C" void removeTempAndDie(int sig) {
  if (gTempSet) ::unlink(gTempPath);
  if (sig == SIGBUS && gBusFd >= 0) {
    if (gProgressShown) writeAll(gBusFd, " ", 1);
    writeAll(gBusFd, gBusMessage, gBusLength);
    ::_exit(1);
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Descriptor named by a path the system maps to one of ours, or -1.
int inheritedFd(const char* path) {
  if (std::strcmp(path, "/dev/stdout") == 0) return 1;
  if (std::strcmp(path, "/dev/stderr") == 0) return 2;
  const char* digits = nullptr;
  if (std::strncmp(path, "/dev/fd/", 8) == 0)
    digits = path + 8;
  else if (std::strncmp(path, "/proc/self/fd/", 14) == 0)
    digits = path + 14;
  if (digits == nullptr || *digits == '\0') return -1;
  char* end = nullptr;
  const long fd = std::strtol(digits, &end, 10);
  if (*end != '\0' || fd < 0 || fd > INT_MAX) return -1;
  return int(fd);
}

// Follows symlinks to the file that is really written. A dangling link
// names the file to create.
bool resolveTarget(const char* path, std::string& target) {
  target = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (retryEintr([&] { return ::lstat(target.c_str(), &st); }) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    char link[PATH_MAX];
    const ssize_t n = retryEintr([&] { return ::readlink(target.c_str(), link, sizeof link - 1); });
    if (n < 0) return false;
    link[n] = '\0';
    if (link[0] == '/')
      target = link;
    else
      target = directoryPrefix(target, kNativePaths) + link;
  }
  errno = ELOOP;
  return false;
}

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool openTemp(Output& out, mode_t mode, const struct stat* old) {
  std::string name = directoryPrefix(out.target, kNativePaths) + ".vornal-XXXXXX";
  if (name.size() >= sizeof gTempPath) {
    errno = ENAMETOOLONG;
    return false;
  }
  // Signals stay blocked until the handler can find the new file.
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &saved);
  const std::string pattern = name;
  const int fd = retryEintr([&] {
    name = pattern;
    return ::mkstemp(name.data());
  });
  if (fd >= 0) {
    std::memcpy(gTempPath, name.c_str(), name.size() + 1);
    gTempSet = 1;
  }
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (fd < 0) return false;
  out.fd = fd;
  out.tempPath = name;
  retryEintr([&] { return ::fcntl(fd, F_SETFD, FD_CLOEXEC); });
  // Ownership first: changing the owner clears set-id bits.
  if (old != nullptr && (old->st_uid != ::geteuid() || old->st_gid != ::getegid()))
    (void)!retryEintr([&] { return ::fchown(fd, old->st_uid, old->st_gid); });
  if (retryEintr([&] { return ::fchmod(fd, mode); }) != 0) {
    discardOutput(out);
    return false;
  }
  return true;
}

bool noteIdentity(Output& out) {
  struct stat st {};
  if (out.fd < 0 || retryEintr([&] { return ::fstat(out.fd, &st); }) != 0) return false;
  out.device = std::uint64_t(st.st_dev);
  out.inode = std::uint64_t(st.st_ino);
  return true;
}

bool openFile(const char* path, Output& out) {
  // Names of our own descriptors come first: /dev/stdout may resolve to a
  // regular file the shell is writing, which must not be renamed over.
  const int inherited = inheritedFd(path);
  if (inherited >= 0) {
    out.fd = retryEintr([&] { return ::fcntl(inherited, F_DUPFD_CLOEXEC, 3); });
    out.direct = true;
    return out.fd >= 0;
  }
  if (!resolveTarget(path, out.target)) return false;
  struct stat st {};
  const bool exists = retryEintr([&] { return ::stat(out.target.c_str(), &st); }) == 0;
  // Only a file that is not there may be created: any other failure to look
  // could hide a FIFO or a device, or a file whose mode must be kept.
  if (!exists && errno != ENOENT) return false;
  if (exists && S_ISDIR(st.st_mode)) return false;
  if (exists && !S_ISREG(st.st_mode)) {
    out.fd = retryEintr(
        [&] { return ::open(out.target.c_str(), O_WRONLY | O_CLOEXEC | VORNAL_O_BINARY); });
    out.direct = true;
    return out.fd >= 0;
  }
  if (exists) {
    // Keep the promise of an open for writing: a file we may not write is
    // not replaced either.
    if (retryEintr([&] { return ::faccessat(AT_FDCWD, out.target.c_str(), W_OK, AT_EACCESS); }) !=
        0)
      return false;
    out.replacing = true;
    return openTemp(out, st.st_mode & 07777, &st);
  }
  return openTemp(out, 0666 & ~currentUmask(), nullptr);
}

// fsync() on macOS leaves the data in the drive's cache; F_FULLFSYNC does
// not, where the file system supports it.
int flushToDisk(int fd) {
#ifdef F_FULLFSYNC
  if (retryEintr([&] { return ::fcntl(fd, F_FULLFSYNC); }) == 0) return 0;
#endif
  return retryEintr([&] { return ::fsync(fd); });
}

void flushDirectory(const std::string& file) {
  std::string dir = directoryPrefix(file, kNativePaths);
  if (dir.empty()) dir = ".";
  const int fd = retryEintr([&] { return ::open(dir.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return;
  (void)flushToDisk(fd);
  closeRetrying(fd);
}

} // namespace

void installOutputSignalHandlers() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // SIGBUS: the mapped input was cut short by someone else while being read.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGBUS}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue; // e.g. started under nohup
    struct sigaction act {};
    act.sa_handler = removeTempAndDie;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
  }
}

void setBusErrorReport(int fd, const char* inPath) {
  const int n = std::snprintf(gBusMessage, sizeof gBusMessage,
                              "Failed to read %s: the file shrank while being read\n", inPath);
  gBusLength = n < 0 ? 0 : std::min(std::size_t(n), sizeof gBusMessage - 1);
  gBusFd = fd;
}

void noteProgressShown() {
  gProgressShown = 1;
}

bool stderrIsTerminal() {
  return ::isatty(2) != 0;
}

bool isOwnStdout(const char* path) {
  if (inheritedFd(path) == 1) return true;
  struct stat out {};
  struct stat self {};
  if (retryEintr([&] { return ::stat(path, &out); }) != 0 ||
      retryEintr([&] { return ::fstat(1, &self); }) != 0)
    return false;
  return !S_ISREG(out.st_mode) && out.st_dev == self.st_dev && out.st_ino == self.st_ino;
}

bool openOutput(const char* path, Output& out) {
  out = Output();
  if (!openFile(path, out)) return false;
  // A temporary file is new: only a direct output can be the input itself.
  if (out.direct && !noteIdentity(out)) {
    discardOutput(out);
    return false;
  }
  return true;
}

CopyResult copyFromFile(Output& out, int fromFd, std::uint64_t offset, std::size_t length,
                        std::string& reason) {
#if VORNAL_HAVE_COPY_FILE_RANGE
  off_t from = off_t(offset);
  bool copied = false;
  while (length > 0) {
    const ssize_t n = ::copy_file_range(fromFd, &from, out.fd, nullptr, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && !copied &&
        (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
         errno == EBADF || errno == ESPIPE))
      return CopyResult::Unsupported;
    if (n < 0) {
      reason = std::strerror(errno);
      return CopyResult::Failed;
    }
    if (n == 0) {
      reason = "the input file shrank while being read";
      return CopyResult::Failed;
    }
    copied = true;
    length -= std::size_t(n);
  }
  return CopyResult::Copied;
#else
  (void)out, (void)fromFd, (void)offset, (void)length, (void)reason;
  return CopyResult::Unsupported;
#endif
}

bool copyFileRange(Output& out, int fromFd, std::uint64_t offset, std::uint64_t length,
                   std::string& reason) {
  // In pieces that a size_t holds on every machine.
  constexpr std::uint64_t kPiece = 1u << 30;
  bool inKernel = true;
  while (length > 0) {
    const std::size_t n = std::size_t(std::min(length, kPiece));
    if (inKernel) {
      const CopyResult copy = copyFromFile(out, fromFd, offset, n, reason);
      if (copy == CopyResult::Failed) return false;
      if (copy == CopyResult::Copied) {
        offset += n;
        length -= n;
        continue;
      }
      inKernel = false;
    }
    std::uint8_t buffer[64 * 1024];
    const std::size_t want = std::min(n, sizeof buffer);
    const ssize_t got = retryEintr([&] { return ::pread(fromFd, buffer, want, off_t(offset)); });
    if (got <= 0) {
      reason = got < 0 ? std::strerror(errno) : "the input file shrank while being read";
      return false;
    }
    if (!writeOutput(out, buffer, std::size_t(got), reason)) return false;
    offset += std::uint64_t(got);
    length -= std::uint64_t(got);
  }
  return true;
}

bool writeOutput(Output& out, const void* data, std::size_t size, std::string& reason) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(out.fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      return false;
    }
    if (n == 0) {
      reason = "the output accepted no more bytes";
      return false;
    }
    p += n;
    size -= std::size_t(n);
  }
  return true;
}

bool patchOutput(Output& out, std::uint64_t offset, const void* data, std::size_t size,
                 std::string& reason) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = retryEintr([&] { return ::pwrite(out.fd, p, size, off_t(offset)); });
    if (n <= 0) {
      reason = n < 0 ? std::strerror(errno) : "the output accepted no more bytes";
      return false;
    }
    p += n;
    size -= std::size_t(n);
    offset += std::uint64_t(n);
  }
  return true;
}

bool finishOutput(Output& out, std::string& reason) {
  const int fd = out.fd;
  out.fd = -1;
  if (out.replacing && flushToDisk(fd) != 0) {
    reason = std::strerror(errno);
    closeRetrying(fd);
    discardOutput(out);
    return false;
  }
  if (closeRetrying(fd) != 0) {
    reason = std::strerror(errno);
    discardOutput(out);
    return false;
  }
  if (out.direct) return true;
  if (retryEintr([&] { return ::rename(out.tempPath.c_str(), out.target.c_str()); }) != 0) {
    reason = std::strerror(errno);
    discardOutput(out);
    return false;
  }
  gTempSet = 0;
  out.tempPath.clear();
  // The rename itself reaches the disk with the directory. It has happened
  // either way, so a directory that cannot be flushed (some file systems
  // refuse) does not undo the run.
  if (out.replacing) flushDirectory(out.target);
  return true;
}

void discardOutput(Output& out) {
  if (out.fd >= 0) closeRetrying(out.fd);
  out.fd = -1;
  if (!out.tempPath.empty()) {
    gTempSet = 0;
    retryEintr([&] { return ::unlink(out.tempPath.c_str()); });
    out.tempPath.clear();
  }
}

} // namespace vornal
