// File input: the song loaded whole, mapped where possible, read otherwise,
// through the system's calls in input_posix.cpp or input_win.cpp.
#include "song_input.h"

#include "input_calls.h"
#include "song_layout.h"
#include "unwrap.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vornal {

namespace {

using namespace input;

// An LHA archive read from a stream is kept up to this size: its member may
// unpack to 32 MiB, and a stored member is no smaller packed.
constexpr std::uint64_t kMaxArchiveBytes = 33u * 1024 * 1024;

// Reads to end of file, keeping only the bytes the song reaches (an
// archive's worth for an LHA archive) and counting the rest, so that a
// stream of any length costs no more memory than its song. Returns false
// with the system's error set on a read error.
bool readSong(int fd, std::vector<std::uint8_t>& kept, std::uint64_t& total, bool whole) {
  kept.clear();
  total = 0;
  SongExtent scan;
  std::uint64_t keep = UINT64_MAX;
  bool decided = whole;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const long long n = readSome(fd, chunk, sizeof chunk);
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

bool preadAll(int fd, std::uint8_t* into, std::size_t length, std::uint64_t offset) {
  while (length > 0) {
    const long long n = readSomeAt(fd, into, length, offset);
    if (n <= 0) {
      if (n == 0) noteEndOfFile(); // the file ended early
      return false;
    }
    into += n;
    length -= std::size_t(n);
    offset += std::uint64_t(n);
  }
  return true;
}

InputResult failure(InputStatus status, std::string reason) {
  InputResult result;
  result.status = status;
  result.reason = std::move(reason);
  return result;
}

InputResult readFailed(std::string reason) {
  return failure(InputStatus::ReadFailed, std::move(reason));
}

InputResult badSong(std::string reason) {
  return failure(InputStatus::BadSong, std::move(reason));
}

std::string preadError() {
  return endedEarly() ? "the file shrank while being read" : lastError();
}

// A regular file too large to map (a 32-bit machine, a memory limit): the
// song is read with every digidrum's data left out and its length set to 0,
// so that only the header, the strings and the register planes are held.
// The prefix is copied from the file when the song is written.
InputResult readWithoutDrums(int fd, std::uint64_t fileSize, SongFile& song) {
  std::vector<std::uint8_t>& kept = song.owned;
  kept.assign(kHeaderBytes, 0);
  if (!preadAll(fd, kept.data(), kHeaderBytes, 0)) return readFailed(preadError());
  // An archive is unpacked in memory, all of it.
  if (looksLikeLha(Bytes(kept.data(), kept.size()))) return readFailed(std::strerror(ENOMEM));
  std::uint32_t numDigiDrums = 0;
  readU16BE(Bytes(kept.data(), kept.size()), 20, numDigiDrums);
  std::uint64_t cursor = kHeaderBytes;
  for (std::uint32_t drum = 1; drum <= numDigiDrums; ++drum) {
    std::uint8_t field[4];
    if (fileSize - cursor < 4)
      return badSong(drumLengthMissing(drum, numDigiDrums, fileSize - cursor));
    if (!preadAll(fd, field, 4, cursor)) return readFailed(preadError());
    std::uint32_t length = 0;
    readU32BE(Bytes(field, 4), 0, length);
    cursor += 4;
    if (length > fileSize - cursor)
      return badSong(drumTooLong(drum, numDigiDrums, length, fileSize - cursor));
    cursor += length;
    song.omitted += length;
    kept.insert(kept.end(), 4, 0);
  }
  // The strings and the register planes, as far as the song reaches.
  SongExtent scan;
  std::uint8_t chunk[64 * 1024];
  while (cursor < fileSize && !(scan.known && kept.size() >= scan.extent)) {
    std::size_t n = std::size_t(std::min<std::uint64_t>(sizeof chunk, fileSize - cursor));
    if (scan.known) n = std::size_t(std::min<std::uint64_t>(n, scan.extent - kept.size()));
    if (!preadAll(fd, chunk, n, cursor)) return readFailed(preadError());
    kept.insert(kept.end(), chunk, chunk + n);
    cursor += n;
    if (!scan.known) scanSongExtent(scan, Bytes(kept.data(), kept.size()));
  }
  if (scan.known && kept.size() > scan.extent) kept.resize(std::size_t(scan.extent));
  song.bytes = Bytes(kept.data(), kept.size());
  song.inSize = std::int64_t(fileSize);
  song.fd = fd;
  return InputResult();
}

// Loads the file; `whole` keeps every byte and leaves archives packed.
InputResult loadInput(const char* path, SongFile& song, bool whole) {
  const int fd = openInput(path);
  if (fd < 0) return failure(InputStatus::OpenFailed, "");
  FileFacts st;
  if (!inspect(fd, st)) {
    const std::string reason = lastError();
    closeInput(fd);
    return readFailed(reason);
  }
  song.device = st.device;
  song.inode = st.inode;
  const bool regular = st.regular;
  // A file larger than the address space is read, not mapped.
  if (regular && st.size > 0 && std::uint64_t(st.size) <= SIZE_MAX / 2) {
    void* map = mapInput(fd, std::size_t(st.size));
    if (map != nullptr) {
      song.map = map;
      song.mapLength = std::size_t(st.size);
      song.bytes = Bytes(static_cast<const std::uint8_t*>(map), song.mapLength);
      song.inSize = st.size;
      song.fd = fd;
    }
  }
  if (song.map == nullptr && regular && st.size >= std::int64_t(kHeaderBytes) && !whole) {
    // On success the song keeps the descriptor.
    const InputResult partial = readWithoutDrums(fd, std::uint64_t(st.size), song);
    if (partial.status != InputStatus::Ok) closeInput(fd);
    return partial;
  }
  if (song.map == nullptr) {
    // A pipe, a device, or a file that reports no size (procfs) or is too
    // small to map.
    std::uint64_t total = 0;
    const bool read = readSong(fd, song.owned, total, whole);
    const std::string readError = read ? std::string() : lastError();
    if (closeInput(fd) != 0 && read) return readFailed(lastError());
    if (!read) return readFailed(readError);
    if (regular && st.size > 0 && total != std::uint64_t(st.size))
      return readFailed("read " + std::to_string(total) + " bytes of " + std::to_string(st.size) +
                        ": the file changed while being read");
    song.bytes = Bytes(song.owned.data(), song.owned.size());
    song.inSize = std::int64_t(total);
  }
  return InputResult();
}

} // namespace

InputResult loadSong(const char* path, SongFile& song) {
  return loadInput(path, song, false);
}

InputResult loadFile(const char* path, SongFile& song) {
  return loadInput(path, song, true);
}

void releaseSong(SongFile& song) {
  if (song.map != nullptr) unmapInput(song.map, song.mapLength);
  if (song.fd >= 0) closeInput(song.fd);
  song.map = nullptr;
  song.fd = -1;
  song.omitted = 0;
  song.bytes = Bytes();
  song.owned.clear();
}

void holdUnpacked(SongFile& song, std::vector<std::uint8_t>&& unpacked) {
  const std::int64_t inSize = song.inSize;
  releaseSong(song);
  song.owned = std::move(unpacked);
  song.bytes = Bytes(song.owned.data(), song.owned.size());
  song.inSize = inSize;
}

bool detachSong(SongFile& song) {
  if (song.omitted > 0) return false;
  if (song.map == nullptr) return true;
  std::vector<std::uint8_t> copy(song.bytes.begin(), song.bytes.end());
  const std::int64_t inSize = song.inSize;
  releaseSong(song);
  song.owned = std::move(copy);
  song.bytes = Bytes(song.owned.data(), song.owned.size());
  song.inSize = inSize;
  return true;
}

} // namespace vornal
