// Safe output on Windows: the promises of the POSIX unit with the system's
// own calls. A regular file is written to a temporary file beside it,
// flushed, and moved over it in one step; devices (NUL, CON), pipes and
// standard output are written in place.
#include "safe_output.h"

#include "win_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <random>

namespace vornal {

namespace {

// The temporary file being written, for the console handler and the
// exception filter, which have nothing else to find it by. The lock makes
// "remove it and end" and "move it into place" exclude each other.
SRWLOCK gLock = SRWLOCK_INIT;
wchar_t gTempPath[32768 + 64];
volatile bool gTempSet = false;
// What reading a mapped input past its new end prints.
char gShrankMessage[4096];
std::size_t gShrankLength = 0;
HANDLE gShrankHandle = INVALID_HANDLE_VALUE;
volatile LONG gProgressShown = 0;

void removeTemp() {
  if (gTempSet) {
    DeleteFileW(gTempPath);
    gTempSet = false;
  }
}

// Ctrl+C, Ctrl+Break, a closed console window, logoff, shutdown: the
// temporary file goes, and the process ends as the system's default
// handler would end it. The lock is never released: the main thread must
// not move a file the handler has just deleted.
BOOL WINAPI onConsoleEvent(DWORD) {
  AcquireSRWLockExclusive(&gLock);
  removeTemp();
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

// A mapped input cut short by another program: the read of a page past its
// new end raises an in-page error (an access violation under Wine) instead
// of returning data. Faults anywhere else are the program's own.
LONG WINAPI onException(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* e = info->ExceptionRecord;
  if ((e->ExceptionCode != EXCEPTION_IN_PAGE_ERROR &&
       e->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) ||
      e->NumberParameters < 2 ||
      !win::insideMappedInput(reinterpret_cast<const void*>(e->ExceptionInformation[1])) ||
      gShrankHandle == INVALID_HANDLE_VALUE)
    return EXCEPTION_CONTINUE_SEARCH;
  AcquireSRWLockExclusive(&gLock);
  removeTemp();
  DWORD written = 0;
  if (gProgressShown) WriteFile(gShrankHandle, " ", 1, &written, nullptr);
  WriteFile(gShrankHandle, gShrankMessage, DWORD(gShrankLength), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), 1);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Descriptor named by a path the POSIX build maps to one of ours, or -1:
// the same names work on Windows for the standard streams.
int inheritedFd(const char* path) {
  if (std::strcmp(path, "/dev/stdout") == 0) return 1;
  if (std::strcmp(path, "/dev/stderr") == 0) return 2;
  if (std::strncmp(path, "/dev/fd/", 8) != 0 || path[8] == '\0') return -1;
  long fd = 0;
  for (const char* p = path + 8; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || fd > 1000000) return -1;
    fd = fd * 10 + (*p - '0');
  }
  return int(fd);
}

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

bool noteIdentity(Output& out) {
  const HANDLE h = win::handleOf(out.fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Pipes and devices have none; they cannot be the song being read.
  win::fileIdentity(h, out.device, out.inode);
  return true;
}

// The file a path reaches, links and junctions followed, as a `\\?\` path.
std::wstring finalPath(HANDLE h, const std::wstring& fallback) {
  wchar_t small[MAX_PATH];
  DWORD n = GetFinalPathNameByHandleW(h, small, MAX_PATH, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n > 0 && n < MAX_PATH) return std::wstring(small, n);
  if (n == 0) return fallback;
  std::wstring big(n, L'\0');
  n = GetFinalPathNameByHandleW(h, big.data(), DWORD(big.size()),
                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= big.size()) return fallback;
  big.resize(n);
  return big;
}

std::wstring folderOf(const std::wstring& path) {
  const std::size_t end = path.find_last_of(L"\\/");
  return end == std::wstring::npos ? std::wstring() : path.substr(0, end + 1);
}

bool openTemp(Output& out, const std::wstring& target, DWORD attributes) {
  const std::wstring folder = folderOf(target);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 pick(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring name = folder + L".vornal-";
    for (int i = 0; i < 6; ++i)
      name += wchar_t(kLetters[pick() % (sizeof kLetters - 1)]);
    if (name.size() >= sizeof gTempPath / sizeof gTempPath[0]) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    // Registered under the lock, so that Ctrl+C finds every file created.
    AcquireSRWLockExclusive(&gLock);
    // Sharing delete lets the console handler remove it while open.
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, attributes, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      std::memcpy(gTempPath, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
      gTempSet = true;
    }
    ReleaseSRWLockExclusive(&gLock);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return false;
    }
    out.tempPath = win::narrow(name);
    out.fd = win::adoptHandle(h, _O_WRONLY);
    if (out.fd < 0) {
      discardOutput(out);
      return false;
    }
    return true;
  }
  return false;
}

bool openDirect(Output& out, const std::wstring& path) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out.fd = win::adoptHandle(h, _O_WRONLY);
  out.direct = true;
  return out.fd >= 0;
}

bool openFile(const char* path, Output& out) {
  const int inherited = inheritedFd(path);
  if (inherited >= 0) {
    if (win::handleOf(inherited) == INVALID_HANDLE_VALUE) return false;
    out.fd = _dup(inherited);
    out.direct = true;
    return out.fd >= 0;
  }
  const std::wstring wide = win::systemPath(path);
  // CON needs to know whether it is read or written before it opens.
  if (win::isDeviceName(path)) return openDirect(out, wide);
  // A look without access rights: what is there, and where links lead.
  const HANDLE probe =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    // Only a file that is not there may be created.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    out.target = win::narrow(wide);
    return openTemp(out, wide, FILE_ATTRIBUTE_NORMAL);
  }
  const DWORD type = GetFileType(probe);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk = type == FILE_TYPE_DISK && GetFileInformationByHandle(probe, &info);
  const std::wstring target = disk ? finalPath(probe, wide) : wide;
  CloseHandle(probe);
  if (type != FILE_TYPE_DISK) return openDirect(out, wide);
  if (!disk || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // A file that may not be written is not replaced: read-only, or held by
  // a program that shares neither writing nor deleting.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  const HANDLE check = CreateFileW(target.c_str(), GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (check == INVALID_HANDLE_VALUE) return false;
  CloseHandle(check);
  out.target = win::narrow(target);
  out.replacing = true;
  // The replaced file's attributes carry over to the new one.
  const DWORD keep =
      info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  return openTemp(out, target, keep != 0 ? keep : FILE_ATTRIBUTE_NORMAL);
}

std::string systemReason() {
  return win::errorText(GetLastError());
}

} // namespace

