/* Plays the compact song loaded at SONG for STEPS calls, through the fused
 * routine (FRAME defined: vornal_cplay_frame, or with FIXED too
 * vornal_cplay_frame_fixed; cplay.sh reads their chip writes at their OUT
 * instructions) or through vornal_cplay_next, printing each
 * step as "mask regs" in lowercase hex, as the C decoder's reference lists
 * it, with the 16 registers between two guard bytes. Every call goes
 * through a wrapper that checks IX, IY and the alternate registers are
 * kept; the last line reports the guard bytes and the number of calls that
 * changed those. With BOTH defined (the Spectrum timing build, the song at
 * SONG_AT), it plays the song through vornal_cplay_next, then again from
 * the start through vornal_cplay_frame, and again through
 * vornal_cplay_frame_fixed. */
#include <stdint.h>

#include "vornal/play.h"

#ifndef SONG_AT
#define SONG_AT 0x4000
#endif
#define SIF (*(volatile uint8_t*)0x3FF0)
#define STEPS (*(const uint16_t*)(SONG_AT - 0x20))
#define SONG ((const uint8_t*)SONG_AT)

void keep_cplay_frame(void);
void keep_cplay_fixed(void);
uint16_t keep_cplay_next(uint8_t regs[16]);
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
  uint16_t steps = STEPS;
  keep_errors = 0;
  frame[0] = 0xA5;
  frame[17] = 0x5A;
  vornal_cplay_open(SONG);
#ifdef BOTH
  while (steps-- != 0)
    keep_cplay_next(frame + 1);
  steps = STEPS;
  vornal_cplay_open(SONG);
  while (steps-- != 0)
    keep_cplay_frame();
  steps = STEPS;
  vornal_cplay_open(SONG);
#endif
  while (steps-- != 0) {
#if defined FIXED
    keep_cplay_fixed();
#elif defined FRAME
    keep_cplay_frame();
#else
    uint8_t r;
    uint16_t mask = keep_cplay_next(frame + 1);
    putHex((uint8_t)(mask >> 8));
    putHex((uint8_t)mask);
    put(' ');
    for (r = 1; r <= 16; ++r)
      putHex(frame[r]);
    put('\n');
#endif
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
