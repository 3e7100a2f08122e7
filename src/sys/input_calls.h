// The system calls file input makes, one file per system: input_posix.cpp
// and input_win.cpp. Used by song_input.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornal::input {

struct FileFacts {
  bool regular = false;
  std::int64_t size = 0;
  std::uint64_t device = 0, inode = 0;
};

// A descriptor open for reading, or -1.
int openInput(const char* path);
// Size and identity; false with the system's error set.
bool inspect(int fd, FileFacts& facts);
// A read-only view of the whole file, or nullptr.
void* mapInput(int fd, std::size_t length);
void unmapInput(void* map, std::size_t length);
int closeInput(int fd);
// Bytes read (0 at the end), or -1 with the system's error set.
long long readSome(int fd, void* into, std::size_t size);
long long readSomeAt(int fd, void* into, std::size_t size, std::uint64_t offset);
// The system's last error, in words.
std::string lastError();
// A positioned read that came back short: noted, then told apart from an
// error.
void noteEndOfFile();
bool endedEarly();

} // namespace vornal::input
