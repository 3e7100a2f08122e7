| player.s - Atari ST program that plays the packed song linked into it.
|
| Plays FRAMES frames (assembler symbol, --defsym FRAMES=n) at 50 Hz from its
| own VBL handler, then silences the chip, puts everything back and ends. The
| song is song.pk, pulled in with .incbin (build.sh copies it there).
|
| TOS calls: Cconws, Super, Pterm only, so it runs under any TOS and under
| Hatari's TOS-less start-up. The VBL vector, the sync mode and the status
| register are restored before returning to user mode.

        .globl  start, vbl, vbl_play, vbl_played

        .text
start:
        lea     stack_top,%sp           | own stack: Hatari's TOS-less start
                                        | puts it at 96 KiB, inside big songs
        pea     hello
        move.w  #9,-(%sp)               | Cconws
        trap    #1
        addq.l  #6,%sp

        clr.l   -(%sp)                  | Super(0): supervisor on this stack
        move.w  #0x20,-(%sp)
        trap    #1
        addq.l  #6,%sp
        move.l  %d0,old_ssp

        move.w  %sr,-(%sp)
        or.w    #0x0700,%sr             | no interrupts while vectors change
        lea     song,%a0
        jsr     vp_open
        move.w  #FRAMES,frames_left
        move.b  0xffff820a.w,old_sync
        move.b  #2,0xffff820a.w         | 50 Hz (TOS-less machines start at 60)
        move.l  0x70.w,old_vbl
        move.l  #vbl,0x70.w
        move.w  #0x2300,%sr             | VBL (level 4) on, HBL (level 2) off

.wait:  stop    #0x2300                 | sleep until the next interrupt
        tst.w   frames_left
        bne.s   .wait

        or.w    #0x0700,%sr
        move.l  old_vbl,0x70.w
        move.b  old_sync,0xffff820a.w
        lea     0xffff8800.w,%a1        | silence: volumes 0, mixer all off
        move.b  #8,(%a1)
        clr.b   2(%a1)
        move.b  #9,(%a1)
        clr.b   2(%a1)
        move.b  #10,(%a1)
        clr.b   2(%a1)
        move.b  #7,(%a1)
        move.b  #0xff,2(%a1)            | ports A and B stay outputs
        move.w  (%sp)+,%sr

        move.l  old_ssp,-(%sp)          | Super(old): back to user mode
        move.w  #0x20,-(%sp)
        trap    #1
        addq.l  #6,%sp

        clr.w   -(%sp)                  | Pterm0-style exit: Pterm(0)
        move.w  #0x4c,-(%sp)
        trap    #1

| VBL handler: one frame per VBL while frames are left. It does not go on
| to TOS's handler (there is none on a TOS-less machine): while the song
| plays, TOS's VBL work (the VBL queue, the counter at $462, the mouse
| cursor) waits; the old vector is back before the program returns.
|   in: nothing.  Saves what it uses (d0-d2/a0-a2).
vbl:
        tst.w   frames_left
        beq.s   .idle
        movem.l %d0-%d2/%a0-%a2,-(%sp)
        lea     regs,%a0
vbl_play:
        jsr     vp_frame                | decode into regs and write the chip
vbl_played:
        subq.w  #1,frames_left
        movem.l (%sp)+,%d0-%d2/%a0-%a2
.idle:  rte

hello:  .asciz  "vornal: playing\r\n"

        .data
        .even
song:   .incbin "song.pk"

        .bss
        .even
old_ssp:        .space 4
old_vbl:        .space 4
frames_left:    .space 2
regs:           .space 16
old_sync:       .space 2
                .space 2048                 | TOS's interrupt handlers use it too
stack_top:
