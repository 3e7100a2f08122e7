// File input on Windows: handles under the C runtime's descriptors.
#include "input_calls.h"
#include "win_file.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <io.h>

namespace vornal::input {
int openInput(const char* path) {
  // Standard input by the name it has on POSIX systems.
  if (std::strcmp(path, "/dev/stdin") == 0) return _dup(0);
  const HANDLE h = CreateFileW(win::systemPath(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? -1 : win::adoptHandle(h, _O_RDONLY);
}

// Pipes and devices have no size and no identity: only disk files do.
bool inspect(int fd, FileFacts& facts) {
  const HANDLE h = win::handleOf(fd);
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return false;
  if (type != FILE_TYPE_DISK) return true;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) return false;
  facts.regular = !standard.Directory;
  facts.size = standard.EndOfFile.QuadPart;
  win::fileIdentity(h, facts.device, facts.inode);
  return true;
}

// A view of the whole file; the mapping object lives on with the view.
void* mapInput(int fd, std::size_t length) {
  const HANDLE mapping =
      CreateFileMappingW(win::handleOf(fd), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, length);
  CloseHandle(mapping);
  if (view != nullptr) win::noteMappedInput(view, length);
  return view;
}

void unmapInput(void* map, std::size_t) {
  win::noteMappedInput(nullptr, 0);
  UnmapViewOfFile(map);
}

int closeInput(int fd) {
  return _close(fd);
}

// A pipe whose writer has gone reports a broken pipe: that is its end.
long long readSome(int fd, void* into, std::size_t size) {
  DWORD got = 0;
  const DWORD want = DWORD(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(win::handleOf(fd), into, want, &got, nullptr)) return (long long)got;
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

long long readSomeAt(int fd, void* into, std::size_t size, std::uint64_t offset) {
  return win::readAt(win::handleOf(fd), into, size, offset);
}

std::string lastError() {
  return win::errorText(GetLastError());
}

void noteEndOfFile() {
  SetLastError(ERROR_HANDLE_EOF);
}

bool endedEarly() {
  return GetLastError() == ERROR_HANDLE_EOF;
}

} // namespace vornal::input
