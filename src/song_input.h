// File input: loads the song whole, mapped where possible, read otherwise.
#pragma once

#include "vornal_types.h"

#include <vector>

namespace vornal {

struct SongFile {
  std::int64_t inSize = 0; // length of the input file as found on disk
  Bytes bytes;             // the song itself
  void* map = nullptr;
  std::size_t mapLength = 0;
  std::vector<std::uint8_t> owned; // bytes read, or unpacked from an archive
};

enum class InputStatus { Ok, OpenFailed, ReadFailed, BadSong };

struct InputResult {
  InputStatus status = InputStatus::Ok;
  std::string reason;
};

// Opens, loads and closes the input. A regular file is mapped read-only; a
// pipe, a device or a file that cannot be mapped is read to its end. An LHA
// archive is unpacked, and `bytes` is the song inside it.
InputResult loadSong(const char* path, SongFile& song);

void releaseSong(SongFile& song);

// True when the bytes start with an LHA archive header.
bool looksLikeLha(Bytes data);

// Unpacks the single member of an LHA archive. False, with a reason, for a
// damaged archive or one this build cannot unpack.
bool unpackLha(Bytes archive, std::vector<std::uint8_t>& song, std::string& reason);

} // namespace vornal
