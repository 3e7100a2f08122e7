// Unwrapping: what a file's first bytes say it is, and the LHA archives and
// gzip streams songs come in, unpacked in memory. Bytes in, bytes or a
// reason out; no I/O.
#pragma once

#include "vornal_types.h"

#include <string>
#include <vector>

namespace vornal {

// The forms a file's first bytes tell.
enum class SongForm { Ym, Vgm, Lha, Gzip, NoRegisterData, Unknown };
SongForm detectForm(Bytes data);

// True when the bytes start with an LHA archive header.
bool looksLikeLha(Bytes data);

// Unpacks the single member of an LHA archive. False, with a reason, for a
// damaged archive or one this build cannot unpack.
bool unpackLha(Bytes archive, std::vector<std::uint8_t>& song, std::string& reason);

// Unpacks a gzip stream (one member or several, as concatenated). Fails on
// a damaged stream, a bad CRC or length, and output past `limit` bytes.
ReadResult gunzip(Bytes data, std::vector<std::uint8_t>& out, std::size_t limit);

// The unpacked form of an archive or gzip stream is kept up to this size.
constexpr std::size_t kMaxUnwrappedBytes = 256u * 1024 * 1024;

// Which wrappers a program takes off. vornal reads YM songs in LHA
// archives; its layout walk reports anything else. vornal-ym also takes
// gzip, and refuses a wrapper inside a wrapper.
enum class Wrappers { Lha, LhaOrGzip };

struct Unwrapped {
  bool ok = true;
  std::string error;   // why the wrapper could not be taken off
  std::string wrapper; // "LHA", "gzip", or empty when there was none
};

// Takes the wrapper off `data`, which then views `storage`. Bytes without a
// wrapper are left as they are.
Unwrapped unwrapSong(Bytes& data, std::vector<std::uint8_t>& storage, Wrappers which);

} // namespace vornal
