/* Cycle measurement program for cycles.sh: loads a packed song, opens it
 * and makes K calls of the routine under test (see timeloop.s).
 *
 * Usage: timing SONG K   with K as 16 binary digits, so that reading it
 * costs the same number of cycles whatever its value. */
#include <stdio.h>

#include "vornal/play.h"
#include "vornal/replay.h"

void run_calls(uint16_t k); /* timeloop.s */

static uint8_t song[16385];
uint8_t regs[16];
vornal_replay state;

int main(int argc, char** argv) {
  FILE* f;
  size_t size;
  uint16_t k = 0;
  const char* digit;

  if (argc != 3) return 2;
  f = fopen(argv[1], "rb");
  if (f == NULL) return 2;
  size = fread(song, 1, sizeof song, f);
  fclose(f);
  if (size == 0 || size == sizeof song) return 2;
  for (digit = argv[2]; *digit != '\0'; ++digit)
    k = (uint16_t)(k << 1 | (*digit & 1));
#if defined(CALL_C)
  if (vornal_replay_open(&state, song, size) != 0) return 3;
#elif defined(CALL_ASM)
  vornal_play_open(song);
#endif
  run_calls(k);
  return 0;
}
