// File input: loads the song whole, mapped where possible, read otherwise.
#pragma once

#include "vornal_types.h"

#include <string>

#include <vector>

namespace vornal {

struct SongFile {
  std::int64_t inSize = 0; // length of the input file as found on disk
  Bytes bytes;             // the song itself
  void* map = nullptr;
  std::size_t mapLength = 0;
  std::vector<std::uint8_t> owned; // bytes read, or unpacked from an archive
  // While `bytes` is the mapped file, or a file read without its digidrums:
  // its descriptor, so that long runs of it can be copied file to file; -1
  // otherwise.
  int fd = -1;
  // Bytes of digidrum data left out of `bytes`, for a file too large to map:
  // there `bytes` holds the song with every digidrum length set to 0, and
  // the song prefix is in the file, bytes 0 to ymRegStream + omitted.
  std::uint64_t omitted = 0;
  std::uint64_t device = 0, inode = 0;
};

enum class InputStatus { Ok, OpenFailed, ReadFailed, BadSong };

struct InputResult {
  InputStatus status = InputStatus::Ok;
  std::string reason;
};

// Loads the input. A regular file is mapped read-only and stays open until
// releaseSong; one that cannot be mapped is read without its digidrums'
// data and also stays open; a pipe or a device is read to its end and
// closed. An LHA archive is left packed (unwrapSong takes it off), and read
// from a stream up to the size an archive may have.
InputResult loadSong(const char* path, SongFile& song);

// Loads the whole file as it is, for readers that need every byte: mapped
// where possible, read otherwise; archives are left packed.
InputResult loadFile(const char* path, SongFile& song);

void releaseSong(SongFile& song);

// Copies a mapped song into memory and lets go of the file, for when the
// file itself is about to be written. False when the song is too large for
// that (its digidrums were left on disk).
bool detachSong(SongFile& song);

// Lets go of the file and holds `unpacked` as the song instead (what an
// archive held); inSize stays the file's.
void holdUnpacked(SongFile& song, std::vector<std::uint8_t>&& unpacked);

} // namespace vornal
