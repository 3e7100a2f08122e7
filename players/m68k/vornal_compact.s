| vornal_compact.s - replay routine for vornal compact songs, 68000.
|
| Assembles with `as -mcpu=68000` (GNU as, 68000 instructions only). The
| song is read in place (ROM, a cartridge, any address) a byte at a time:
| items start at odd addresses as often as at even ones, and a word access
| there is an address error. No buffer; 32 bytes of state in .bss.
|
| A frame record's mask (from the page's dictionary, or given) goes out as
| its two bytes: each picks one of 256 small copy bodies (one per bit
| pattern), as in vornal_play.s. References are followed two deep. A
| reference of one item plays that item and leaves the position after the
| reference at once, with no run kept; a run whose outer run ends with it
| takes the outer run's place. So a call never closes more than one run.
|
| One song at a time. No bounds checks: check songs on the host first
| (vornal-frames, or vornal_compact_check).
|
| Cycles per call of vornal_cplay_next (C call: argument, jsr, routine,
| return), measured in Hatari by tests/players/m68k/compact_cycles.sh
| (docs/replay.md): test songs 536 / 581.5 / 884 (min / mean / worst),
| path songs (compact_cases.py) 560 / 704.4 / 1004. 4,914 bytes.
|
| C entries (m68k gcc convention):
|   void     vornal_cplay_open(const uint8_t *song);
|   uint16_t vornal_cplay_next(uint8_t regs[16]);
| Register entries for assembly callers (a VBL handler):
|   vc_open  in: a0 = compact song.   clobbers d0-d1/a0-a1.
|   vc_next  in: a0 = regs[16].       out: d0.l = change mask (bits 0-13;
|            a0 unchanged.            14-31 zero). clobbers d1-d2/a1-a3.

        .globl  vornal_cplay_open, vornal_cplay_next
        .globl  vc_open, vc_next, vc_state, vc_pop1, vc_pop2

| State, addressed from a3 = vc_state. A run is what a reference replays;
| a top-level run keeps its count and return position in slot 1, a run that
| a reference inside it starts, in slot 2.
        .equ    VC_POS, 0               | next item
        .equ    VC_DICT, 4              | this page's dictionary (its count byte)
        .equ    VC_END, 10              | how a frame ends (below), a word
        .equ    VC_CNT1, 12             | slot 1: items still to play after this one
        .equ    VC_CNT2, 13             | slot 2: the same
        .equ    VC_RET1, 14             | slot 1: where the run returns to
        .equ    VC_RET2, 18             | slot 2
        .equ    VC_LOOP, 22             | the loop frame's item
        .equ    VC_LDICT, 26            | its page's dictionary
        .equ    VC_PMASK, 30            | page bytes - 1
| How a frame ends: $FFC0 at the top level (keep the position), $FF40 in a
| run of slot 1 and $FF00 in a run of slot 2 (keep it, and count the run
| down), $FF80 when the position after it was set before the frame (a
| reference of one item: nothing to keep). Its low byte ORed with mask bits
| 8-13 and doubled is a negative index into the routine's table of bodies
| for registers 8-13, one set per way of ending; its sign bit tells the top
| level from a run.
        .equ    END_TOP, 0xc0
        .equ    END_SET, 0x80
        .equ    END_RUN1, 0x40
        .equ    END_RUN2, 0x00

        .bss
        .even
vc_state: .space 32

        .text

| ---------------------------------------------------------------------------
| vornal_cplay_open / vc_open: prefix and compact header, then stand before
| frame 0, at the top level.
| ---------------------------------------------------------------------------
vornal_cplay_open:
        move.l  4(%sp),%a0
vc_open:
        move.b  20(%a0),%d0
        lsl.w   #8,%d0
        move.b  21(%a0),%d0             | d0.w = digidrum count
        lea     34(%a0),%a0
        bra.s   2f
1:      moveq   #0,%d1                  | length: 4 bytes, big-endian
        move.b  (%a0)+,%d1
        lsl.l   #8,%d1
        move.b  (%a0)+,%d1
        lsl.l   #8,%d1
        move.b  (%a0)+,%d1
        lsl.l   #8,%d1
        move.b  (%a0)+,%d1
        add.l   %d1,%a0                 | skip the sample
2:      dbra    %d0,1b
        moveq   #2,%d0                  | three NUL-terminated strings
3:      tst.b   (%a0)+
        bne.s   3b
        dbra    %d0,3b
| a0 = compact header: mark (4), page shift, loop position (3, little-endian).
        lea     vc_state,%a1
        moveq   #-1,%d0                 | one page: every offset lies in page 0
        moveq   #0,%d1
        move.b  4(%a0),%d1
        beq.s   4f
        moveq   #1,%d0
        lsl.l   %d1,%d0
        subq.l  #1,%d0                  | page bytes - 1
