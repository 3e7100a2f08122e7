| player.s - Atari ST program that plays the packed song linked into it.
|
| The song (song.pk, pulled in with .incbin: build.sh runs the assembler in
| its own temporary folder, where the song is) plays
| at its own rate (header bytes 26-27) whatever the VBL's: each VBL adds the
| song's rate to an accumulator and decodes a frame each time it reaches the
| VBL's rate. FRAMES (assembler symbol, --defsym FRAMES=n, 1 to 2^32-1) is
| how many frames to play; a key press ends the song earlier.
|
| A guest of TOS: the VBL handler goes on to the vector it replaced, so TOS's
| own VBL work (VBL queue, $462, mouse, floppy deselect) goes on; the sync
| mode is never written; at the end the chip is silent and the VBL vector
| and the status register are put back before returning to user mode.
| TOS calls: Cconws, Super, Pterm (GEMDOS), Bconstat and Bconin (BIOS).

        .globl  start, vbl, vbl_play, vbl_played, vbl_next, quit

| VBL rates in 1/100 Hz: a VBL is 160,256 cycles at 50 Hz (313 lines of
| 512), 133,604 at 60 Hz (263 of 508), 112,224 in monochrome (501 of 224),
| as measured in Hatari, whose ST runs at 8,021,247 Hz (the audio it records
| agrees). On a machine whose clock is 0.1 % off the song is 0.1 % off too.
        .equ    RATE_PAL, 5005
        .equ    RATE_NTSC, 6004
        .equ    RATE_MONO, 7148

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

| Song and VBL rates. d0 = song step, d1 = VBL step (both in 1/100 Hz).
        lea     song,%a0
        moveq   #0,%d0
        move.b  26(%a0),%d0
        lsl.w   #8,%d0
        move.b  27(%a0),%d0             | song's rate, Hz (0: taken as 50)
        bne.s   1f
        moveq   #50,%d0
1:      mulu    #100,%d0
        move.l  %d0,song_step
        move.l  #RATE_MONO,%d1
        btst    #1,0xffff8260.w         | high resolution: 71 Hz monochrome
        bne.s   2f
        move.l  #RATE_NTSC,%d1
        btst    #1,0xffff820a.w         | sync bit 1 clear: 60 Hz
        beq.s   2f
        move.l  #RATE_PAL,%d1
2:      move.l  %d1,vbl_step
        move.l  %d1,acc                 | the first VBL plays frame 0

        move.w  %sr,-(%sp)
        or.w    #0x0700,%sr             | no interrupts while the vector changes
        jsr     vp_open                 | a0 = song
        move.l  #FRAMES,frames_left
        move.l  0x70.w,old_vbl
        move.l  #vbl,0x70.w
        move.w  #0x2300,%sr             | VBL (level 4) on, HBL (level 2) off

| Sleep between interrupts; after each, ask the BIOS for a key.
.wait:  stop    #0x2300
        tst.l   frames_left
        beq.s   .end
        move.w  #2,-(%sp)               | Bconstat(2): key waiting on the console?
        move.w  #1,-(%sp)
        trap    #13
        addq.l  #4,%sp
        tst.w   %d0
        beq.s   .wait
        move.w  #2,-(%sp)               | Bconin(2): take it, it was ours
        move.w  #2,-(%sp)
        trap    #13
        addq.l  #4,%sp

.end:   or.w    #0x0700,%sr
        move.l  old_vbl,0x70.w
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

        clr.w   -(%sp)                  | Pterm(0)
        move.w  #0x4c,-(%sp)
quit:   trap    #1

| VBL handler: acc += song step; while acc >= VBL step: acc -= VBL step and
| decode one frame (none once frames_left is 0). Then on to the handler it
| replaced, with the exception frame as it came.
|   in: nothing.  Saves what it uses (d0-d2/a0-a2).
vbl:
        movem.l %d0-%d2/%a0-%a2,-(%sp)
        move.l  acc,%d0
        add.l   song_step,%d0
.due:   cmp.l   vbl_step,%d0
        bcs.s   .done                   | below the VBL's rate: no frame now
        sub.l   vbl_step,%d0
        tst.l   frames_left
        beq.s   .due                    | song over: only the count goes on
        move.l  %d0,acc
        lea     regs,%a0
vbl_play:
        jsr     vp_frame                | decode into regs and write the chip
vbl_played:
        subq.l  #1,frames_left
        move.l  acc,%d0
        bra.s   .due
.done:  move.l  %d0,acc
        movem.l (%sp)+,%d0-%d2/%a0-%a2
vbl_next:
        move.l  old_vbl,-(%sp)          | go on to the replaced handler
        rts

hello:  .asciz  "vornal: playing (a key ends)\r\n"

        .data
        .even
song:   .incbin "song.pk"
song_end:

        .bss
        .even
old_ssp:        .space 4
old_vbl:        .space 4
frames_left:    .space 4
acc:            .space 4
song_step:      .space 4
vbl_step:       .space 4
regs:           .space 16
                .space 2048                 | TOS's interrupt handlers use it too
stack_top:
