| chip_st.s - vornal_chip_write for the Atari ST's YM2149.
|
| The chip sits at $FF8800 (register select; reads give the selected
| register) and $FF8802 (data). Both are reachable in supervisor mode only: a
| user-mode access is a bus error. Call this from a VBL handler, or after
| GEMDOS Super.
|
| Writes registers 0-13 whose mask bit is set, lowest first. Register 13 is
| left alone when it holds 0xFF (no new envelope this frame; any write
| restarts the envelope). Registers 14 and 15 (the chip's I/O ports, which
| drive the floppy select lines and the printer strobe on the ST) are never
| written. Register 7 goes out with bits 6 and 7 set: both ports stay
| outputs, which the ST's port A (drive select, side) must be.
|
| C entry (m68k gcc convention):
|   void vornal_chip_write(const uint8_t regs[16], uint16_t mask);
| Register entry for assembly callers:
|   vp_chip  in: a0 = regs[16], d0.w = mask.  a0 unchanged.
|            clobbers d0-d1/a1.  Supervisor mode.

        .globl  vornal_chip_write, vp_chip

        .text
vornal_chip_write:
        move.l  4(%sp),%a0
        move.w  10(%sp),%d0             | the mask arrives promoted to int
vp_chip:
        lea     0xffff8800.w,%a1        | select; data at 2(a1)

| One register, when its mask bit (shifted out into carry) is set.
        .macro  st_reg r
        lsr.w   #1,%d0
        bcc.s   1f
        move.b  #\r,(%a1)
        move.b  \r(%a0),2(%a1)
1:
        .endm

        .irp    r,0,1,2,3,4,5,6
        st_reg  \r
        .endr

        lsr.w   #1,%d0                  | 7: mixer, both port bits forced on
        bcc.s   1f
        move.b  #7,(%a1)
        move.b  7(%a0),%d1
        or.b    #0xc0,%d1
        move.b  %d1,2(%a1)
1:
        .irp    r,8,9,10,11,12
        st_reg  \r
        .endr

        lsr.w   #1,%d0                  | 13: envelope shape, not when 0xFF
        bcc.s   1f
        move.b  13(%a0),%d1
        cmp.b   #0xff,%d1
        beq.s   1f
        move.b  #13,(%a1)
        move.b  %d1,2(%a1)
1:      rts
