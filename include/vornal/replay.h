/* vornal replay decoder: plays packed and compact songs frame by frame.
 *
 * C99, freestanding: no library calls, no allocation, no assumption about
 * the width of int, byte order or alignment. Builds as C and as C++.
 *
 * Two forms:
 * - vornal_replay: the whole packed song (or its prefix and as much of the
 *   frame stream as is at hand) in memory; knows the frame count and loops.
 * - vornal_stream: the frame stream handed over in pieces of any size, for
 *   songs read from a card or a serial line; 24 bytes of state.
 * - vornal_compact: a whole compact song (docs/compact-format.md) in memory,
 *   read in place; 27 bytes of state on the AVR.
 *
 * On machines whose constant data lives in its own address space (AVR flash),
 * build replay.c with VORNAL_REPLAY_BYTE(p) defined to read one byte there,
 * e.g. pgm_read_byte(p): the whole-song form then reads the song from flash.
 * The streaming form always reads its pieces from ordinary memory. The
 * compact form is in compact.c, so that a player of one form links only its
 * own decoder. */
#ifndef VORNAL_REPLAY_H
#define VORNAL_REPLAY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes. Errors are negative and sticky: once a call has failed,
 * every later call on the same state returns the same code. */
#define VORNAL_REPLAY_END 0        /* the song has no frames */
#define VORNAL_REPLAY_FRAME 1      /* a frame was decoded */
#define VORNAL_REPLAY_WRAPPED 2    /* a frame was decoded, the first after a loop wrap */
#define VORNAL_REPLAY_TRUNCATED -1 /* the header or a record runs past the end of the data */
#define VORNAL_REPLAY_NOT_KEY -2   /* frame 0 or the loop frame is not a full key frame */
/* Compact songs only: */
#define VORNAL_REPLAY_BAD_ITEM -3 /* a byte no item starts with, a mask index past the dictionary,
                                     mask bits 14-15, an item or a dictionary crossing its page end,
                                     a page without items */
#define VORNAL_REPLAY_BAD_REF -4  /* a reference outside its page or not wholly before itself, nested
                                     too deep, or replaying next-page/end */
#define VORNAL_REPLAY_WRONG_FORM -5 /* a compact song given to the packed decoder, or the reverse */
#define VORNAL_REPLAY_BAD_SONG -6   /* the header's frame count or page shift out of range; frame
                                       count, loop position, key frames or end item not as the
                                       header says (the loop position is also checked on a wrap) */

/* Decoder state. Its fields may be read; change them only through the
 * functions below. 24 bytes where pointers and size_t are 16-bit (AVR), 34 on
 * the 68000, 56 on 64-bit machines. */
typedef struct vornal_replay {
  const uint8_t* packed; /* the packed song */
  size_t size;           /* bytes at `packed` */
  size_t stream;         /* offset of frame 0's record: the song prefix's length */
  size_t pos;            /* offset of the next record */
  size_t loop;           /* offset of the loop frame's record, once known */
  uint16_t numFrames;    /* frame count, header bytes 14-15 */
  uint16_t loopFrame;    /* loop frame number, header bytes 30-31 */
  uint16_t loopField;    /* loop offset field, header bytes 28-29 */
  uint16_t frame;        /* number of the frame last decoded */
  uint16_t next;         /* number of the frame to decode next */
  uint16_t mask;         /* change mask of the frame last decoded: bit r set
                            when register r got a new value */
  uint8_t flags;         /* internal */
  int8_t error;          /* 0, or the sticky error code */
} vornal_replay;

/* Walks the header, the digidrum blocks and the three strings of a packed
 * song and stands before frame 0. Only that prefix must lie inside `size`;
 * records are checked as they are decoded. Returns 0, or
 * VORNAL_REPLAY_TRUNCATED when the prefix does not fit. */
int vornal_replay_open(vornal_replay* r, const uint8_t* packed, size_t size);

/* Decodes the next frame into `regs`, which must hold the previous frame:
 * pass the same array every time. Only the registers set in r->mask are
 * written. After the last frame the song goes on at the loop frame (frame 0
 * when the loop frame lies outside the song); the first frame after that
 * wrap returns VORNAL_REPLAY_WRAPPED and is a full key frame. Returns
 * VORNAL_REPLAY_FRAME, VORNAL_REPLAY_WRAPPED, VORNAL_REPLAY_END for a song
 * of no frames, or a negative error code. Never reads outside the data. */
int vornal_replay_next(vornal_replay* r, uint8_t regs[16]);

/* Positions the decoder on the loop frame, for a player that resumes at the
 * loop: the next vornal_replay_next decodes the loop key frame. Jumps through
 * the loop offset field when that field must hold the whole offset (loop
 * frame 3640 or less), and otherwise steps over the records in front of the
 * loop frame without decoding them. Returns 0 or a negative error code. */
int vornal_replay_seek_loop(vornal_replay* r);