void installOutputSignalHandlers() {
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  AddVectoredExceptionHandler(1, onException);
}

void setBusErrorReport(int fd, const char* inPath) {
  const int n = std::snprintf(gShrankMessage, sizeof gShrankMessage,
                              "Failed to read %s: the file shrank while being read\n", inPath);
  gShrankLength = n < 0 ? 0 : std::min(std::size_t(n), sizeof gShrankMessage - 1);
  gShrankHandle = win::handleOf(fd);
}

void noteProgressShown() {
  gProgressShown = 1;
}

bool stderrIsTerminal() {
  return _isatty(2) != 0;
}

bool isOwnStdout(const char* path) {
  if (inheritedFd(path) == 1) return true;
  // The console, when standard output is the console too.
  std::string upper(path);
  for (char& c : upper)
    c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (upper != "CON" && upper != "CONOUT$" && upper != "\\\\.\\CON" && upper != "\\\\.\\CONOUT$")
    return false;
  return isConsole(GetStdHandle(STD_OUTPUT_HANDLE));
}

bool openOutput(const char* path, Output& out) {
  out = Output();
  if (!openFile(path, out)) {
    discardOutput(out);
    return false;
  }
  if (out.direct && !noteIdentity(out)) {
    discardOutput(out);
    return false;
  }
  return true;
}

