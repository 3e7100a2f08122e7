/* Decodes a packed song with the 6502 replay routine inside sim65 and prints
 * one line per step, as the C decoder's reference lists it: the change mask
 * (4 hex digits), a space, then registers 0-15 (32 hex digits). Built with
 * COMPACT defined, it plays a compact song with the compact routine
 * (players/6502/vornal_cplay.s) instead.
 *
 * Usage: harness SONG STEPS
 * The song is played twice, opened afresh each time, into register arrays at
 * two addresses (the first straddles a page boundary), so the output holds
 * 2 x STEPS lines. Before every call the array is filled with a pattern the
 * song does not choose: registers outside the returned mask must still hold
 * it afterwards, and the bytes around the array must never change. The
 * printed registers are the values kept from the masked ones. Exit status 1
 * on any such fault. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vornal/play.h"

#define SONG_MAX 16384u
#define GUARD 8u
#define GUARD_BYTE 0xA5u

/* The first array straddles a page boundary: 8 registers on each side for
 * the packed routine; for the compact one, register 0 alone in the first
 * page, so that its store pointer, which moves on one byte per register
 * skipped, crosses the boundary at the first one. */
#ifdef COMPACT
#define OPEN vornal_cplay_open
#define NEXT vornal_cplay_next
#define BEFORE_BOUNDARY 1u
#else
#define OPEN vornal_play_open
#define NEXT vornal_play_next
#define BEFORE_BOUNDARY 8u
#endif

static uint8_t song[SONG_MAX + 1];
static uint8_t area[512 + 2 * GUARD + 16];
static uint8_t kept[16];
static char line[38];
static const char hex[] = "0123456789abcdef";

static int play(uint8_t* regs, unsigned steps) {
  unsigned step, r;
  uint16_t mask;
  uint8_t fill;

  memset(regs - GUARD, GUARD_BYTE, 16 + 2 * GUARD);
  memset(kept, 0, sizeof kept);
  OPEN(song);
  for (step = 0; step < steps; ++step) {
    fill = (uint8_t)(step * 37u + 0x5Au);
    memset(regs, fill, 16);
    mask = NEXT(regs);
    for (r = 0; r < 16; ++r) {
      if (mask & (1u << r))
        kept[r] = regs[r];
      else if (regs[r] != fill) {
        fprintf(stderr, "step %u: register %u written outside the mask %04x\n", step, r, mask);
        return 1;
      }
    }
    for (r = 0; r < GUARD; ++r)
      if (regs[-1 - (int)r] != GUARD_BYTE || regs[16 + r] != GUARD_BYTE) {
        fprintf(stderr, "step %u: write outside the register array\n", step);
        return 1;
      }
    line[0] = hex[mask >> 12];
    line[1] = hex[(mask >> 8) & 15];
    line[2] = hex[(mask >> 4) & 15];
    line[3] = hex[mask & 15];
    line[4] = ' ';
    for (r = 0; r < 16; ++r) {
      line[5 + 2 * r] = hex[kept[r] >> 4];
      line[6 + 2 * r] = hex[kept[r] & 15];
    }
    line[37] = '\n';
    fwrite(line, 1, sizeof line, stdout);
  }
  return 0;
}

int main(int argc, char** argv) {
  FILE* f;
  size_t size;
  unsigned steps;
  uint8_t* straddling;

  if (argc != 3) {
    fputs("usage: harness SONG STEPS\n", stderr);
    return 2;
  }
  f = fopen(argv[1], "rb");
  if (f == NULL) {
    fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 2;
  }
  size = fread(song, 1, sizeof song, f);
  fclose(f);
  if (size == 0 || size > SONG_MAX) {
    fprintf(stderr, "%s: %u bytes, not 1 to %u\n", argv[1], (unsigned)size, SONG_MAX);
    return 2;
  }
  steps = (unsigned)atol(argv[2]);

  straddling = area + GUARD + 256 - (unsigned)((uintptr_t)(area + GUARD) & 255u) - BEFORE_BOUNDARY;
  if (play(straddling, steps) != 0) return 1;
  if (play(straddling == area + GUARD ? area + GUARD + 100 : area + GUARD, steps) != 0) return 1;
  return 0;
}
