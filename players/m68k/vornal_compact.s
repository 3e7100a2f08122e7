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
| C entries (m68k gcc convention):
|   void     vornal_cplay_open(const uint8_t *song);
|   uint16_t vornal_cplay_next(uint8_t regs[16]);
| Register entries for assembly callers (a VBL handler):
|   vc_open  in: a0 = compact song.   clobbers d0-d1/a0-a1.
|   vc_next  in: a0 = regs[16].       out: d0.l = change mask (bits 0-13;
|            a0 unchanged.            14-31 zero). clobbers d1-d2/a1-a3.

        .globl  vornal_cplay_open, vornal_cplay_next
        .globl  vc_open, vc_next, vc_state, vc_pop

| State, addressed from a3 = vc_state.
        .equ    VC_POS, 0               | next item
        .equ    VC_DICT, 4              | this page's dictionary (its count byte)
        .equ    VC_END, 8               | how a frame ends, x 256 (below)
        .equ    VC_CNT, 10              | run: frames still to end with 1
        .equ    VC_CNTO, 11             | outer run's, while an inner one plays
        .equ    VC_RET, 12              | run: where it returns to
        .equ    VC_RETO, 16             | outer run's; 0 when there is none
        .equ    VC_LOOP, 20             | the loop frame's item
        .equ    VC_LDICT, 24            | its page's dictionary
        .equ    VC_PMASK, 28            | page bytes - 1
| How a frame ends (VC_END): 0 at the top level (keep the position), 1 in a
| run (keep it, and count the run down), 2 when the position after it was
| set before the frame (a reference of one item: nothing to keep).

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
        clr.l   VC_END(%a1)             | top level, no runs
        clr.l   VC_RETO(%a1)
        rts

| ---------------------------------------------------------------------------
| vc_pop: the frame that ended a run. Back after the reference; to the
| outer run when one is waiting, else to the top level. a3 = vc_state;
| clobbers nothing. Entered by a branch from a frame's end: returns to the caller.
| ---------------------------------------------------------------------------
vc_pop: move.l  VC_RET(%a3),(%a3)       | back after the reference
        tst.l   VC_RETO(%a3)
        bne.s   1f
        clr.w   VC_END(%a3)             | top level again
        rts
1:      move.l  VC_RETO(%a3),VC_RET(%a3)        | the outer run goes on
        move.b  VC_CNTO(%a3),VC_CNT(%a3)
        clr.l   VC_RETO(%a3)
        rts

| ---------------------------------------------------------------------------
| The item walk, shared by vc_next and vc_frame (each expands it with its own
| prefix P). It starts at P_item with a1 = next item, a3 = vc_state, and
| goes to P_masked for a frame record with
|   d1.w = mask bits 0-7, d2.w = 2 x mask bits 8-13 + 512 x how it ends,
|   a1 = its first value.
| It clobbers d0 and a2.
| ---------------------------------------------------------------------------

