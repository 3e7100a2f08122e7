/* The C decoder's frames of a compact song, as the sim65 harness prints the
 * routine's (harness.c): one line per call, the change mask (4 hex digits),
 * a space, then registers 0-15 (32 hex digits) after the call, from a
 * zeroed register array. Through the song, its looped part again and one
 * frame into the next wrap.
 *
 * Usage: compact-ref SONG   (exit status 1 when the C decoder's whole-song
 * check rejects the song or a call fails) */
#include "vornal/replay.h"

#include <stdio.h>

int main(int argc, char** argv) {
  static uint8_t song[1 << 20];
  uint8_t regs[16] = {0};
  vornal_compact c;
  size_t size;
  unsigned long k, steps;
  unsigned loop, r;
  FILE* f;

  if (argc != 2) {
    fputs("usage: compact-ref SONG\n", stderr);
    return 2;
  }
  f = fopen(argv[1], "rb");
  if (f == NULL) {
    perror(argv[1]);
    return 2;
  }
  size = fread(song, 1, sizeof song, f);
  fclose(f);
  if (vornal_compact_check(song, size) != 0 || vornal_compact_open(&c, song, size) != 0) {
    fprintf(stderr, "%s: the C decoder rejects it\n", argv[1]);
    return 1;
  }
  loop = c.loopFrame < c.numFrames ? c.loopFrame : 0;
  steps = 2ul * c.numFrames - loop + 1;
  for (k = 0; k < steps; ++k) {
    if (vornal_compact_next(&c, regs) <= 0) {
      fprintf(stderr, "%s: the C decoder fails at call %lu\n", argv[1], k + 1);
      return 1;
    }
    printf("%04x ", (unsigned)c.mask);
    for (r = 0; r < 16; ++r)
      printf("%02x", (unsigned)regs[r]);
    putchar('\n');
  }
  return 0;
}
