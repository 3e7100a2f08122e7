/* vornal replay decoder, packed form. See include/vornal/replay.h.
 *
 * Every multi-byte value is assembled from single bytes through unsigned
 * arithmetic, so that 16-bit int, either byte order and any alignment give
 * the same results. */
#include "song_prefix.h"

#define FLAG_LOOP_KNOWN 1u /* r->loop holds the loop frame's record offset */
#define FLAG_WRAPPED 2u    /* the next frame is the first after a wrap */

/* Loop frames up to this number have their record within 18 x 3640 = 65520
 * bytes, so the 16-bit loop offset field holds the whole offset. */
#define LOOP_FIELD_EXACT_UP_TO 3640u

static uint16_t be16(const uint8_t* p, size_t offset) {
  return (uint16_t)(FIELD_AT(p, offset) << 8 | FIELD_AT(p, offset + 1));
}

static int fail(vornal_replay* r, int code) {
  r->error = (int8_t)code;
  return code;
}

int vornal_replay_open(vornal_replay* r, const uint8_t* packed, size_t size) {
  size_t prefix;

  r->packed = packed;
  r->size = size;
  r->stream = r->pos = r->loop = 0;
  r->numFrames = r->loopFrame = r->loopField = 0;
  r->frame = r->next = r->mask = 0;
  r->flags = 0;
  r->error = 0;
  if (size < 34) return fail(r, VORNAL_REPLAY_TRUNCATED);

  r->numFrames = be16(packed, 14);
  r->loopField = be16(packed, 28);
  r->loopFrame = be16(packed, 30);
  prefix = songPrefix(packed, size);
  if (prefix == 0) return fail(r, VORNAL_REPLAY_TRUNCATED);
  if (compactMarkAt(packed, size, prefix)) return fail(r, VORNAL_REPLAY_WRONG_FORM);
  r->stream = r->pos = prefix;
  return 0;
}

/* Length of the record at `pos`, or 0 when it does not fit. */
static size_t recordLength(const vornal_replay* r, size_t pos, uint16_t* mask) {
  size_t length;
  if (pos > r->size || r->size - pos < 2) return 0;
  /* Read every frame, so plain reads (volatile ones cost the 68000 build 40
   * cycles a frame), joined by a multiply and an add: gcc merges two byte
   * reads joined by a shift and an or into one word read, but not these. */
  *mask = (uint16_t)(BYTE_AT(r->packed, pos) + BYTE_AT(r->packed, pos + 1) * 256u);
  length = 2 + (size_t)bitCount(*mask);
  return r->size - pos < length ? 0 : length;
}

int vornal_replay_next(vornal_replay* r, uint8_t regs[16]) {
  uint16_t mask, bits;
  size_t length, at;
  unsigned reg;
  int result = VORNAL_REPLAY_FRAME;

  if (r->error != 0) return r->error;
  if (r->numFrames == 0) return VORNAL_REPLAY_END;
  if (r->next >= r->numFrames) {
    if (r->loopFrame < r->numFrames) {
      /* Decoding from frame 0 or from the loop frame has passed the loop
       * frame's record, so its offset is known. */
      if (!(r->flags & FLAG_LOOP_KNOWN)) return fail(r, VORNAL_REPLAY_NOT_KEY);
      r->pos = r->loop;
      r->next = r->loopFrame;
    } else {
      r->pos = r->stream;
      r->next = 0;
    }
    r->flags |= FLAG_WRAPPED;
  }
  if (r->next == r->loopFrame && !(r->flags & FLAG_LOOP_KNOWN)) {
    r->loop = r->pos;
    r->flags |= FLAG_LOOP_KNOWN;
  }

  length = recordLength(r, r->pos, &mask);
  if (length == 0) return fail(r, VORNAL_REPLAY_TRUNCATED);
  /* Decoding starts, and a wrap lands, on one of these two frames. */
  if ((r->next == 0 || r->next == r->loopFrame) && mask != 0xFFFFu)
    return fail(r, VORNAL_REPLAY_NOT_KEY);

  at = r->pos + 2;
  for (reg = 0, bits = mask; bits != 0; ++reg, bits = (uint16_t)(bits >> 1))
    if (bits & 1u) regs[reg] = (uint8_t)BYTE_AT(r->packed, at++);

  r->pos += length;
  r->mask = mask;
  r->frame = r->next++;
  if (r->flags & FLAG_WRAPPED) {
    r->flags &= (uint8_t)~FLAG_WRAPPED;
    result = VORNAL_REPLAY_WRAPPED;
  }
  return result;
}

int vornal_replay_seek_loop(vornal_replay* r) {
  uint16_t mask;
  size_t pos, length;
  uint16_t frame;

  if (r->error != 0) return r->error;
  r->flags &= (uint8_t)~FLAG_WRAPPED;
  if (r->loopFrame >= r->numFrames) {
    r->pos = r->stream;
    r->next = 0;
    return 0;
  }
  if (r->loopFrame <= LOOP_FIELD_EXACT_UP_TO) {
    pos = r->stream + r->loopField;
    if (r->loopField > r->size - r->stream) return fail(r, VORNAL_REPLAY_TRUNCATED);
  } else {
    pos = r->stream;
    for (frame = 0; frame < r->loopFrame; ++frame) {
      length = recordLength(r, pos, &mask);
      if (length == 0) return fail(r, VORNAL_REPLAY_TRUNCATED);
      pos += length;
    }
  }
  r->pos = r->loop = pos;
  r->flags |= FLAG_LOOP_KNOWN;
  r->next = r->loopFrame;
  return 0;
}

#define PHASE_MASK_LOW 0
#define PHASE_MASK_HIGH 1
#define PHASE_VALUES 2

void vornal_stream_start(vornal_stream* s) {
  unsigned i;
  for (i = 0; i < 16; ++i)
    s->regs[i] = 0;
  s->mask = s->left = s->known = 0;
  s->phase = PHASE_MASK_LOW;
  s->error = 0;
}

int vornal_stream_push(vornal_stream* s, const uint8_t* data, size_t size, size_t* used) {
  size_t i = 0;
  *used = 0;
  if (s->error != 0) return s->error;
  while (i < size) {
    const unsigned byte = data[i];
    ++i;
    if (s->phase == PHASE_MASK_LOW) {
      s->mask = (uint16_t)byte;
      s->phase = PHASE_MASK_HIGH;
      continue;
    }
    if (s->phase == PHASE_MASK_HIGH) {
      s->mask = (uint16_t)(s->mask | byte << 8);
      s->left = s->mask;
      s->phase = PHASE_VALUES;
    } else {
      /* The lowest register still to come gets this value. */
      const uint16_t low = (uint16_t)(s->left & (0u - s->left));
      unsigned reg = 0;
      while ((low >> reg) != 1u)
        ++reg;
      s->regs[reg] = (uint8_t)byte;
      s->left = (uint16_t)(s->left & ~low);
    }
    if (s->left == 0) {
      *used = i;
      s->phase = PHASE_MASK_LOW;
      s->known = (uint16_t)(s->known | s->mask);
      if (s->known != 0xFFFFu) {
        s->error = (int8_t)VORNAL_REPLAY_NOT_KEY;
        return VORNAL_REPLAY_NOT_KEY;
      }
      return VORNAL_REPLAY_FRAME;
    }
  }
  *used = i;
  return 0;
}
