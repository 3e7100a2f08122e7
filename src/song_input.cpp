#include "song_input.h"

#include "retry.h"
#include "song_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Windows through Cygwin would otherwise translate line ends.
#ifndef O_BINARY
#define VORNAL_O_BINARY 0
#else
#define VORNAL_O_BINARY O_BINARY
#endif

namespace vornal {

namespace {

// An LHA archive read from a stream is kept up to this size: its member may
// unpack to 32 MiB, and a stored member is no smaller packed.
constexpr std::uint64_t kMaxArchiveBytes = 33u * 1024 * 1024;

// Reads to end of file, keeping only the bytes the song reaches (an
// archive's worth for an LHA archive) and counting the rest, so that a
// stream of any length costs no more memory than its song. Returns false
// with errno set on a read error.
bool readSong(int fd, std::vector<std::uint8_t>& kept, std::uint64_t& total) {
  kept.clear();
  total = 0;
  SongExtent scan;
  std::uint64_t keep = UINT64_MAX;
  bool decided = false;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t n = retryEintr([&] { return ::read(fd, chunk, sizeof chunk); });
    if (n < 0) return false;
    if (n == 0) return true;
    total += std::uint64_t(n);
    if (kept.size() >= keep) continue;
    kept.insert(kept.end(), chunk,
                chunk + std::min<std::uint64_t>(std::uint64_t(n), keep - kept.size()));
    if (decided || kept.size() < 22) continue;
    if (looksLikeLha(Bytes(kept.data(), kept.size()))) {
      keep = kMaxArchiveBytes;
      decided = true;
    } else {
      scanSongExtent(scan, Bytes(kept.data(), kept.size()));
      if (scan.known) {
        keep = scan.extent;
        decided = true;
      }
    }
    if (kept.size() > keep) kept.resize(std::size_t(keep));
  }
}

InputResult readFailed(std::string reason) {
  InputResult result;
  result.status = InputStatus::ReadFailed;
  result.reason = std::move(reason);
  return result;
}

} // namespace

InputResult loadSong(const char* path, SongFile& song) {
  InputResult result;
  const int fd = retryEintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC | VORNAL_O_BINARY); });
  if (fd < 0) {
    result.status = InputStatus::OpenFailed;
    return result;
  }
  struct stat st {};
  if (retryEintr([&] { return ::fstat(fd, &st); }) != 0) {
    const int err = errno;
    closeRetrying(fd);
    return readFailed(std::strerror(err));
  }
  song.device = std::uint64_t(st.st_dev);
  song.inode = std::uint64_t(st.st_ino);
  const bool regular = S_ISREG(st.st_mode);
  // A file larger than the address space is read, not mapped.
  if (regular && st.st_size > 0 && std::uint64_t(st.st_size) <= SIZE_MAX / 2) {
    void* map;
    do
      map = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    while (map == MAP_FAILED && errno == EINTR);
    if (map != MAP_FAILED) {
      song.map = map;
      song.mapLength = std::size_t(st.st_size);
      song.bytes = Bytes(static_cast<const std::uint8_t*>(map), song.mapLength);
      song.inSize = st.st_size;
      song.fd = fd;
    }
  }
  if (song.map == nullptr) {
    // A pipe, a device, a file that reports no size (procfs), or one the
    // system cannot map.
    std::uint64_t total = 0;
    const bool read = readSong(fd, song.owned, total);
    const int readErrno = errno;
    if (closeRetrying(fd) != 0 && read) return readFailed(std::strerror(errno));
    if (!read) return readFailed(std::strerror(readErrno));
    if (regular && st.st_size > 0 && total != std::uint64_t(st.st_size))
      return readFailed("read " + std::to_string(total) + " bytes of " +
                        std::to_string(st.st_size) + ": the file changed while being read");
    song.bytes = Bytes(song.owned.data(), song.owned.size());
    song.inSize = std::int64_t(total);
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
  if (song.fd >= 0) closeRetrying(song.fd);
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
