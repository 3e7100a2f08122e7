| vornal_play.s - replay routine for vornal packed songs, 68000.
|
| Assembles with `as -mcpu=68000` (GNU as, 68000 instructions only).
| Song data is read a byte at a time: records start at odd addresses as often
| as at even ones, and a word access there is an address error.
|
| Per frame the routine reads the change mask, then hands each mask byte to one
| of 256 small copy bodies (one per bit pattern), so that no bit is tested at
| run time: a body copies the values of its set registers and steps over the
| others. The same 256 bodies serve registers 0-7 and 8-15.
|
| One song at a time; the state is below in .bss. No bounds checks: songs are
| checked on the host (vornal-frames) before they get here.
|
| C entries (m68k gcc convention: arguments on the stack, result in d0,
| d0-d1/a0-a1 scratch):
|   void     vornal_play_open(const uint8_t *packed);
|   uint16_t vornal_play_next(uint8_t regs[16]);
| Register entries for assembly callers (a VBL handler):
|   vp_open  in: a0 = packed song.   clobbers d0-d1/a0-a1.
|   vp_next  in: a0 = regs[16].      out: d0.l = change mask (bits 16-31 zero),
|            a0 unchanged.           clobbers d1-d2/a1-a2.

        .globl  vornal_play_open, vornal_play_next
        .globl  vp_open, vp_next

        .bss
        .even
vp_pos:   .space 4      | record of the next frame
vp_loop:  .space 4      | record of the loop key frame; 0 until it is known
vp_cnt:   .space 2      | frames to decode before the next event (below)
vp_len:   .space 2      | frames from the loop frame to the song's end, less 1

        .text

| ---------------------------------------------------------------------------
| vornal_play_open / vp_open: header, digidrums and strings, then stand before
| frame 0. The loop frame's record is not searched for here: vp_next notes it
| when it gets there, so opening costs the same for any song length.
|
| Events: vp_cnt counts down the frames until something must happen.
| - loop frame 1..numFrames-1: the first event is reaching the loop frame
|   (its record is noted), every later one is the end of the song (jump back).
| - loop frame 0, or >= numFrames (no loop key frame: replay wraps to 0):
|   the "loop" is frame 0, known from the start; every event is the end.
| ---------------------------------------------------------------------------
vornal_play_open:
        move.l  4(%sp),%a0
vp_open:
        moveq   #0,%d0
        move.b  14(%a0),%d0
        lsl.w   #8,%d0
        move.b  15(%a0),%d0             | d0 = frame count
        moveq   #0,%d1
        move.b  30(%a0),%d1
        lsl.w   #8,%d1
        move.b  31(%a0),%d1             | d1 = loop frame
        tst.w   %d1                     | Z of the word: 256, 512... are loops
        beq.s   .whole                  | loop at frame 0
        cmp.w   %d0,%d1
        bcc.s   .whole                  | loop outside the song: wrap to 0
        move.w  %d1,vp_cnt              | frames 0..loop-1 first
        not.w   %d1                     | -loop-1
        add.w   %d0,%d1
        move.w  %d1,vp_len              | loop..end, less 1
        clr.l   vp_loop                 | not known yet
        bra.s   .prefix
.whole: move.w  %d0,vp_cnt
        subq.w  #1,%d0
        move.w  %d0,vp_len
        st      vp_loop                 | set below: frame 0 is the target
.prefix:
        move.b  20(%a0),%d0
        lsl.w   #8,%d0
        move.b  21(%a0),%d0             | d0.w = digidrum count
        lea     34(%a0),%a0
        bra.s   .drum_next
.drum:  moveq   #0,%d1                  | length: 4 bytes, big-endian
        move.b  (%a0)+,%d1
        lsl.l   #8,%d1
        move.b  (%a0)+,%d1
        lsl.l   #8,%d1
        move.b  (%a0)+,%d1
        lsl.l   #8,%d1
        move.b  (%a0)+,%d1
        add.l   %d1,%a0                 | skip the sample
.drum_next:
        dbra    %d0,.drum
        moveq   #2,%d0                  | three NUL-terminated strings