4:      move.w  %d0,VC_PMASK(%a1)
        moveq   #0,%d1
        move.b  7(%a0),%d1
        swap    %d1
        move.b  6(%a0),%d1
        lsl.w   #8,%d1
        move.b  5(%a0),%d1              | d1 = loop position
        addq.l  #8,%a0                  | a0 = item stream, page 0
        move.l  %a0,VC_DICT(%a1)
        move.l  %a0,VC_LOOP(%a1)
        add.l   %d1,VC_LOOP(%a1)
        not.l   %d0
        and.l   %d0,%d1
        add.l   %a0,%d1
        move.l  %d1,VC_LDICT(%a1)       | the loop frame's page
        moveq   #0,%d0
        move.b  (%a0)+,%d0
        add.w   %d0,%d0
        add.w   %d0,%a0                 | past the dictionary: frame 0
        move.l  %a0,VC_POS(%a1)
        move.w  #0xff00 + END_TOP,VC_END(%a1)   | top level
        rts

| ---------------------------------------------------------------------------
| vc_pop1, vc_pop2: the frame that ended the run of slot 1 or 2. Back after
| the reference that started it, at the top level or in slot 1's run.
| a3 = vc_state; clobbers nothing. Entered by a branch from a frame's end:
| returns to the caller.
| ---------------------------------------------------------------------------
vc_pop1:
        move.l  VC_RET1(%a3),(%a3)
        move.b  #END_TOP,VC_END+1(%a3)
        rts
vc_pop2:
        move.l  VC_RET2(%a3),(%a3)
        move.b  #END_RUN1,VC_END+1(%a3)
        rts

| ---------------------------------------------------------------------------
| The item walk, shared by vc_next and vc_frame, each expanding it with its
| own prefix P:
|       vc_walk P          references, pages, frames after them
|       vc_entry P         the entry P: the next item, as the state says
|       (a table may go here)
|       vc_deep P          a run inside a run, and the first frame of a run
| P_masked: right after vc_deep. The walk goes there for a frame record with
|   d1.w = mask bits 0-7, d2.w = 2 x (how it ends | mask bits 8-13),
|   a1 = its first value.
| It clobbers d0 and a2, and uses a3 = vc_state.
| ---------------------------------------------------------------------------

| Mask from the page's dictionary (d0 = index, d2 = how frames end), on
| to P_masked. Inline where it is used: a branch to one copy would cost the
| frame call.
        .macro  vc_dict_mask P
        move.l  VC_DICT(%a3),%a2
        add.w   %d0,%d0
        moveq   #0,%d1
        move.b  1(%a2,%d0.w),%d1
        or.b    2(%a2,%d0.w),%d2
        add.w   %d2,%d2
        bra.w   \P\()_masked
        .endm

| A reference's distance and count. a1 at its $FC plus AT (0 or 1); out:
| d0 = count (d0's other bytes were 0), a1 = first item of the run; d1
| clobbered.
        .macro  vc_decode at
        moveq   #-1,%d1
        movep.w 2-\at(%a1),%d1          | distance, high byte (and a byte more)
        move.b  1-\at(%a1),%d1
        .if     \at
        not.w   %d1                     | d1.l = -1 - distance
        .else
        neg.w   %d1                     | d1.l = -distance
        .endif
        move.b  3-\at(%a1),%d0
        adda.l  %d1,%a1
        .endm

| A frame record, ending in the way END says (a moveq constant); a
| reference in its place goes to REF.
        .macro  vc_rec P, V, END, REF
\P\()_rec\V:
        moveq   #\END,%d2
        moveq   #0,%d0
        move.b  (%a1)+,%d0              | h
        cmp.b   #0xf0,%d0
        bcc.s   \P\()_given\V
        vc_dict_mask \P                  | mask from the dictionary
\P\()_given\V:
        cmp.b   #0xfc,%d0
        beq.w   \REF
        moveq   #0,%d1                  | $F0: mask given, little-endian
        move.b  (%a1)+,%d1
        or.b    (%a1)+,%d2
        add.w   %d2,%d2
        bra.w   \P\()_masked
        .endm

        .macro  vc_walk P
| A reference inside slot 1's run (a1 = its first item, d0 = its count,
| a2 = where it returns to): one of that run's items.
\P\()_inner:
        subq.b  #1,VC_CNT1(%a3)
        bne.s   \P\()_keep
        subq.b  #1,%d0                  | the run ends with it: the inner
        bne.s   1f                      | run takes its place
        move.l  VC_RET1(%a3),(%a3)      | one item, then where the run
        move.b  #END_TOP,VC_END+1(%a3)  | returns to, at the top level
        bra.w   \P\()_rec2
