/* Decodes the song loaded at SONG with vornal_play_next and prints each
 * step as "mask regs" in lowercase hex through the simulator interface,
 * one line per step, as the C decoder's reference lists it. The loader
 * puts the step count at STEPS. The 16 registers sit between two guard
 * bytes that must come out unchanged, and every call goes through a wrapper
 * that checks IX, IY and the alternate registers are kept: the last line
 * reports the guard bytes and the number of calls that changed those. */
#include <stdint.h>

#include "vornal/play.h"

#define SIF (*(volatile uint8_t*)0x3FF0)
#define STEPS (*(const uint16_t*)0x3FE0)
#define SONG ((const uint8_t*)0x4000)

uint16_t keep_play_next(uint8_t regs[16]);
extern uint16_t keep_errors;

static uint8_t frame[18];
static const char hex[] = "0123456789abcdef";

static void put(char c) {
  SIF = 'p';
  SIF = (uint8_t)c;
}

static void putHex(uint8_t b) {
  put(hex[b >> 4]);
  put(hex[b & 15]);
}

void main(void) {
  uint8_t* regs = frame + 1;
  uint16_t steps = STEPS;
  uint8_t r;
  keep_errors = 0;
  frame[0] = 0xA5;
  frame[17] = 0x5A;
  vornal_play_open(SONG);
  while (steps-- != 0) {
    uint16_t mask = keep_play_next(regs);
    putHex((uint8_t)(mask >> 8));
    putHex((uint8_t)mask);
    put(' ');
    for (r = 0; r < 16; ++r)
      putHex(regs[r]);
    put('\n');
  }
  put('g');
  putHex(frame[0]);
  putHex(frame[17]);
  put(' ');
  putHex((uint8_t)(keep_errors >> 8));
  putHex((uint8_t)keep_errors);
  put('\n');
  SIF = 's';
}
