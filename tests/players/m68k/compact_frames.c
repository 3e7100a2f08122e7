/* The C decoder's frames of a compact song, for the 68000 routines' checks.
 *
 * Usage: compact_frames SONG STEPS
 * Checks the whole song (vornal_compact_check), then prints STEPS lines
 * "STEP MASK R0 .. R15" (hex), the registers after each vornal_compact_next
 * from a zeroed array: the columns of vornal-frames, which check_chip.py
 * reads. Exits 1 when the song fails the check or a call fails. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "vornal/replay.h"

int main(int argc, char **argv) {
  static uint8_t song[1 << 20];
  uint8_t regs[16] = {0};
  vornal_compact c;
  size_t size;
  long steps, i;
  int r;
  FILE *f;

  if (argc != 3) {
    fprintf(stderr, "usage: compact_frames SONG STEPS\n");
    return 2;
  }
  f = fopen(argv[1], "rb");
  if (!f) {
    perror(argv[1]);
    return 2;
  }
  size = fread(song, 1, sizeof song, f);
  fclose(f);
  steps = strtol(argv[2], NULL, 10);
  if ((r = vornal_compact_check(song, size)) != 0 || (r = vornal_compact_open(&c, song, size)) != 0) {
    fprintf(stderr, "%s: the C decoder rejects it (%d)\n", argv[1], r);
    return 1;
  }
  for (i = 0; i < steps; ++i) {
    if ((r = vornal_compact_next(&c, regs)) <= 0) {
      fprintf(stderr, "%s: step %ld fails (%d)\n", argv[1], i, r);
      return 1;
    }
    printf("%ld %04x", i, (unsigned)c.mask);
    for (r = 0; r < 16; ++r)
      printf(" %02x", (unsigned)regs[r]);
    printf("\n");
  }
  return 0;
}