1:      move.b  %d0,VC_CNT1(%a3)        | slot 1 again, returning as before
        bra.w   \P\()_rec0
\P\()_keep:                             | slot 1's run goes on after it
        subq.b  #1,%d0
        bne.w   \P\()_deep
        move.l  %a2,(%a3)               | one item
        bra.w   \P\()_rec2
| A reference met as the state says (a1 past $FC, d2 = how frames end).
\P\()_ref:
        lea     3(%a1),%a2              | where its run returns to
        vc_decode 1
        tst.b   %d2
        bpl.s   \P\()_inner
\P\()_top:                              | at the top level
        subq.b  #1,%d0
        beq.s   \P\()_one
| c items in slot 1 (d0 = c - 1 after the first). The first keeps no count;
| it is read here, not at P_rec0, so that a frame record costs no test for
| a reference: that test waits in the branch of masks given. Before a
| frame of all 14 registers, this is the longest path of vornal-compact's
| songs.
        move.l  %a2,VC_RET1(%a3)
        move.b  %d0,VC_CNT1(%a3)
        move.b  (%a1)+,%d0              | h; d2 = $FFC0 (the top level)
        cmp.b   #0xf0,%d0
        bcc.s   \P\()_run_given
        move.b  #END_RUN1,VC_END+1(%a3)
        vc_dict_mask \P                  | mask from the dictionary
\P\()_run_given:
        cmp.b   #0xfc,%d0
        beq.s   \P\()_run_ref
        move.b  #END_RUN1,VC_END+1(%a3)
        moveq   #0,%d1                  | $F0: mask given, little-endian
        move.b  (%a1)+,%d1
        or.b    (%a1)+,%d2
        add.w   %d2,%d2
        bra.w   \P\()_masked
\P\()_run_ref:                          | the run's first item is a reference:
        lea     3(%a1),%a2              | it counts as that item
        vc_decode 1
        subq.b  #1,%d0
        bne.w   \P\()_deep              | (which sets how frames end)
        move.b  #END_RUN1,VC_END+1(%a3) | one item
        move.l  %a2,(%a3)
        bra.w   \P\()_rec2
\P\()_one:
        move.l  %a2,(%a3)               | one item: then on after the reference
        vc_rec  \P, 2, -128, \P\()_one_ref
| The one item of a top-level reference is a reference: its run returns
| where the outer one would (a2).
\P\()_one_ref:
        vc_decode 1
        moveq   #-64,%d2                | the top level's ending again
        bra.w   \P\()_top
        .endm

| A run in slot 2, inside slot 1's (a2 = where it returns to, d0 = its
| count - 1: the items after the first), then its first frame, which keeps
| no count, as does the first frame of any run and a frame after a page
| step or the wrap. Those two come with the new page's dictionary in a2
| and fall into P_rec0d: a page step before a frame of all registers is
| nearly as long as a run opened before one. Falls through into P_masked, which the
| expander places right after it.
        .macro  vc_deep P
\P\()_given0:
        moveq   #0,%d1                  | $F0: mask given, little-endian
        move.b  (%a1)+,%d1
        or.b    (%a1)+,%d2
        add.w   %d2,%d2
        bra.s   \P\()_masked
\P\()_deep:
        move.l  %a2,VC_RET2(%a3)
        movep.w %d0,VC_END+1(%a3)       | slot 2's end ($00), count c - 1
