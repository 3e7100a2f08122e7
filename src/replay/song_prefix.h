/* What both song forms share: reading bytes, the song prefix and the mark
 * that tells a compact song from a packed one. Included by replay.c and
 * compact.c only; everything here is static. */
#ifndef VORNAL_SONG_PREFIX_H
#define VORNAL_SONG_PREFIX_H

#include "vornal/replay.h"

#ifdef VORNAL_REPLAY_BYTE
#define FIELD_BYTE(p) VORNAL_REPLAY_BYTE(p)
#else
#define VORNAL_REPLAY_BYTE(p) (*(p))
/* Header fields are read a volatile byte at a time, which no compiler may
 * widen or merge: optimising compilers otherwise join the shifts and ors of
 * be16/be32 into one word or long read, and on a 68000 a word read at an odd
 * address (songs and their fields lie at any address) is an address error.
 * They are read once per song, so this costs nothing per frame. */
#define FIELD_BYTE(p) (*(const volatile uint8_t*)(p))
#endif
#define BYTE_AT(base, offset) ((unsigned)VORNAL_REPLAY_BYTE((base) + (offset)))
#define FIELD_AT(base, offset) ((unsigned)FIELD_BYTE((base) + (offset)))

/* The compact header's first four bytes: "vcp" and the format version. */
#define COMPACT_MARK 0x76637001ul

static uint32_t be32(const uint8_t* p, size_t offset) {
  return (uint32_t)FIELD_AT(p, offset) << 24 | (uint32_t)FIELD_AT(p, offset + 1) << 16 |
         (uint32_t)FIELD_AT(p, offset + 2) << 8 | (uint32_t)FIELD_AT(p, offset + 3);
}

static unsigned bitCount(uint16_t mask) {
  unsigned n = 0;
  while (mask != 0) {
    mask = (uint16_t)(mask & (mask - 1u));
    ++n;
  }
  return n;
}

/* Length of the song prefix (the 34-byte header, the digidrum blocks and the
 * three strings), or 0 when it does not fit in `size`. */
static size_t songPrefix(const uint8_t* song, size_t size) {
  size_t pos = 34;
  uint16_t numDigiDrums;
  unsigned str;
  if (size < 34) return 0;
  numDigiDrums = (uint16_t)(FIELD_AT(song, 20) << 8 | FIELD_AT(song, 21));
  /* `pos` never passes `size`, so `size - pos` is what is left. */
  while (numDigiDrums-- > 0) {
    uint32_t length;
    if (size - pos < 4) return 0;
    length = be32(song, pos);
    pos += 4;
    if (length > size - pos) return 0;
    pos += (size_t)length;
  }
  for (str = 0; str < 3; ++str) {
    while (pos < size && BYTE_AT(song, pos) != 0)
      ++pos;
    if (pos == size) return 0;
    ++pos;
  }
  return pos;
}

/* 1 when the compact mark lies at `at`. */
static int compactMarkAt(const uint8_t* song, size_t size, size_t at) {
  return size - at >= 4 && be32(song, at) == COMPACT_MARK;
}

#endif