| A frame record at a1, ending as END says (the state's, or a constant);
| SPEC takes any other item. With V = s (END = state) this is also the
| routine's entry, P: it falls through into P_masked, which the expander
| places right after it.
        .macro  vc_record P, V, END, SPEC
\P\()_given\V:
        bne.w   \SPEC                   | not $F0: not a frame record
        moveq   #0,%d1                  | mask given, little-endian
        move.b  (%a1)+,%d1
        .ifc    \END,state
        move.w  VC_END(%a3),%d2
        .else
        move.w  #(\END) << 8,%d2
        .endif
        move.b  (%a1)+,%d2
        add.w   %d2,%d2
        bra.w   \P\()_masked
        .ifc    \V,s
\P:
        lea     vc_state,%a3
        move.l  (%a3),%a1
        .endif
\P\()_rec\V:
        moveq   #0,%d0
        move.b  (%a1)+,%d0              | h
        cmp.b   #0xf0,%d0
        bcc.s   \P\()_given\V
        move.l  VC_DICT(%a3),%a2        | mask from the dictionary
        add.w   %d0,%d0
        moveq   #0,%d1
        move.b  1(%a2,%d0.w),%d1
        .ifc    \END,state
        move.w  VC_END(%a3),%d2
        .else
        move.w  #(\END) << 8,%d2
        .endif
        move.b  2(%a2,%d0.w),%d2
        add.w   %d2,%d2
        .ifnc   \V,s
        bra.w   \P\()_masked
        .endif
        .endm

        .macro  vc_walk P
| References. a1 is past $FC: distance (2), count (1).
\P\()_ref:
        lea     3(%a1),%a2              | a2 = where the run returns to
\P\()_refat:
        moveq   #0,%d1
        movep.w 1(%a1),%d1              | distance, high byte (and one byte more)
        move.b  (%a1),%d1               | d1 = distance
        move.b  2(%a1),%d0              | d0 = count
        subq.l  #1,%a1
        sub.l   %d1,%a1                 | a1 = first item of the run
        tst.w   VC_END(%a3)
        bne.s   \P\()_inner
\P\()_top:                              | a run at the top level
        subq.b  #1,%d0
        bne.s   \P\()_run
        move.l  %a2,(%a3)               | one item: play it, then go on after
        bra.w   \P\()_rec2              | the reference
\P\()_run:
        move.l  %a2,VC_RET(%a3)
        subq.b  #1,%d0                  | the first frame does not count down
        move.b  %d0,VC_CNT(%a3)
        move.w  #1 << 8,VC_END(%a3)
        bra.w   \P\()_rec0
\P\()_inner:                            | a reference inside a run
        subq.b  #1,VC_CNT(%a3)          | it is one item of that run
        bcc.s   \P\()_keep
        move.l  VC_RET(%a3),%a2         | the outer run ends with it: the
        clr.w   VC_END(%a3)             | inner one takes its place
        bra.s   \P\()_top
\P\()_keep:                             | the outer run goes on after it
        subq.b  #1,%d0
        bne.s   \P\()_deep
        move.l  %a2,(%a3)               | one item
        bra.w   \P\()_rec2
\P\()_deep:
        move.l  VC_RET(%a3),VC_RETO(%a3)
        move.b  VC_CNT(%a3),VC_CNTO(%a3)
        move.l  %a2,VC_RET(%a3)
        subq.b  #1,%d0
        move.b  %d0,VC_CNT(%a3)
        bra.w   \P\()_rec0
| The one item of a top-level reference is itself a reference: its run
| returns where the outer one would.
\P\()_one_ref:
        move.l  (%a3),%a2
        bra.s   \P\()_refat
| The first item of a run is a reference: count it as the run's item.
\P\()_first_ref:
        addq.b  #1,VC_CNT(%a3)
        bra.s   \P\()_ref

| Items other than frame records, met at P_item (a1 past h, d0 = h).
\P\()_spec:
        cmp.b   #0xfc,%d0
        beq.s   \P\()_ref
        vc_pages \P

        vc_record \P, 2, 2, \P\()_one_ref
        vc_record \P, 0, 0, \P\()_first_ref
        .endm
| The expander then places the entry: vc_record P, s, state, P_spec, and
| P_masked right after it.

| ---------------------------------------------------------------------------
| Pages: the next page and the wrap to the loop frame. Here the pages lie
| one after another in memory; a player that maps pages in and out replaces
| this piece only. At the top level; a1 past the $FD or $FE, d0 = it.
| ---------------------------------------------------------------------------
        .macro  vc_pages P
        cmp.b   #0xfd,%d0
        bne.s   1f
        move.l  VC_DICT(%a3),%a1        | next page: page bytes on
        moveq   #0,%d0
        move.w  VC_PMASK(%a3),%d0
        lea     1(%a1,%d0.l),%a1
        move.l  %a1,VC_DICT(%a3)
        moveq   #0,%d0
        move.b  (%a1)+,%d0
        add.w   %d0,%d0
        add.w   %d0,%a1                 | past its dictionary
        bra.w   \P\()_rec0
1:      move.l  VC_LDICT(%a3),VC_DICT(%a3)      | end: the loop frame, in
        move.l  VC_LOOP(%a3),%a1                | its page
        bra.w   \P\()_rec0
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
        vc_record vc_next, s, state, vc_next_spec
vc_next_masked:
        move.w  %d2,%d0
        lsl.w   #7,%d0
        and.w   #0x3f00,%d0
        move.b  %d1,%d0                 | d0 = mask
        move.w  %d2,-(%sp)              | how the frame ends, for after it
        and.w   #0x7e,%d2
        add.w   %d1,%d1                 | word table indices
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

        .macro  vc_entry m
        .word   vc_body_\m - vc_tab
        .endm

vc_tab:                                 | offsets of the bodies, by mask byte
        .set    vc_i,0
        .rept   256
        vc_entry %vc_i
        .set    vc_i,vc_i+1
        .endr

vc_next_done:
        lea     -16(%a0),%a0
        move.w  (%sp)+,%d2
        cmp.w   #2 << 9,%d2
        bcc.s   1f                      | the position after it is set
        cmp.w   #1 << 9,%d2
        bcc.s   2f
        move.l  %a1,(%a3)               | top level
1:      rts
2:      subq.b  #1,VC_CNT(%a3)          | in a run: count it down
        bcs.w   vc_pop                  | the run's last frame
        move.l  %a1,(%a3)
        rts

        .set    vc_i,0
        .rept   256
        vc_body %vc_i
        .set    vc_i,vc_i+1
        .endr
        .noaltmacro
