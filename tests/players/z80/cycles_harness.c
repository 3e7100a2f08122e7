/* Runs the timing loops of bench.s over the song loaded at SONG: first the
 * Z80 routine with a chip output, then the C decoder, STEPS frames each.
 * The simulator build takes the addresses below; the Spectrum build moves
 * the song and its step count out of the ROM and contended RAM. */
#include <stdint.h>

#include "vornal/play.h"
#include "vornal/replay.h"

#ifndef SONG_AT
#define SONG_AT 0x4000
#endif
#define SIF (*(volatile uint8_t*)0x3FF0)
#define STEPS (*(const uint16_t*)(SONG_AT - 0x20))
#define SIZE (*(const uint16_t*)(SONG_AT - 0x1E))
#define SONG ((const uint8_t*)SONG_AT)

void bench_play(const uint8_t* song, uint16_t steps);
void bench_c(vornal_replay* r, uint16_t steps);

static vornal_replay replay;

void main(void) {
  bench_play(SONG, STEPS);
  if (vornal_replay_open(&replay, SONG, SIZE) == 0) bench_c(&replay, STEPS);
  SIF = 's';
}
