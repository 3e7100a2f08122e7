| vornal_play_st.s - the 68000 replay routine with the Atari ST's chip output
| fused into the decode: vp_frame decodes a frame and writes it to the
| YM2149 in one pass.
|
| Assembles with `as -mcpu=68000 -I players/m68k` (it includes vornal_play.s,
| whose state and entries it shares): link it INSTEAD of vornal_play.o. It
| offers everything vornal_play.s does (vornal_play_open, vornal_play_next,
| vp_open, vp_next), plus vp_frame; vornal_chip_write stays in chip_st.s.
| vp_frame and vp_next/vornal_play_next advance the same song: call one of
| them per frame, not both.
|
| vp_frame does what vp_next followed by vp_chip (chip_st.s) does, in fewer
| cycles: its chip writes go lowest register first, 0 to 13. Like vp_next it
| dispatches each mask byte to a body made for that byte (256 for registers
| 0-7, 256 for 8-15), but a body also writes what it decodes: values go from
| the song to d1, from d1 to regs and to the chip, with no second read from
| regs, no bit test and no register count. Two registers go out in one
| movep.l: its four bytes land on $FF8800 (select), $FF8802 (data), $FF8804
| and $FF8806, and the chip answers at every 4 bytes from $FF8800 to $FF88FF,
| so the second pair of bytes selects and writes another register. In
| Hatari a movep.l there costs 28 cycles, two movep.w 40.
| Measured in Hatari: at most 936 cycles per frame for `jsr vp_frame` in the
| ST player's VBL (tests/machines/atari-st.sh), where `jsr vp_next` + `jsr
| vp_chip` took up to 1,216; 952 with the lea of regs (cycles.sh).
| The price is code: about 28 KB of bodies and tables besides vornal_play.s.

| Chip output rule, as vornal_chip_write: registers 0-13 whose mask bit is
| set; 13 not when its value is $FF (no new envelope); 14 and 15 (the ports:
| floppy select and printer strobe on the ST) never; 7 with bits 6 and 7 set
| (both ports outputs). regs[7] keeps the decoded value.
|
| Register entry (supervisor mode, for a VBL handler):
|   vp_frame  in: a0 = regs[16] (the previous frame, same array every call)
|             out: d0.l = change mask (bits 16-31 zero), a0 unchanged
|             clobbers d1-d2/a1-a2

        .include "vornal_play.s"

        .globl  vp_frame, vp_frame_end

        .text

| Event (vp_cnt ran out): the next record is the loop key frame, either met
| for the first time (note it) or jumped back to; as vp_event does, but the
| key frame then goes through the bodies like any frame ($FFFF: the two full
| bodies), written to the chip too.
st_event:
        move.w  vp_len,vp_cnt
        move.l  vp_loop,%d1
        bne.s   1f
        move.l  vp_pos,%d1              | the loop key frame, now known
        move.l  %d1,vp_loop
1:      move.l  %d1,%a1
        bra.s   st_record

| ---------------------------------------------------------------------------
| vp_frame: decode the next frame into regs and write it to the chip.
| While the bodies run: a0 = next register in regs, a1 = next value in the
| song, a2 = $FF8800, d2.w = high mask byte x 2, d1 = scratch, d0 = mask.
| ---------------------------------------------------------------------------
vp_frame:
        subq.w  #1,vp_cnt
        bcs.s   st_event
        move.l  vp_pos,%a1
st_record:
        lea     0xffff8800.w,%a2
        moveq   #0,%d1
        move.b  (%a1)+,%d1              | mask bits 0-7
        moveq   #0,%d0
        move.b  (%a1),-(%sp)            | bits 8-15 into the high byte of a word
        move.w  (%sp)+,%d0
        move.b  %d1,%d0                 | d0 = whole mask, for the caller
        moveq   #0,%d2
        move.b  (%a1)+,%d2              | bits 8-15; a1 = first value
        add.w   %d1,%d1                 | word table indices
        add.w   %d2,%d2
        move.w  st_low(%pc,%d1.w),%d1
        jmp     st_low(%pc,%d1.w)       | registers 0-7, then st_high

| Body generation. A body for mask byte m of registers b..b+7 takes the set
| bits lowest first. Registers up to 13 are written to the chip, two at a
| time: the first of a pair is loaded with both register numbers in d1
| ([second] 0 [first] value), d1 is swapped to [first] value [second] 0, the
| second value goes in, and movep.l writes both. A lone last one goes out
| with movep.w. 14 and 15 are only stored. A run of clear bits is one addq
| on a0; every body leaves a0 8 registers on.
        .altmacro

        .macro  st_setp k, v            | st_p<k> = number of the k-th written register
        .set    st_p\k, \v
        .endm

        .macro  st_gap                  | step over the skipped registers
        .if     st_skip
        addq.w  #st_skip,%a0
        .set    st_skip,0
        .endif
        .endm

        .macro  st_value r              | value of register r: song -> d1 -> regs
        st_gap
        move.b  (%a1)+,%d1
        move.b  %d1,(%a0)+
        .if     (\r) == 7
        or.b    #0xc0,%d1               | mixer: both port bits set for the chip
        .endif
        .endm

        .macro  st_first r, k           | first of a pair; its partner is st_p<k>
        move.l  #(st_p\k << 24) + ((\r) << 8),%d1
        st_value \r
        swap    %d1
        .endm

        .macro  st_second r             | second of a pair: both go out
        st_value \r
        .if     (\r) == 13
        cmp.b   #0xff,%d1               | 13 = $FF: only the first goes out
        bne.s   1f                      | (the written case, the longer frame,
        swap    %d1                     | takes the shorter path)
        movep.w %d1,0(%a2)
        bra.s   2f
1:      movep.l %d1,0(%a2)
2:
        .else
        movep.l %d1,0(%a2)
        .endif
        .endm

        .macro  st_single r             | a lone register
        move.w  #(\r) << 8,%d1
        st_value \r
        .if     (\r) == 13
        cmp.b   #0xff,%d1
        beq.s   1f
        movep.w %d1,0(%a2)
1:
        .else
        movep.w %d1,0(%a2)
        .endif
        .endm

        .macro  st_body m, b
        .set    st_n,0                  | pass 1: list the written registers
        .set    st_i,0
        .rept   8
        .if     ((\m) >> st_i) & 1
        .if     (\b) + st_i <= 13
        st_setp %st_n, %((\b) + st_i)
        .set    st_n,st_n+1
        .endif
        .endif
        .set    st_i,st_i+1
        .endr
        .set    st_k,0                  | pass 2: code, lowest register first
        .set    st_i,0
        .set    st_skip,0
st_body_\b&_\m:
        .rept   8
        .if     ((\m) >> st_i) & 1
        .if     (\b) + st_i > 13
        st_gap
        move.b  (%a1)+,(%a0)+           | port registers: stored only
        .elseif st_k - st_k / 2 * 2     | odd: the second of a pair
        st_second %((\b) + st_i)
        .set    st_k,st_k+1
        .elseif st_k + 1 < st_n
        st_first %((\b) + st_i), %(st_k+1)
        .set    st_k,st_k+1
        .else
        st_single %((\b) + st_i)
        .set    st_k,st_k+1
        .endif
        .else
        .set    st_skip,st_skip+1
        .endif
        .set    st_i,st_i+1
        .endr
        st_gap
        .if     (\b) == 0
        bra.w   st_high_go
        .else
        lea     -16(%a0),%a0            | the end, in every body: no branch
        move.l  %a1,vp_pos
        rts
        .endif
        .endm

        .macro  st_entry b, m
        .word   st_body_\b&_\m - st_tab_\b
        .endm

st_low:                                 | offsets of the bodies, by mask byte
st_tab_0:
        .set    st_m,0
        .rept   256
        st_entry 0, %st_m
        .set    st_m,st_m+1
        .endr

| Bodies for registers 0-7 end here: on to registers 8-15.
st_high_go:
        move.w  st_high(%pc,%d2.w),%d2
        jmp     st_high(%pc,%d2.w)

st_high:
st_tab_8:
        .set    st_m,0
        .rept   256
        st_entry 8, %st_m
        .set    st_m,st_m+1
        .endr

        .set    st_m,0
        .rept   256
        st_body %st_m, 0
        .set    st_m,st_m+1
        .endr
        .set    st_m,0
        .rept   256
        st_body %st_m, 8
        .set    st_m,st_m+1
        .endr
        .noaltmacro
vp_frame_end:
