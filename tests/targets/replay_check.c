/* Decodes the packed example song on the machine it is built for and prints
 * what it got: a checksum of every frame played (through two loop wraps)
 * with the whole-song decoder and with the streaming form fed in small
 * pieces; then the same song in compact form, checked whole and played
 * through two loop wraps. The lines must be the same on every machine. Built for the host,
 * for the 68000 family (run under qemu) and for the AVR (run in simavr,
 * where the song sits in flash and decoding is timed in cycles). */
#include "vornal/replay.h"

#include "song_data.h" /* SONG_DATA, SONG_SIZE, COMPACT_DATA, COMPACT_SIZE: generated */

#ifdef __AVR__
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/sleep.h>
#include <stdio.h>

static int uartPut(char c, FILE* f) {
  (void)f;
  while (!(UCSR0A & (1 << UDRE0))) {
  }
  UDR0 = (uint8_t)c;
  return 0;
}
static FILE uartOut = FDEV_SETUP_STREAM(uartPut, NULL, _FDEV_SETUP_WRITE);

#define COPY_SONG(dst, offset, n) memcpy_P((dst), SONG_DATA + (offset), (n))
#else
#include <stdio.h>
#include <string.h>
#define COPY_SONG(dst, offset, n) memcpy((dst), SONG_DATA + (offset), (n))
#endif

/* Fletcher-16 over the bytes of each frame. */
typedef struct {
  uint16_t a, b;
} Sum;

static void add(Sum* s, uint8_t byte) {
  s->a = (uint16_t)((s->a + byte) % 255u);
  s->b = (uint16_t)((s->b + s->a) % 255u);
}

static void addFrame(Sum* s, const uint8_t regs[16], uint16_t mask) {
  unsigned i;
  add(s, (uint8_t)mask);
  add(s, (uint8_t)(mask >> 8));
  for (i = 0; i < 16; ++i)
    add(s, regs[i]);
}

static unsigned long sumValue(const Sum* s) {
  return (unsigned long)s->b << 8 | s->a;
}

#ifdef __AVR__
static uint16_t compactWorst;
static unsigned long compactCycles;
#endif

/* The compact song: the whole-song check, then every frame through two
 * loop wraps. Returns 0, or 1 after printing what failed. */
static int playCompact(void) {
  vornal_compact c;
  uint8_t regs[16] = {0};
  Sum sum = {0, 0};
  unsigned long total, step, wraps = 0;
  int code = vornal_compact_check(COMPACT_DATA, COMPACT_SIZE);
  printf("compact check %d\n", code);
  code = vornal_compact_open(&c, COMPACT_DATA, COMPACT_SIZE);
  if (code != 0) {
    printf("compact open failed %d\n", code);
    return 1;
  }
  total = c.numFrames +
          2ul * (unsigned long)(c.numFrames - (c.loopFrame < c.numFrames ? c.loopFrame : 0)) + 1;
  for (step = 0; step < total; ++step) {
#ifdef __AVR__
    uint16_t start = TCNT1, spent;
    code = vornal_compact_next(&c, regs);
    spent = (uint16_t)(TCNT1 - start);
    compactCycles += spent;
    if (spent > compactWorst) compactWorst = spent;
#else
    code = vornal_compact_next(&c, regs);
#endif
    if (code <= 0) {
      printf("compact next failed %d at step %lu\n", code, step);
      return 1;
    }
    wraps += code == VORNAL_REPLAY_WRAPPED;
    addFrame(&sum, regs, c.mask);
#ifdef LIST_FRAMES
    {
      unsigned i;
      printf("c %u %04x", (unsigned)c.frame, (unsigned)c.mask);
      for (i = 0; i < 16; ++i)
        printf(" %02x", (unsigned)regs[i]);
      printf("\n");
    }
#endif
  }
  printf("compact steps %lu wraps %lu sum %04lx\n", total, wraps, sumValue(&sum));
#ifdef __AVR__
  printf("cycles per compact frame: worst %u mean %lu (of %lu)\n", compactWorst,
         compactCycles / total, total);
#endif
  return 0;
}

