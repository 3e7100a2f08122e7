/* Plays the song loaded at SONG for STEPS frames, sending each frame to the
 * chip with vornal_chip_write. The test runs it in the simulator with a
 * breakpoint on the routine's entry and on each of its OUT instructions, and
 * reads the port writes from the registers at those stops. The calls go
 * through wrappers that check IX, IY and the alternate registers are kept;
 * the last line gives the number of calls that changed them. */
#include <stdint.h>

#include "vornal/play.h"

#define SIF (*(volatile uint8_t*)0x3FF0)
#define STEPS (*(const uint16_t*)0x3FE0)
#define SONG ((const uint8_t*)0x4000)

uint16_t keep_play_next(uint8_t regs[16]);
void keep_chip_write(const uint8_t regs[16], uint16_t mask);
extern uint16_t keep_errors;

static uint8_t regs[16];
static const char hex[] = "0123456789abcdef";

static void put(char c) {
  SIF = 'p';
  SIF = (uint8_t)c;
}

void main(void) {
  uint16_t steps = STEPS;
  uint8_t i;
  keep_errors = 0;
  vornal_play_open(SONG);
  while (steps-- != 0)
    keep_chip_write(regs, keep_play_next(regs));
  put('k');
  for (i = 0; i < 16; i += 4)
    put(hex[(keep_errors >> (12 - i)) & 15]);
  put('\n');
  SIF = 's';
}