CopyResult copyFromFile(Output&, int, std::uint64_t, std::size_t, std::string&) {
  // No file-to-file copy inside the system that keeps the output's position.
  return CopyResult::Unsupported;
}

bool copyFileRange(Output& out, int fromFd, std::uint64_t offset, std::uint64_t length,
                   std::string& reason) {
  const HANDLE from = win::handleOf(fromFd);
  std::uint8_t buffer[64 * 1024];
  while (length > 0) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(length, sizeof buffer));
    const long long got = win::readAt(from, buffer, want, offset);
    if (got <= 0) {
      reason = got < 0 ? systemReason() : "the input file shrank while being read";
      return false;
    }
    if (!writeOutput(out, buffer, std::size_t(got), reason)) return false;
    offset += std::uint64_t(got);
    length -= std::uint64_t(got);
  }
  return true;
}

bool writeOutput(Output& out, const void* data, std::size_t size, std::string& reason) {
  const HANDLE h = win::handleOf(out.fd);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // At most 1 GiB a call: the count is 32 bits.
    const DWORD want = DWORD(std::min<std::size_t>(size, std::size_t(1) << 30));
    DWORD n = 0;
    if (!WriteFile(h, p, want, &n, nullptr)) {
      const DWORD error = GetLastError();
      // The system could not read the bytes: when they come from the mapped
      // input, reading them here raises the fault that reports the input
      // cut short.
      if (error == ERROR_INVALID_USER_BUFFER || error == ERROR_NOACCESS)
        for (DWORD at = 0; at < want; at += 4096)
          (void)*static_cast<const volatile char*>(p + at);
      reason = win::errorText(error);
      return false;
    }
    if (n == 0) {
      reason = "the output accepted no more bytes";
      return false;
    }
    p += n;
    size -= n;
  }
  return true;
}

bool patchOutput(Output& out, std::uint64_t offset, const void* data, std::size_t size,
                 std::string& reason) {
  // A write at an offset moves the file position: put it back after.
  const HANDLE h = win::handleOf(out.fd);
  LARGE_INTEGER zero{}, here{};
  if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT)) {
    reason = systemReason();
    return false;
  }
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD n = 0;
    if (!WriteFile(h, p, DWORD(std::min<std::size_t>(size, 1u << 30)), &n, &at) || n == 0) {
      reason = n == 0 && GetLastError() == NO_ERROR ? "the output accepted no more bytes"
                                                    : systemReason();
      return false;
    }
    p += n;
    size -= n;
    offset += n;
  }
  if (!SetFilePointerEx(h, here, nullptr, FILE_BEGIN)) {
    reason = systemReason();
    return false;
  }
  return true;
}

bool finishOutput(Output& out, std::string& reason) {
  const int fd = out.fd;
  if (out.replacing && !FlushFileBuffers(win::handleOf(fd))) {
    reason = systemReason();
    discardOutput(out);
    return false;
  }
  out.fd = -1;
  if (_close(fd) != 0) {
    reason = systemReason();
    discardOutput(out);
    return false;
  }
  if (out.direct) return true;
  // One step, written through to the disk. The console handler waits while
  // it happens, so the file moved is never one it has removed.
  AcquireSRWLockExclusive(&gLock);
  const bool moved = MoveFileExW(win::widen(out.tempPath).c_str(), win::widen(out.target).c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  const DWORD error = GetLastError();
  if (moved) gTempSet = false;
  ReleaseSRWLockExclusive(&gLock);
  if (!moved) {
    reason = win::errorText(error);
    discardOutput(out);
    return false;
  }
  out.tempPath.clear();
  return true;
}

void discardOutput(Output& out) {
  if (out.fd >= 0) _close(out.fd);
  out.fd = -1;
  if (!out.tempPath.empty()) {
    AcquireSRWLockExclusive(&gLock);
    gTempSet = false;
    DeleteFileW(win::widen(out.tempPath).c_str());
    ReleaseSRWLockExclusive(&gLock);
    out.tempPath.clear();
  }
}

} // namespace vornal
