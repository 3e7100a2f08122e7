/* Runs the timing loops of bench.s over the song loaded at SONG: first the
 * Z80 routine with a chip output, then the C decoder, STEPS frames each. */
#include <stdint.h>

#include "vornal/play.h"
#include "vornal/replay.h"

#define SIF (*(volatile uint8_t*)0x3FF0)
#define STEPS (*(const uint16_t*)0x3FE0)
#define SIZE (*(const uint16_t*)0x3FE2)
#define SONG ((const uint8_t*)0x4000)

void bench_play(const uint8_t* song, uint16_t steps);
void bench_c(vornal_replay* r, uint16_t steps);

static vornal_replay replay;

void main(void) {
  bench_play(SONG, STEPS);
  if (vornal_replay_open(&replay, SONG, SIZE) == 0) bench_c(&replay, STEPS);
  SIF = 's';
}
