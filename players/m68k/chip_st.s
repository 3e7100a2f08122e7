| chip_st.s - vornal_chip_write for the Atari ST's YM2149.
|
| The chip sits at $FF8800 (register select; reads give the selected
| register) and $FF8802 (data). Both are reachable in supervisor mode only: a
| user-mode access is a bus error. Call this from a VBL handler, or after
| GEMDOS Super.
|
| Writes registers 0-13 whose mask bit is set, from 13 down to 0 (the
| order does not matter to the chip, and testing the mask from its top bit
| is the cheaper test). Register 13 is left alone when it holds 0xFF (no new
| envelope this frame; any write restarts the envelope). Registers 14 and 15
| (the chip's I/O ports, which drive the floppy select lines and the printer
| strobe on the ST) are never written. Register 7 goes out with bits 6 and 7
| set: both ports stay outputs, which the ST's port A (drive select, side)
| must be.
|
| Each write is one movep.w of d1 = register number (high byte) : value
| (low byte): movep puts the high byte at $FF8800 (select) and the low byte
| at $FF8802 (data), in one instruction. d1's high byte steps down one
| register at a time, written or not.
|
| C entry (m68k gcc convention):
|   void vornal_chip_write(const uint8_t regs[16], uint16_t mask);
| Register entry for assembly callers:
|   vp_chip  in: a0 = regs[16], d0.w = mask.  a0 unchanged.
|            clobbers d0-d2/a1.  Supervisor mode.

        .globl  vornal_chip_write, vp_chip

        .text
vornal_chip_write:
        move.l  4(%sp),%a0
        move.w  10(%sp),%d0             | the mask arrives promoted to int
        move.l  %d2,-(%sp)
        bsr.s   .chip
        move.l  (%sp)+,%d2
        rts

vp_chip:
.chip:  lea     0xffff8800.w,%a1        | select; data at 2(a1)
        move.w  #0x100,%d2              | one register down, in d1's high byte
        move.w  #13<<8,%d1
        lsl.w   #3,%d0                  | bit 13 out first, into carry

        bcc.s   1f                      | 13: envelope shape, not when 0xFF
        move.b  13(%a0),%d1
        cmp.b   #0xff,%d1
        beq.s   1f
        movep.w %d1,0(%a1)
1:      sub.w   %d2,%d1

| One register r, when its mask bit (shifted out into carry) is set; then
| d1 moves on to register r-1.
        .macro  st_reg r
        add.w   %d0,%d0
        bcc.s   1f
        move.b  \r(%a0),%d1
        movep.w %d1,0(%a1)
1:      sub.w   %d2,%d1
        .endm

        .irp    r,12,11,10,9,8
        st_reg  \r
        .endr

        add.w   %d0,%d0                 | 7: mixer, both port bits forced on
        bcc.s   1f
        move.b  7(%a0),%d1
        or.b    #0xc0,%d1
        movep.w %d1,0(%a1)
1:      sub.w   %d2,%d1

        .irp    r,6,5,4,3,2,1
        st_reg  \r
        .endr

        add.w   %d0,%d0                 | 0: d1's high byte is 0 by now
        bcc.s   1f
        move.b  (%a0),%d1
        movep.w %d1,0(%a1)
1:      rts