/* The streaming form: no frame count, no loop; the caller feeds the frame
 * stream (the bytes after the song prefix) and restarts it where it likes. */
typedef struct vornal_stream {
  uint8_t regs[16]; /* register values after the frame last completed */
  uint16_t mask;    /* change mask of the record being read, then of the frame */
  uint16_t left;    /* registers of the current record still to come */
  uint16_t known;   /* registers that have had a value */
  uint8_t phase;    /* internal */
  int8_t error;     /* 0, or the sticky error code */
} vornal_stream;

/* Starts before a full key frame: frame 0, or the loop frame's record. */
void vornal_stream_start(vornal_stream* s);

/* Consumes bytes of `data` up to the end of one record. Sets *used to the
 * number of bytes consumed (0 to size). Returns VORNAL_REPLAY_FRAME when a
 * record was completed (s->regs and s->mask hold the frame); 0 when all
 * `size` bytes went into a record not yet complete; VORNAL_REPLAY_NOT_KEY
 * when a record completes with registers that never had a value. */
int vornal_stream_push(vornal_stream* s, const uint8_t* data, size_t size, size_t* used);

/* 1 when the song prefix is followed by the compact mark, else 0: which of
 * vornal_replay_open and vornal_compact_open to use. */
int vornal_song_is_compact(const uint8_t* song, size_t size);

/* The compact form: the whole song in memory, read in place. Offsets into
 * its item stream are size_t, narrowed to 32 bits where size_t is wider: a
 * compact stream never needs more. */
#if SIZE_MAX > 0xFFFFFFFFu
typedef uint32_t vornal_compact_offset;
#else
typedef size_t vornal_compact_offset;
#endif

/* Decoder state. Its fields may be read; change them only through the
 * functions below. 27 bytes where pointers and size_t are 16-bit (AVR), 42 on
 * the 68000, 48 on 64-bit machines; of that, what changes from frame to frame
 * (pos to error) is 15, 21 and 21 bytes. */
typedef struct vornal_compact {
  const uint8_t* items;           /* the item stream, after the compact header */
  vornal_compact_offset size;     /* bytes of the item stream at hand */
  vornal_compact_offset loop;     /* loop position (the size when past the data) */
  vornal_compact_offset pageMask; /* keeps the page's start of an offset; 0 for one page */
  uint16_t numFrames;             /* frame count, header bytes 12-15 */
  uint16_t loopFrame;             /* loop frame number, header bytes 28-31, 0xFFFF when larger */
  vornal_compact_offset pos;      /* offset of the next item */
  vornal_compact_offset ret[2];   /* per reference level: where its run returns to */
  uint16_t frame;                 /* number of the frame last decoded (0xFFFF before frame 0) */
  uint16_t mask;                  /* registers written by the frame last decoded (bits 0-13) */
  uint8_t left[2];                /* per reference level: items of its run still to replay */
  uint8_t depth;                  /* reference levels open, 0 to 2 */
  uint8_t flags;                  /* internal */
  int8_t error;                   /* 0, or the sticky error code */
} vornal_compact;

/* Walks the song prefix and the compact header and stands before frame 0.
 * Returns 0; VORNAL_REPLAY_WRONG_FORM when no compact mark follows the
 * prefix; VORNAL_REPLAY_TRUNCATED when the prefix, the compact header or the
 * first page's dictionary does not fit; VORNAL_REPLAY_BAD_SONG for a frame
 * count above 65535 or a page shift other than 0 or 8 to 16;
 * VORNAL_REPLAY_BAD_ITEM for a first dictionary of more than 240 masks or
 * larger than its page. */
int vornal_compact_open(vornal_compact* c, const uint8_t* song, size_t size);

/* Decodes the next frame: writes regs[r] for each bit r set in c->mask, which
 * holds only registers the chip is to be written (0-13; 13 only for a new
 * envelope shape, never 0xFF), so a player writes exactly those. The other
 * registers are left as they are. After the end item the song goes on at the
 * loop frame (frame 0 when the loop frame lies outside the song); the first
 * frame after that wrap returns VORNAL_REPLAY_WRAPPED. Returns
 * VORNAL_REPLAY_FRAME, VORNAL_REPLAY_WRAPPED, VORNAL_REPLAY_END for a song
 * of no frames, or a negative error code. Never reads outside the song, and
 * each call steps over at most two finished runs, one page, one wrap and two
 * references before its frame. */
int vornal_compact_next(vornal_compact* c, uint8_t regs[16]);

/* The whole-song check: plays the song once, from frame 0 to the first frame
 * after the wrap, and returns 0 when every rule of the format holds, else the
 * negative code of the first rule broken. Its work grows in step with the
 * song's frames and bytes. Its own locals take 194 bytes of stack on the AVR
 * and 256 on the 68000 (gcc -Os). */
int vornal_compact_check(const uint8_t* song, size_t size);

#ifdef __cplusplus
}
#endif

#endif