\P\()_rec0:                             | (d0's bytes 1-3 are 0 on every way here)
        moveq   #-64,%d2
        move.l  VC_DICT(%a3),%a2
        bra.s   \P\()_rec0d
        vc_pages \P
\P\()_rec0d:                            | a2 = the dictionary, d2 = $FFC0
        move.b  (%a1)+,%d0              | h
        cmp.b   #0xf0,%d0
        bcc.s   \P\()_given0
        add.w   %d0,%d0
        moveq   #0,%d1
        move.b  1(%a2,%d0.w),%d1
        or.b    2(%a2,%d0.w),%d2
        add.w   %d2,%d2
        .endm

| The entry, and the next item as the state says.
        .macro  vc_entry P
\P\()_givens:
        cmp.b   #0xf0,%d0
        bne.w   \P\()_pages
        moveq   #0,%d1                  | mask given, little-endian
        move.b  (%a1)+,%d1
        or.b    (%a1)+,%d2
        add.w   %d2,%d2
        bra.w   \P\()_masked
\P:
        lea     vc_state,%a3
        move.l  (%a3),%a1
        move.w  VC_END(%a3),%d2         | how the frame ends
        moveq   #0,%d0
        move.b  (%a1)+,%d0              | h
        cmp.b   #0xfc,%d0
        beq.w   \P\()_ref
        cmp.b   #0xf0,%d0
        bcc.s   \P\()_givens
        vc_dict_mask \P                  | mask from the dictionary
        .endm

| ---------------------------------------------------------------------------
| Pages: the next page and the wrap to the loop frame. Here the pages lie
| one after another in memory; a player that maps pages in and out replaces
| this piece only. At the top level (d2 = $FFC0); a1 past the $FD or $FE,
| d0 = it (its bytes 1-3 are 0). Goes on at P_rec0d, placed right after
| it, with a1 = the frame record and a2 = its page's dictionary.
| ---------------------------------------------------------------------------
        .macro  vc_pages P
\P\()_pages:
        cmp.b   #0xfd,%d0
        beq.s   1f
        move.l  VC_LDICT(%a3),%a2       | end: the loop frame, in
        move.l  %a2,VC_DICT(%a3)        | its page
        move.l  VC_LOOP(%a3),%a1
        bra.s   \P\()_rec0d
1:      move.l  VC_DICT(%a3),%a1        | next page: page bytes on
        moveq   #0,%d1
        move.w  VC_PMASK(%a3),%d1
        lea     1(%a1,%d1.l),%a1
        move.l  %a1,VC_DICT(%a3)
        move.l  %a1,%a2
        moveq   #0,%d1
        move.b  (%a1)+,%d1
        add.w   %d1,%d1
        add.w   %d1,%a1                 | past its dictionary
        .endm

| ---------------------------------------------------------------------------
| vornal_cplay_next: C entry; saves what vc_next uses beyond gcc's scratch.
| ---------------------------------------------------------------------------
vornal_cplay_next:
        move.l  4(%sp),%a0
        movem.l %d2/%a2-%a3,-(%sp)
        bsr.w   vc_next
        movem.l (%sp)+,%d2/%a2-%a3
        rts

| ---------------------------------------------------------------------------
| vc_next: decode the next frame into regs.
|   in:  a0 = regs[16] (the previous frame, same array every call)
|   out: d0.l = change mask, a0 = regs
|   clobbers d1-d2/a1-a3
| ---------------------------------------------------------------------------
        vc_walk vc_next
        vc_entry vc_next
        vc_deep vc_next
vc_next_masked:
        move.w  %d2,-(%sp)              | how the frame ends, for after it
        and.w   #0x7e,%d2               | 2 x mask bits 8-13
        move.w  %d2,%d0
        lsl.w   #7,%d0
        move.b  %d1,%d0                 | d0 = mask
        add.w   %d1,%d1                 | word table index
        lea     vc_next_high(%pc),%a2   | bodies return through a2
        move.w  vc_tab(%pc,%d1.w),%d1
        jmp     vc_tab(%pc,%d1.w)       | registers 0-7, a0 += 8
vc_next_high:
        lea     vc_next_done(%pc),%a2
        move.w  vc_tab(%pc,%d2.w),%d2
        jmp     vc_tab(%pc,%d2.w)       | registers 8-13, a0 += 8

| Copy bodies, as in vornal_play.s. Body m, for mask byte m: for each bit,
| lowest first, copy a value (set bit) or step over the register (a run of
| clear bits is one addq); 8 registers in all, then back through a2.
        .altmacro
        .macro  vc_body m
        .set    vc_bit,0
        .set    vc_gap,0
vc_body_\m:
        .rept   8
        .if     ((\m) >> vc_bit) & 1
        .if     vc_gap
        addq.w  #vc_gap,%a0
        .set    vc_gap,0
        .endif
        move.b  (%a1)+,(%a0)+
        .else
        .set    vc_gap,vc_gap+1
        .endif
        .set    vc_bit,vc_bit+1
        .endr
        .if     vc_gap
        addq.w  #vc_gap,%a0
        .endif
        jmp     (%a2)
        .endm

        .macro  vc_tabword m
        .word   vc_body_\m - vc_tab
        .endm

vc_tab:                                 | offsets of the bodies, by mask byte
        .set    vc_i,0
        .rept   256
        vc_tabword %vc_i
        .set    vc_i,vc_i+1
        .endr

vc_next_done:
        lea     -16(%a0),%a0
        move.w  (%sp)+,%d2
        cmp.w   #-128,%d2
        bge.s   1f                      | top level: keep the position
        cmp.w   #-256,%d2
        bge.s   2f                      | the position after it is set
        cmp.w   #-384,%d2
        bge.s   3f
        subq.b  #1,VC_CNT2(%a3)         | slot 2's run: count it down
        beq.w   vc_pop2                 | its last frame
1:      move.l  %a1,(%a3)
2:      rts
3:      subq.b  #1,VC_CNT1(%a3)         | slot 1's run
        beq.w   vc_pop1
        move.l  %a1,(%a3)
        rts

        .set    vc_i,0
        .rept   256
        vc_body %vc_i
        .set    vc_i,vc_i+1
        .endr
        .noaltmacro