.str:   tst.b   (%a0)+
        bne.s   .str
        dbra    %d0,.str
        move.l  %a0,vp_pos              | frame 0
        tst.l   vp_loop
        beq.s   .open_done
        move.l  %a0,vp_loop             | wrapping goes back to frame 0
.open_done:
        rts

| ---------------------------------------------------------------------------
| vornal_play_next: C entry; saves what vp_next uses beyond gcc's scratch.
| ---------------------------------------------------------------------------
vornal_play_next:
        move.l  4(%sp),%a0
        movem.l %d2/%a2,-(%sp)
        bsr.s   .next
        movem.l (%sp)+,%d2/%a2
        rts

| Event (vp_cnt ran out): either this frame is the loop frame, met for the
| first time (note its record), or the song is over (go back to the loop).
| Either way the loop..end stretch starts now, this frame included, and
| this frame is a full key frame (mask $FFFF, 16 values): straight copy.
vp_event:
        move.w  vp_len,vp_cnt
        move.l  vp_loop,%d1
        beq.s   .first
        move.l  %d1,%a1                 | wrap: the loop key frame again
        bra.s   .key
.first: move.l  vp_pos,%a1              | the loop key frame, now known
        move.l  %a1,vp_loop
.key:   addq.l  #2,%a1                  | past the mask
        .rept   16
        move.b  (%a1)+,(%a0)+
        .endr
        lea     -16(%a0),%a0
        move.l  %a1,vp_pos
        moveq   #0,%d0
        not.w   %d0                     | mask $FFFF
        rts

| ---------------------------------------------------------------------------
| vp_next: decode the next frame into regs.
|   in:  a0 = regs[16] (the previous frame, same array every call)
|   out: d0.l = change mask, a0 = regs
|   clobbers d1-d2/a1-a2
| ---------------------------------------------------------------------------
vp_next:
.next:
        subq.w  #1,vp_cnt
        bcs.s   vp_event
        move.l  vp_pos,%a1
        moveq   #0,%d1
        move.b  (%a1)+,%d1              | mask bits 0-7
        moveq   #0,%d0
        move.b  (%a1),-(%sp)            | bits 8-15 into the high byte of a word
        move.w  (%sp)+,%d0
        move.b  %d1,%d0                 | d0 = whole mask, for the caller
        moveq   #0,%d2
        move.b  (%a1)+,%d2              | bits 8-15; a1 = first value
        add.w   %d1,%d1                 | word table index
        add.w   %d2,%d2
        lea     .high(%pc),%a2          | bodies return through a2
        move.w  vp_tab(%pc,%d1.w),%d1
        jmp     vp_tab(%pc,%d1.w)       | registers 0-7, a0 += 8
.high:  lea     .done(%pc),%a2
        move.w  vp_tab(%pc,%d2.w),%d2
        jmp     vp_tab(%pc,%d2.w)       | registers 8-15, a0 += 8
.done:  lea     -16(%a0),%a0
        move.l  %a1,vp_pos
        rts

| Copy bodies. Body m, for mask byte m: for each bit, lowest first, copy a
| value (set bit) or step over the register (a run of clear bits is one
| addq); 8 registers in all, then back through a2.
|   in: a0 = first of the 8 registers, a1 = next value; out: a0 += 8,
|   a1 past the values used.
        .altmacro
        .macro  vp_body m
        .set    vp_bit,0
        .set    vp_gap,0
vp_body_\m:
        .rept   8
        .if     ((\m) >> vp_bit) & 1
        .if     vp_gap
        addq.w  #vp_gap,%a0
        .set    vp_gap,0
        .endif
        move.b  (%a1)+,(%a0)+
        .else
        .set    vp_gap,vp_gap+1
        .endif
        .set    vp_bit,vp_bit+1
        .endr
        .if     vp_gap
        addq.w  #vp_gap,%a0
        .endif
        jmp     (%a2)
        .endm

        .macro  vp_entry m
        .word   vp_body_\m - vp_tab
        .endm

vp_tab:                                 | offsets of the bodies, by mask byte
        .set    vp_i,0
        .rept   256
        vp_entry %vp_i
        .set    vp_i,vp_i+1
        .endr

        .set    vp_i,0
        .rept   256
        vp_body %vp_i
        .set    vp_i,vp_i+1
        .endr
        .noaltmacro
