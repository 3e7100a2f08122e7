/* vornal replay decoder, compact form. See include/vornal/replay.h and
 * docs/compact-format.md.
 *
 * Offsets count from the start of the item stream. Every multi-byte value
 * is assembled from single bytes through unsigned arithmetic, as in
 * replay.c. */
#include "song_prefix.h"

typedef vornal_compact_offset Offset;

#define ITEM_GIVEN_MASK 0xF0u /* below it: a dictionary index */
#define ITEM_REF 0xFCu
#define ITEM_NEXT_PAGE 0xFDu
#define ITEM_END 0xFEu

#define MAX_MASKS 240u
#define MAX_DEPTH 2u
#define CHIP_BITS 0x3FFFu /* registers 0-13 */
#define KEY_BITS 0x1FFFu  /* registers 0-12: set on every key frame */
#define REF_BYTES 4u

#define FLAG_PAGED 1u /* the song has pages, even where pageMask cannot tell (16-bit offsets) */

#define OFFSET_MAX ((Offset) ~(Offset)0)

/* The whole-song check's notes, taken as the song is played. Item starts of
 * the top level are kept per block of 512 stream bytes, the first start in
 * each: a reference target is an item start when walking the items from its
 * block's first start lands on it. An item is 17 bytes at most, so that
 * start lies within 16 bytes of the block's start, except in the block of a
 * page's first item, where the walk starts from that item. References reach
 * back less than 65536 bytes, so a lookup needs the blocks from 128 before
 * the last one noted: 128 slots, the block's number modulo 128, and the one
 * a new block takes over kept aside (no division: the 68000 and the 8-bit
 * CPUs have none for 32 bits). The notes fit the 256 bytes of locals some
 * 8-bit compilers allow. */
#define CHECK_BLOCK_SHIFT 9
#define CHECK_SLOTS 128u
typedef struct CheckNotes {
  uint8_t first[CHECK_SLOTS]; /* per block: its first item start's offset in it */
  uint8_t evicted;            /* the first start of the block 128 before `block` */
  Offset block;               /* block of the last item start noted */
  Offset itemPos;             /* item of the frame last decoded */
  Offset endPos;              /* the end item's offset */
  uint8_t topLevel;           /* the frame last decoded came from a top-level record */
  uint8_t noted;              /* any item start noted yet */
} CheckNotes;

static int stop(vornal_compact* c, int code) {
  c->error = (int8_t)code;
  return code;
}

/* Two bytes, little-endian. Plain reads joined by a multiply and an add, as
 * in replay.c, which no compiler merges into a word read at an odd address. */
static uint16_t le16(const uint8_t* p, Offset offset) {
  return (uint16_t)(BYTE_AT(p, offset) + BYTE_AT(p, offset + 1) * 256u);
}

/* Checks the dictionary at `dict`, the start of a page, and gives the offset
 * of the page's first item. The dictionary and at least one more byte (the
 * page's last item) lie in the page. */
static int openPage(const vornal_compact* c, Offset dict, Offset* first, const CheckNotes* notes) {
  unsigned n, i;
  if (dict >= c->size) return VORNAL_REPLAY_TRUNCATED;
  n = BYTE_AT(c->items, dict);
  if (n > MAX_MASKS || 2u * n + 1u > (Offset)~c->pageMask) return VORNAL_REPLAY_BAD_ITEM;
  if (c->size - dict < 1u + 2u * n) return VORNAL_REPLAY_TRUNCATED;
  /* The check also refuses masks that no item uses. */
  if (notes != 0)
    for (i = 0; i < n; ++i)
      if (le16(c->items, dict + 1u + 2u * i) & ~CHIP_BITS) return VORNAL_REPLAY_BAD_ITEM;
  *first = dict + 1u + 2u * n;
  return 0;
}

static void noteItem(CheckNotes* notes, Offset pos) {
  const Offset block = pos >> CHECK_BLOCK_SHIFT;
  if (!notes->noted || block != notes->block) {
    /* Its offset in the block; kept only where it is below 256. */
    uint8_t* const slot = &notes->first[block & (CHECK_SLOTS - 1u)];
    notes->evicted = *slot;
    *slot = (uint8_t)(pos & 0xFFu);
    notes->block = block;
    notes->noted = 1;
  }
}

