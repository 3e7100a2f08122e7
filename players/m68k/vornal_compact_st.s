| vornal_compact_st.s - the 68000 routine for compact songs with the Atari
| ST's chip output fused in: vc_frame decodes the next frame and writes it
| straight to the YM2149, with no register array.
|
| Assembles with `as -mcpu=68000 -I players/m68k` (it includes
| vornal_compact.s, whose state and entries it shares): link it INSTEAD of
| vornal_compact.o. It offers everything vornal_compact.s does
| (vornal_cplay_open, vornal_cplay_next, vc_open, vc_next) plus vc_frame and
| vornal_cplay_frame. vc_frame and vc_next advance the same song: call one of
| them per frame, not both.
|
| Chip output rule: the registers of the frame's mask (0-13 only: a compact
| song never holds 14 or 15, nor a 13 that is not to be written), lowest
| first; 7 with bits 6 and 7 set (both ports outputs, as the ST's port A must
| be). Each mask byte picks a body made for it (256 for registers 0-7, 64
| for 8-13, times three ways of ending the frame), which reads the values
| from the song and writes them two at a time: movep.l puts its four bytes
| on $FF8800 (select), $FF8802 (data), $FF8804 and $FF8806, and the chip
| answers at every 4 bytes from $FF8800 to $FF88FF, so the second pair
| selects and writes another register. A lone last register goes out with
| movep.w.
|
| Cycles per call (jsr vc_frame, the routine and its chip writes), measured
| in Hatari by tests/players/m68k/compact_cycles.sh (docs/replay.md): a
| frame of all 14 registers at the top level 708; on vornal-compact's songs
| 840 at most (test songs) and 844 (real songs), within the 850 aimed at:
| a run opened before a frame of all 14 registers, a page step before one,
| a run inside a run before a frame of 9. A run inside a run before a frame
| of 14, which vornal-compact never writes, takes up to 996 (path songs).
| 23,678 bytes with vornal_compact.s; 32 bytes of state.
|
| C entry (supervisor mode):
|   void vornal_cplay_frame(void);
| Register entry (supervisor mode, for a VBL handler):
|   vc_frame  in: nothing.  clobbers d0-d2/a1-a4 (a0 is left alone).

        .include "vornal_compact.s"

        .globl  vornal_cplay_frame, vc_frame, vc_frame_end

        .text
vornal_cplay_frame:
        movem.l %d2/%a2-%a4,-(%sp)
        bsr.w   vc_frame
        movem.l (%sp)+,%d2/%a2-%a4
        rts

| ---------------------------------------------------------------------------
| vc_frame: decode the next frame and write it to the chip.
| While the bodies run: a1 = next value in the song, a2 = $FF8800,
| a3 = vc_state, a4 = the body for registers 8-13, d1 = the chip's long word.
| ---------------------------------------------------------------------------
        vc_walk vc_frame
        vc_entry vc_frame
        .altmacro

        .macro  fr_hi_entry m, e
        .word   fr_high_\e&_\m - fr_hi_end
        .endm

| Offsets of the bodies for registers 8-13, by 2 x (how the frame ends |
| mask bits 8-13): slot 2's run ($FF00), slot 1's ($FF40), set before
| ($FF80), top level ($FFC0).
fr_hi:
        .irp    fr_e,3,1,2,0
        .set    fr_m,0
        .rept   64
        fr_hi_entry %fr_m, \fr_e
        .set    fr_m,fr_m+1
        .endr
        .endr
fr_hi_end:
        .noaltmacro

        vc_deep vc_frame
vc_frame_masked:
        lea     0xffff8800.w,%a2
        move.w  fr_hi_end(%pc,%d2.w),%d2
        lea     fr_hi_end(%pc,%d2.w),%a4
        add.w   %d1,%d1                 | word table index
        move.w  fr_lo(%pc,%d1.w),%d1
        jmp     fr_lo(%pc,%d1.w)        | registers 0-7, then (a4)

        .altmacro
