/* vornal replay routines in assembly, for the CPUs of the machines that
 * carry a YM2149/AY chip: 68000 (players/m68k), Z80 (players/z80) and
 * 6502 (players/6502). One contract on every CPU, callable from C with the
 * CPU's usual compiler: m68k gcc (arguments on the stack, result in d0),
 * sdcc 4.2 -mz80 (its default convention: first argument in HL, second in
 * DE, 16-bit result in DE) and cc65 (fastcall: last argument in A/X, 16-bit
 * result in A/X).
 *
 * The routines do no bounds checks: a packed song must have been checked on
 * the host first (vornal-frames, or vornal_replay_open and a pass of
 * vornal_replay_next). The state lives in the routine's own memory, so one
 * song plays at a time. Assembly callers have register-level entries too,
 * documented in each routine's source. */
#ifndef VORNAL_PLAY_H
#define VORNAL_PLAY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts a packed song of one frame or more at frame 0. */
void vornal_play_open(const uint8_t* packed);

/* Decodes the next frame into `regs` and returns its change mask (bit r set
 * when register r got a new value). Only the registers in the mask are
 * written, so `regs` must be the same array on every call. After the last
 * frame the song goes on at the loop key frame, or at frame 0 when the loop
 * frame lies outside the song. */
uint16_t vornal_play_next(uint8_t regs[16]);

/* Starts a compact song (docs/compact-format.md) of one frame or more at
 * frame 0. The whole song lies in memory, its pages one after the other. */
void vornal_cplay_open(const uint8_t* song);

/* vornal_play_next for the compact song opened last: decodes the next frame
 * into `regs` and returns its change mask, bits 0-13 only. After the last
 * frame the song goes on at its loop frame. */
uint16_t vornal_cplay_next(uint8_t regs[16]);

/* vornal_cplay_next and vornal_chip_write in one: decodes the next frame of
 * the compact song opened last and writes it straight to the machine's chip
 * under the chip rule, with no register array. One routine per machine
 * (players/m68k/vornal_compact_st.s: the Atari ST, supervisor mode;
 * players/z80/cplay_zx128.s, cplay_msx.s, cplay_cpc.s). */
void vornal_cplay_frame(void);

/* vornal_cplay_frame for the ZX Spectrum 128 in constant time: every call
 * takes the same number of T-states, for raster-timed code
 * (players/z80/cplay_zx128_fixed.s). */
void vornal_cplay_frame_fixed(void);

/* Writes a decoded frame to the machine's sound chip: registers 0-13 whose
 * bit is set in `mask`, register 13 only when it is not 0xFF (0xFF there
 * means no write in this frame, and every write restarts the envelope),
 * registers 14 and 15 never, and register 7's I/O port bits as the machine
 * needs them. One routine per machine, each under this name: link the one
 * for yours (players/m68k/chip_st.s, players/z80/chip_msx.s,
 * players/z80/chip_zx128.s). */
void vornal_chip_write(const uint8_t regs[16], uint16_t mask);

#ifdef __cplusplus
}
#endif

#endif