/* Length of the top-level item at `pos`, one the check has already played. */
static Offset itemLength(const vornal_compact* c, Offset pos) {
  const unsigned h = BYTE_AT(c->items, pos);
  if (h < ITEM_GIVEN_MASK) return 1u + bitCount(le16(c->items, (pos & c->pageMask) + 1u + 2u * h));
  if (h == ITEM_GIVEN_MASK) return 3u + bitCount(le16(c->items, pos + 1u));
  return h == ITEM_REF ? REF_BYTES : 1u;
}

/* 1 when a top-level item starts at `target`, which lies in the current page
 * at or after its first item and less than 65536 bytes before the item last
 * noted. */
static int itemStartsAt(const vornal_compact* c, const CheckNotes* notes, Offset target) {
  const Offset block = target >> CHECK_BLOCK_SHIFT, page = target & c->pageMask;
  const Offset pageFirst = page + 1u + 2u * BYTE_AT(c->items, page);
  const uint8_t first = block + CHECK_SLOTS == notes->block ? notes->evicted
                                                             : notes->first[block & (CHECK_SLOTS - 1u)];
  Offset at = pageFirst >> CHECK_BLOCK_SHIFT == block ? pageFirst
                                                      : (Offset)(block << CHECK_BLOCK_SHIFT) + first;
  while (at < target)
    at += itemLength(c, at);
  return at == target;
}

