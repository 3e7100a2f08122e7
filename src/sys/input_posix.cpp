// File input on POSIX systems.
#include "input_calls.h"
#include "retry.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornal::input {
int openInput(const char* path) {
  return retryEintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC | VORNAL_O_BINARY); });
}

bool inspect(int fd, FileFacts& facts) {
  struct stat st {};
  if (retryEintr([&] { return ::fstat(fd, &st); }) != 0) return false;
  facts.regular = S_ISREG(st.st_mode);
  facts.size = st.st_size;
  facts.device = std::uint64_t(st.st_dev);
  facts.inode = std::uint64_t(st.st_ino);
  return true;
}

void* mapInput(int fd, std::size_t length) {
  void* map;
  do
    map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  while (map == MAP_FAILED && errno == EINTR);
  return map == MAP_FAILED ? nullptr : map;
}

void unmapInput(void* map, std::size_t length) {
  ::munmap(map, length);
}

int closeInput(int fd) {
  return closeRetrying(fd);
}

long long readSome(int fd, void* into, std::size_t size) {
  return retryEintr([&] { return ::read(fd, into, size); });
}

long long readSomeAt(int fd, void* into, std::size_t size, std::uint64_t offset) {
  return retryEintr([&] { return ::pread(fd, into, size, off_t(offset)); });
}

std::string lastError() {
  return std::strerror(errno);
}

void noteEndOfFile() {
  errno = 0;
}

bool endedEarly() {
  return errno == 0;
}

} // namespace vornal::input
