/* Cycle measurement program for cycles.sh: loads a song (packed, or compact
 * for CALL_CASM), opens it and makes K calls of the routine under test (see
 * timeloop.s).
 *
 * Usage: timing SONG K OFFSET ARRAY
 * K as 16 binary digits, OFFSET and ARRAY as 8, so that reading them costs
 * the same number of cycles whatever their values. The song starts OFFSET
 * bytes into the page at SONG_PAGE, the register array ARRAY bytes into the
 * page at ARRAY_PAGE: both lie outside the program's segments (cycles.sh
 * checks that the program ends below them), so the start-up code does not
 * clear them, and moving them changes no other address. */
#include <stdio.h>

#include "vornal/play.h"
#include "vornal/replay.h"

#define SONG_PAGE 0x8000u
#define SONG_MAX 16384u
#define ARRAY_PAGE 0xC200u

void set_regs(uint8_t* regs); /* timeloop.s: the array the calls pass */
void run_calls(uint16_t k);   /* timeloop.s */

vornal_replay state;

static uint16_t binary(const char* digit) {
  uint16_t n = 0;
  for (; *digit != '\0'; ++digit)
    n = (uint16_t)(n << 1 | (*digit & 1));
  return n;
}

int main(int argc, char** argv) {
  FILE* f;
  size_t size;
  uint8_t* song;

  if (argc != 5) return 2;
  song = (uint8_t*)SONG_PAGE + (uint8_t)binary(argv[3]);
  set_regs((uint8_t*)ARRAY_PAGE + (uint8_t)binary(argv[4]));
  f = fopen(argv[1], "rb");
  if (f == NULL) return 2;
  size = fread(song, 1, SONG_MAX + 1, f);
  fclose(f);
  if (size == 0 || size > SONG_MAX) return 2;
#if defined(CALL_C)
  if (vornal_replay_open(&state, song, size) != 0) return 3;
#elif defined(CALL_ASM)
  vornal_play_open(song);
#elif defined(CALL_CASM)
  vornal_cplay_open(song);
#endif
  run_calls(binary(argv[2]));
  return 0;
}