/* Decodes items up to and including the next frame record. */
static int decode(vornal_compact* c, uint8_t regs[16], CheckNotes* notes) {
  const uint8_t* const items = c->items;
  Offset pos = c->pos;
  int wrapped = 0, code;

  for (;;) {
    unsigned h;
    Offset room;
    int over;

    if (c->depth != 0 && c->left[c->depth - 1u] == 0) { /* a replayed run is over */
      pos = c->ret[--c->depth];
      continue;
    }
    if (pos >= c->size) return stop(c, VORNAL_REPLAY_TRUNCATED);
    h = BYTE_AT(items, pos);
    /* Bytes an item other than a page's last may take: inside a run, up to
     * the reference that replays it; at the top level, up to the page's
     * last byte, which its next page or end item needs. */
    if (c->depth != 0) {
      room = c->ret[c->depth - 1u] - REF_BYTES - pos;
      over = VORNAL_REPLAY_BAD_REF;
    } else {
      room = (Offset)~c->pageMask - (pos & (Offset)~c->pageMask);
      over = VORNAL_REPLAY_BAD_ITEM;
      if (notes != 0) noteItem(notes, pos);
    }
    if (wrapped && h > ITEM_GIVEN_MASK) return stop(c, VORNAL_REPLAY_BAD_SONG);

    if (h <= ITEM_GIVEN_MASK) { /* a frame record */
      Offset at = pos + 1u, length;
      uint16_t mask, bits;
      unsigned reg;
      if (h == ITEM_GIVEN_MASK) {
        if (room < 3u) return stop(c, over);
        if (c->size - pos < 3u) return stop(c, VORNAL_REPLAY_TRUNCATED);
        mask = le16(items, at);
        at += 2u;
      } else {
        const Offset dict = pos & c->pageMask;
        if (h >= BYTE_AT(items, dict)) return stop(c, VORNAL_REPLAY_BAD_ITEM);
        mask = le16(items, dict + 1u + 2u * h);
      }
      if (mask & ~CHIP_BITS) return stop(c, VORNAL_REPLAY_BAD_ITEM);
      length = (at - pos) + bitCount(mask);
      if (room < length) return stop(c, over);
      if (c->size - pos < length) return stop(c, VORNAL_REPLAY_TRUNCATED);
      for (reg = 0, bits = mask; bits != 0; ++reg, bits = (uint16_t)(bits >> 1))
        if (bits & 1u) regs[reg] = (uint8_t)BYTE_AT(items, at++);
      if (notes != 0) {
        notes->itemPos = pos;
        notes->topLevel = c->depth == 0;
      }
      if (c->depth != 0) --c->left[c->depth - 1u];
      c->pos = pos + length;
      c->mask = mask;
      c->frame = (uint16_t)(c->frame + 1u);
      return wrapped ? VORNAL_REPLAY_WRAPPED : VORNAL_REPLAY_FRAME;
    }

    if (h == ITEM_REF) {
      Offset distance, first;
      unsigned count;
      if (room < REF_BYTES) return stop(c, over);
      if (c->size - pos < REF_BYTES) return stop(c, VORNAL_REPLAY_TRUNCATED);
      if (c->depth == MAX_DEPTH) return stop(c, VORNAL_REPLAY_BAD_REF);
      distance = le16(items, pos + 1u);
      count = BYTE_AT(items, pos + 3u);
      first = (pos & c->pageMask) + 1u + 2u * BYTE_AT(items, pos & c->pageMask);
      /* The run starts on an item of this page, in front of the reference. */
      if (count == 0 || distance == 0 || distance > pos - first)
        return stop(c, VORNAL_REPLAY_BAD_REF);
      if (notes != 0 && c->depth == 0 && !itemStartsAt(c, notes, pos - distance))
        return stop(c, VORNAL_REPLAY_BAD_REF);
      if (c->depth != 0) --c->left[c->depth - 1u]; /* one item of the outer run */
      c->ret[c->depth] = pos + REF_BYTES;
      c->left[c->depth] = (uint8_t)count;
      ++c->depth;
      pos -= distance;
      continue;
    }

    if (h != ITEM_NEXT_PAGE && h != ITEM_END) return stop(c, VORNAL_REPLAY_BAD_ITEM);
    if (c->depth != 0) return stop(c, VORNAL_REPLAY_BAD_REF);

    if (h == ITEM_NEXT_PAGE) {
      const Offset page = pos & c->pageMask;
      if (!(c->flags & FLAG_PAGED)) return stop(c, VORNAL_REPLAY_BAD_ITEM);
      /* A page holds an item before its next page item, so that a frame
       * never waits for more than one page step. */
      if (pos == page + 1u + 2u * BYTE_AT(items, page)) return stop(c, VORNAL_REPLAY_BAD_ITEM);
      if (c->pageMask == 0 || c->size - page <= (Offset)~c->pageMask)
        return stop(c, VORNAL_REPLAY_TRUNCATED);
      code = openPage(c, page + (Offset)~c->pageMask + 1u, &pos, notes);
      if (code != 0) return stop(c, code);
      continue;
    }

    /* The end: on at the loop position, which holds the loop key frame. */
    {
      Offset first;
      if (notes != 0) notes->endPos = pos;
      if (c->loop >= c->size) return stop(c, VORNAL_REPLAY_TRUNCATED);
      code = openPage(c, c->loop & c->pageMask, &first, notes);
      if (code != 0) return stop(c, code);
      if (c->loop < first) return stop(c, VORNAL_REPLAY_BAD_SONG);
      pos = c->loop;
      wrapped = 1;
      c->frame = (uint16_t)((c->loopFrame < c->numFrames ? c->loopFrame : 0u) - 1u);
    }
  }
}

int vornal_song_is_compact(const uint8_t* song, size_t size) {
  const size_t prefix = songPrefix(song, size);
  return prefix != 0 && compactMarkAt(song, size, prefix);
}