int main(void) {
  vornal_replay r;
  vornal_stream st;
  uint8_t regs[16];
  Sum sum = {0, 0};
  unsigned long steps, total, step, wraps = 0, frames = 0;
  size_t pos;
  int code;
#ifdef __AVR__
  uint16_t worst = 0;
  unsigned long cycles = 0;
  UBRR0 = 8; /* 115200 baud at 16 MHz */
  UCSR0B = 1 << TXEN0;
  stdout = &uartOut;
  TCCR1A = 0;
  TCCR1B = 1 << CS10; /* timer 1 counts CPU cycles */
#endif

  code = vornal_replay_open(&r, SONG_DATA, SONG_SIZE);
  if (code != 0) {
    printf("open failed %d\n", code);
    return 1;
  }
  /* Once through, then twice through the looped part and one frame more. */
  total = r.numFrames +
          2ul * (unsigned long)(r.numFrames - (r.loopFrame < r.numFrames ? r.loopFrame : 0)) + 1;
  for (step = 0; step < total; ++step) {
#ifdef __AVR__
    uint16_t start = TCNT1, spent;
    code = vornal_replay_next(&r, regs);
    spent = (uint16_t)(TCNT1 - start);
    cycles += spent;
    if (spent > worst) worst = spent;
#else
    code = vornal_replay_next(&r, regs);
#endif
    if (code <= 0) {
      printf("next failed %d at step %lu\n", code, step);
      return 1;
    }
    wraps += code == VORNAL_REPLAY_WRAPPED;
    addFrame(&sum, regs, r.mask);
#ifdef LIST_FRAMES
    {
      unsigned i;
      printf("%u %04x", (unsigned)r.frame, (unsigned)r.mask);
      for (i = 0; i < 16; ++i)
        printf(" %02x", (unsigned)regs[i]);
      printf("\n");
    }
#endif
  }
  steps = total;
  printf("replay steps %lu wraps %lu sum %04lx\n", steps, wraps, sumValue(&sum));

  /* The frame stream in pieces of 1 to 7 bytes, copied out of the song as a
   * reader of a card or a serial line would. */
  vornal_stream_start(&st);
  sum.a = sum.b = 0;
  pos = r.stream;
  step = 1;
  while (pos < SONG_SIZE) {
    uint8_t piece[7];
    size_t n = SONG_SIZE - pos < step ? SONG_SIZE - pos : step, at = 0;
    COPY_SONG(piece, pos, n);
    pos += n;
    step = step % 7 + 1;
    while (at < n) {
      size_t used;
      code = vornal_stream_push(&st, piece + at, n - at, &used);
      at += used;
      if (code < 0) {
        printf("stream failed %d\n", code);
        return 1;
      }
      if (code == VORNAL_REPLAY_FRAME) {
        addFrame(&sum, st.regs, st.mask);
        ++frames;
      }
    }
  }
  printf("stream frames %lu sum %04lx\n", frames, sumValue(&sum));
  if (playCompact() != 0) return 1;
#ifdef __AVR__
  printf("cycles per frame: worst %u mean %lu (of %lu)\n", worst, cycles / steps, steps);
  printf("sizeof vornal_replay %u vornal_stream %u vornal_compact %u\n", (unsigned)sizeof r,
         (unsigned)sizeof st, (unsigned)sizeof(vornal_compact));
  while (!(UCSR0A & (1 << TXC0))) {
  }
  cli();
  sleep_mode();
#else
  /* Kept out of the lines compared between machines. */
  fprintf(stderr, "sizeof vornal_replay %u vornal_stream %u vornal_compact %u\n", (unsigned)sizeof r,
          (unsigned)sizeof st, (unsigned)sizeof(vornal_compact));
#endif
  return 0;
}
