/* Plays a packed song through the 68000 replay routine and prints the state
 * after every call, in the format of the reference lists: the change mask as
 * 4 hex digits, a space, then the 16 registers as 32 hex digits.
 *
 * Usage: harness SONG.pk STEPS [OFFSET]
 * OFFSET (0 or 1) places the song at an even or odd address, so that every
 * record changes alignment. Each call goes through guarded_next (guard.s),
 * which checks that the routine leaves gcc's callee-saved registers alone. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "vornal/play.h"

uint16_t guarded_next(uint8_t regs[16]);
extern volatile uint32_t guard_failures;

int main(int argc, char **argv) {
  FILE *f;
  long size, steps, offset, i;
  uint8_t *buffer;
  uint8_t regs[16] = {0};
  static char line[64];
  static const char hex[] = "0123456789abcdef";

  if (argc < 3) {
    fprintf(stderr, "usage: harness SONG.pk STEPS [OFFSET]\n");
    return 2;
  }
  steps = strtol(argv[2], NULL, 10);
  offset = argc > 3 ? strtol(argv[3], NULL, 10) : 0;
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

  vornal_play_open(buffer + offset);
  for (i = 0; i < steps; ++i) {
    unsigned mask = guarded_next(regs), r;
    line[0] = hex[mask >> 12 & 15];
    line[1] = hex[mask >> 8 & 15];
    line[2] = hex[mask >> 4 & 15];
    line[3] = hex[mask & 15];
    line[4] = ' ';
    for (r = 0; r < 16; ++r) {
      line[5 + 2 * r] = hex[regs[r] >> 4];
      line[6 + 2 * r] = hex[regs[r] & 15];
    }
    line[37] = '\n';
    fwrite(line, 1, 38, stdout);
    if (mask > 0xFFFFu) {
      fprintf(stderr, "step %ld: mask 0x%x has bits above 15 set\n", i + 1, mask);
      return 1;
    }
  }
  if (guard_failures != 0) {
    fprintf(stderr, "%lu calls changed a callee-saved register\n", (unsigned long)guard_failures);
    return 1;
  }
  return 0;
}