int vornal_compact_open(vornal_compact* c, const uint8_t* song, size_t size) {
  size_t prefix, stream;
  unsigned shift;
  uint32_t numFrames, loopFrame, loop;
  int code;

  c->items = song;
  c->size = c->loop = c->pageMask = c->pos = 0;
  c->numFrames = c->loopFrame = c->frame = c->mask = 0;
  c->ret[0] = c->ret[1] = 0;
  c->left[0] = c->left[1] = 0;
  c->depth = c->flags = 0;
  c->error = 0;

  prefix = songPrefix(song, size);
  if (prefix == 0) return stop(c, VORNAL_REPLAY_TRUNCATED);
  if (!compactMarkAt(song, size, prefix)) return stop(c, VORNAL_REPLAY_WRONG_FORM);
  if (size - prefix < 8) return stop(c, VORNAL_REPLAY_TRUNCATED);
  numFrames = be32(song, 12);
  loopFrame = be32(song, 28);
  shift = FIELD_AT(song, prefix + 4);
  loop = (uint32_t)FIELD_AT(song, prefix + 5) | (uint32_t)FIELD_AT(song, prefix + 6) << 8 |
         (uint32_t)FIELD_AT(song, prefix + 7) << 16;
  if (numFrames > 0xFFFFu || (shift != 0 && (shift < 8 || shift > 16)))
    return stop(c, VORNAL_REPLAY_BAD_SONG);

  stream = prefix + 8;
  c->items = song + stream;
#if SIZE_MAX > 0xFFFFFFFFu
  c->size = size - stream > OFFSET_MAX ? OFFSET_MAX : (Offset)(size - stream);
#else
  c->size = size - stream;
#endif
  c->loop = loop > c->size ? c->size : (Offset)loop;
  if (shift != 0) {
    c->flags = FLAG_PAGED;
    /* Where an offset cannot reach past one page, the song is one page. */
    if (shift < sizeof(Offset) * 8u) c->pageMask = (Offset)(OFFSET_MAX << shift);
  }
  c->numFrames = (uint16_t)numFrames;
  c->loopFrame = loopFrame > 0xFFFFu ? 0xFFFFu : (uint16_t)loopFrame;
  c->frame = 0xFFFFu;
  code = openPage(c, 0, &c->pos, 0);
  return code != 0 ? stop(c, code) : 0;
}

int vornal_compact_next(vornal_compact* c, uint8_t regs[16]) {
  if (c->error != 0) return c->error;
  if (c->numFrames == 0) return VORNAL_REPLAY_END;
  return decode(c, regs, 0);
}

int vornal_compact_check(const uint8_t* song, size_t size) {
  vornal_compact c;
  CheckNotes notes;
  uint8_t regs[16];
  Offset first;
  uint16_t loopStart;
  uint32_t frame;
  int code = vornal_compact_open(&c, song, size);

  if (code != 0) return code;
  notes.noted = 0;
  notes.block = notes.itemPos = notes.endPos = 0;
  notes.topLevel = 0;
  /* open checked the first dictionary as a decoder does; now the rest. */
  code = openPage(&c, 0, &first, &notes);
  if (code != 0) return code;
  loopStart = c.loopFrame < c.numFrames ? c.loopFrame : 0u;

  if (c.numFrames == 0) {
    /* No frames: the end item comes first, and the loop position is its
     * offset, where frame 0's item would be. */
    if (c.pos >= c.size) return VORNAL_REPLAY_TRUNCATED;
    if (BYTE_AT(c.items, c.pos) != ITEM_END || c.loop != c.pos) return VORNAL_REPLAY_BAD_SONG;
    notes.endPos = c.pos;
  } else {
    for (frame = 0;; ++frame) {
      code = decode(&c, regs, &notes);
      if (code < 0) return code;
      if (code == VORNAL_REPLAY_WRAPPED) break;
      if (frame >= c.numFrames) return VORNAL_REPLAY_BAD_SONG;
      /* Frame 0 and the loop frame are key frames of the top level. */
      if ((frame == 0 || frame == loopStart) &&
          (!notes.topLevel || (c.mask & KEY_BITS) != KEY_BITS))
        return VORNAL_REPLAY_BAD_SONG;
      if (frame == loopStart && notes.itemPos != c.loop) return VORNAL_REPLAY_BAD_SONG;
    }
    if (frame != c.numFrames) return VORNAL_REPLAY_BAD_SONG;
  }
  /* The end item is the last: no page follows its page. */
  if ((c.flags & FLAG_PAGED) && ((c.size - 1u) & c.pageMask) != (notes.endPos & c.pageMask))
    return VORNAL_REPLAY_BAD_SONG;
  return 0;
}
