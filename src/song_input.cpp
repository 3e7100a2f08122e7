#include "song_input.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornal {

namespace {

// Reads to end of file. Returns false with errno set on a read error.
bool readToEnd(int fd, std::vector<std::uint8_t>& out, std::size_t expected) {
  out.resize(expected > 0 ? expected : 65536);
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    have += std::size_t(n);
  }
  out.resize(have);
  return true;
}

} // namespace

InputResult loadSong(const char* path, SongFile& song) {
  InputResult result;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.status = InputStatus::OpenFailed;
    return result;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result.status = InputStatus::ReadFailed;
    result.reason = std::strerror(errno);
    ::close(fd);
    return result;
  }
  song.device = std::uint64_t(st.st_dev);
  song.inode = std::uint64_t(st.st_ino);
  const bool regular = S_ISREG(st.st_mode);
  if (regular && st.st_size > 0) {
    void* map = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      song.map = map;
      song.mapLength = std::size_t(st.st_size);
      song.bytes = Bytes(static_cast<const std::uint8_t*>(map), song.mapLength);
      song.inSize = st.st_size;
      song.fd = fd;
    }
  }
  if (song.map == nullptr) {
    // A pipe, a device, an empty file or one the system cannot map.
    const std::size_t expected = regular ? std::size_t(st.st_size) : 0;
    const bool read = readToEnd(fd, song.owned, expected);
    const int readErrno = errno;
    if (::close(fd) != 0 && read) {
      result.status = InputStatus::ReadFailed;
      result.reason = std::strerror(errno);
      return result;
    }
    if (!read) {
      result.status = InputStatus::ReadFailed;
      result.reason = std::strerror(readErrno);
      return result;
    }
    if (regular && song.owned.size() != expected) {
      result.status = InputStatus::ReadFailed;
      result.reason = "read " + std::to_string(song.owned.size()) + " bytes of " +
                      std::to_string(expected) + ": the file changed while being read";
      return result;
    }
    song.bytes = Bytes(song.owned.data(), song.owned.size());
    song.inSize = std::int64_t(song.owned.size());
  }
  if (looksLikeLha(song.bytes)) {
    std::vector<std::uint8_t> unpacked;
    if (!unpackLha(song.bytes, unpacked, result.reason)) {
      result.status = InputStatus::BadSong;
      return result;
    }
    const std::int64_t inSize = song.inSize;
    releaseSong(song); // the archive's bytes are no longer needed
    song.owned = std::move(unpacked);
    song.bytes = Bytes(song.owned.data(), song.owned.size());
    song.inSize = inSize;
  }
  return result;
}

void releaseSong(SongFile& song) {
  if (song.map != nullptr) ::munmap(song.map, song.mapLength);
  if (song.fd >= 0) ::close(song.fd);
  song.map = nullptr;
  song.fd = -1;
  song.bytes = Bytes();
  song.owned.clear();
}

void detachSong(SongFile& song) {
  if (song.map == nullptr) return;
  std::vector<std::uint8_t> copy(song.bytes.begin(), song.bytes.end());
  const std::int64_t inSize = song.inSize;
  releaseSong(song);
  song.owned = std::move(copy);
  song.bytes = Bytes(song.owned.data(), song.owned.size());
  song.inSize = inSize;
}

bool looksLikeLha(Bytes data) {
  if (data.size() < 22) return false;
  const bool method =
      data[2] == '-' && data[3] == 'l' && (data[4] == 'h' || data[4] == 'z') && data[6] == '-';
  return method && data[20] <= 3;
}

} // namespace vornal
