// The layout walk: finds the register data of a song held in memory.
#pragma once

#include "vornal_types.h"

namespace vornal {

// Bounds-checked reads of big-endian fields, assembled byte by byte.
// Each returns false, leaving `out` alone, when the field runs past the end.
bool readU16BE(Bytes data, std::size_t offset, std::uint32_t& out);
bool readU32BE(Bytes data, std::size_t offset, std::uint32_t& out);

// Why a digidrum does not fit: its length field, or its bytes, run past the
// end with `left` bytes left. Shared by every reader of the walk.
std::string drumLengthMissing(std::uint32_t drum, std::uint32_t numDigiDrums, std::uint64_t left);
std::string drumTooLong(std::uint32_t drum, std::uint32_t numDigiDrums, std::uint32_t length,
                        std::uint64_t left);

// Steps over the header, the digidrum blocks and the three strings: the
// view of a song prefix, without looking at what follows it. A packed song
// has the same prefix, so its reader walks it the same way.
LayoutResult walkPrefix(Bytes ymData);

// Steps over the header, the digidrum blocks and the three strings and
// checks that 16 x numFrames register bytes follow. Never reads outside
// `ymData`; a song that does not fit comes back with a reason.
LayoutResult walkLayout(Bytes ymData);

// How far a song reaches, worked out from its first bytes as they arrive,
// so that a stream need not be kept beyond the song. Feed it all the bytes
// so far, again after each new piece; it resumes where it stopped.
struct SongExtent {
  bool started = false;
  std::uint32_t numFrames = 0;
  std::uint32_t drumsLeft = 0;
  int stringsLeft = 3;
  std::uint64_t cursor = kHeaderBytes; // the next byte the walk needs
  bool known = false;
  std::uint64_t extent = 0; // once known: prefix and register planes
};
void scanSongExtent(SongExtent& scan, Bytes data);

} // namespace vornal
