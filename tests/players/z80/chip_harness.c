/* Plays the song loaded at SONG for STEPS frames, sending each frame to the
 * chip with vornal_chip_write. The test runs it in the simulator with a
 * breakpoint on the routine's entry and on each of its OUT instructions, and
 * reads the port writes from the registers at those stops. */
#include <stdint.h>

#include "vornal/play.h"

#define SIF (*(volatile uint8_t*)0x3FF0)
#define STEPS (*(const uint16_t*)0x3FE0)
#define SONG ((const uint8_t*)0x4000)

static uint8_t regs[16];

void main(void) {
  uint16_t steps = STEPS;
  vornal_play_open(SONG);
  while (steps-- != 0)
    vornal_chip_write(regs, vornal_play_next(regs));
  SIF = 's';
}