| Body generation. A body for mask byte m of registers b.. takes the set
| bits lowest first, two at a time: the first of a pair is loaded with both
| register numbers in d1 ([second] 0 [first] value), d1 is swapped to
| [first] value [second] 0, the second value goes in, and movep.l writes
| both. A lone last one goes out with movep.w.
        .macro  fr_setp k, v            | fr_p<k> = number of the k-th written register
        .set    fr_p\k, \v
        .endm

| Register 7 (the mixer) goes out with both port bits set: its value is
| ORed into a byte that holds $C0 already.
        .macro  fr_value r              | value of register r: song -> d1
        .if     (\r) == 7
        or.b    (%a1)+,%d1
        .else
        move.b  (%a1)+,%d1
        .endif
        .endm

        .macro  fr_first r, k           | first of a pair; its partner is fr_p<k>
        .if     fr_p\k == 7
        move.l  #(7 << 24) + (0xc0 << 16) + ((\r) << 8),%d1
        .else
        move.l  #(fr_p\k << 24) + ((\r) << 8),%d1
        .endif
        fr_value \r
        swap    %d1
        .endm

        .macro  fr_second r             | second of a pair: both go out
        fr_value \r
        movep.l %d1,0(%a2)
        .endm

        .macro  fr_single r             | a lone register
        .if     (\r) == 7
        move.w  #(7 << 8) + 0xc0,%d1
        .else
        move.w  #(\r) << 8,%d1
        .endif
        fr_value \r
        movep.w %d1,0(%a2)
        .endm

| The writes of mask byte m for registers b to b+bits-1.
        .macro  fr_writes m, b, bits
        .set    fr_n,0                  | pass 1: list the written registers
        .set    fr_i,0
        .rept   \bits
        .if     ((\m) >> fr_i) & 1
        fr_setp %fr_n, %((\b) + fr_i)
        .set    fr_n,fr_n+1
        .endif
        .set    fr_i,fr_i+1
        .endr
        .set    fr_k,0                  | pass 2: code, lowest register first
        .set    fr_i,0
        .rept   \bits
        .if     ((\m) >> fr_i) & 1
        .if     fr_k - fr_k / 2 * 2     | odd: the second of a pair
        fr_second %((\b) + fr_i)
        .elseif fr_k + 1 < fr_n
        fr_first %((\b) + fr_i), %(fr_k+1)
        .else
        fr_single %((\b) + fr_i)
        .endif
        .set    fr_k,fr_k+1
        .endif
        .set    fr_i,fr_i+1
        .endr
        .endm

        .macro  fr_low m                | registers 0-7, then on to 8-13
fr_low_\m:
        fr_writes \m, 0, 8
        jmp     (%a4)
        .endm

| Registers 8-13, and the frame's end: 0, keep the position; 1 and 3, keep
| it and count slot 1's or slot 2's run down (vc_pop1, vc_pop2 after its
| last frame); 2, the position was set before the frame.
        .macro  fr_high m, e
fr_high_\e&_\m:
        fr_writes \m, 8, 6
        .if     (\e) == 0
        move.l  %a1,(%a3)
        .elseif (\e) == 1
        subq.b  #1,VC_CNT1(%a3)
        beq.w   vc_pop1
        move.l  %a1,(%a3)
        .elseif (\e) == 3
        subq.b  #1,VC_CNT2(%a3)
        beq.w   vc_pop2
        move.l  %a1,(%a3)
        .endif
        rts
        .endm

        .macro  fr_lo_entry m
        .word   fr_low_\m - fr_lo
        .endm

fr_lo:                                  | offsets of the bodies, by mask byte
        .set    fr_m,0
        .rept   256
        fr_lo_entry %fr_m
        .set    fr_m,fr_m+1
        .endr

        .set    fr_m,0
        .rept   256
        fr_low  %fr_m
        .set    fr_m,fr_m+1
        .endr
        .set    fr_e,0
        .rept   4
        .set    fr_m,0
        .rept   64
        fr_high %fr_m, %fr_e
        .set    fr_m,fr_m+1
        .endr
        .set    fr_e,fr_e+1
        .endr
        .noaltmacro
vc_frame_end:
