/* A cycle-counting NMOS 6502: see cpu6502.c. */
#ifndef CPU6502_H
#define CPU6502_H

#include <stdint.h>

typedef struct cpu6502 {
  uint8_t mem[65536];
  uint16_t pc;
  uint8_t a, x, y, s, p;
} cpu6502;

/* Runs the routine at `entry` with A and X as given, as a JSR from an
 * address outside it would, until its RTS. Returns its cycles, the JSR and
 * the RTS included. Exits with status 3 on an instruction it does not know
 * (undocumented, BRK, RTI, decimal mode). */
unsigned long cpu6502_call(cpu6502* c, uint16_t entry, uint8_t a, uint8_t x);

#endif
