/* Plays a compact song through the 68000 routine (vornal_cplay_next) and the
 * C decoder (vornal_compact_next) side by side, and compares the change mask
 * and all 16 registers after every call.
 *
 * Usage: harness_compact SONG STEPS OFFSET
 * OFFSET (0 or 1) places the song at an even or odd address, so that every
 * item changes alignment. Each call of the routine goes through
 * guarded_next (guard.s), which checks that it leaves gcc's callee-saved
 * registers alone. Prints the first difference and exits 1 on any. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vornal/play.h"
#include "vornal/replay.h"

uint16_t guarded_next(uint8_t regs[16]);
extern volatile uint32_t guard_failures;

static void show(const char *who, unsigned mask, const uint8_t regs[16]) {
  int r;
  fprintf(stderr, "  %-6s %04x", who, mask);
  for (r = 0; r < 16; ++r)
    fprintf(stderr, " %02x", (unsigned)regs[r]);
  fprintf(stderr, "\n");
}

int main(int argc, char **argv) {
  FILE *f;
  long size, steps, offset, i, bad = 0;
  uint8_t *buffer;
  uint8_t aregs[16] = {0}, cregs[16] = {0};
  vornal_compact c;

  if (argc != 4) {
    fprintf(stderr, "usage: harness_compact SONG STEPS OFFSET\n");
    return 2;
  }
  steps = strtol(argv[2], NULL, 10);
  offset = strtol(argv[3], NULL, 10);
  f = fopen(argv[1], "rb");
  if (!f || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) <= 0 || fseek(f, 0, SEEK_SET) != 0) {
    perror(argv[1]);
    return 2;
  }
  buffer = malloc((size_t)size + 2);
  if (!buffer || fread(buffer + offset, 1, (size_t)size, f) != (size_t)size) {
    perror(argv[1]);
    return 2;
  }
  fclose(f);
  if (vornal_compact_open(&c, buffer + offset, (size_t)size) != 0) {
    fprintf(stderr, "%s: the C decoder rejects it\n", argv[1]);
    return 2;
  }

  vornal_cplay_open(buffer + offset);
  for (i = 0; i < steps; ++i) {
    unsigned long mask = guarded_next(aregs);
    if (vornal_compact_next(&c, cregs) <= 0) {
      fprintf(stderr, "step %ld: the C decoder fails\n", i);
      return 2;
    }
    if (mask != c.mask || memcmp(aregs, cregs, 16) != 0) {
      if (!bad++) {
        fprintf(stderr, "first difference at step %ld (frame %u):\n", i, (unsigned)c.frame);
        show("C", c.mask, cregs);
        show("68000", (unsigned)mask, aregs);
      }
      memcpy(aregs, cregs, 16);
    }
  }
  if (bad) {
    fprintf(stderr, "%ld of %ld steps differ\n", bad, steps);
    return 1;
  }
  if (guard_failures != 0) {
    fprintf(stderr, "%lu calls changed a callee-saved register\n", (unsigned long)guard_failures);
    return 1;
  }
  return 0;
}
