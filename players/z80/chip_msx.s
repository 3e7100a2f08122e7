;; vornal_chip_write for the MSX: PSG register select at port 0xA0, data at
;; port 0xA1.
;;
;; sdasz80 (sdcc 4.2). The C entry is the register-level entry: an interrupt
;; hook (H.TIMI) or VBL handler sets HL and DE as below and calls it, e.g.
;; straight after vornal_play_next (which returns the mask in DE) with HL
;; reloaded.
;;
;; Writes registers 0-13 whose mask bit is set, in ascending order; register
;; 13 only when its value is not 0xFF (0xFF means no envelope write this
;; frame; every write restarts the envelope); 14 and 15 never. Register 7
;; goes out with bit 7 set and bit 6 clear whatever the song holds: on the
;; MSX, PSG port B drives the joystick pins (output) and port A reads them
;; (input): port A as an output would drive against whatever is plugged
;; into the joystick ports.
;;
;; The BIOS interrupt handler selects PSG registers too (joystick reads), so
;; call this from the interrupt handler or with interrupts off.

        .module chip_msx
        .globl  _vornal_chip_write

        .area   _CODE

;; Out-of-line chain for registers 0-7, in front of the entry so that the
;; inline chain's JR NC reach it.
x0:     inc     hl
        srl     e
        jp      c, t1
x1:     inc     hl
        srl     e
        jp      c, t2
x2:     inc     hl
        srl     e
        jp      c, t3
x3:     inc     hl
        srl     e
        jp      c, t4
x4:     inc     hl
        srl     e
        jp      c, t5
x5:     inc     hl
        srl     e
        jp      c, t6
x6:     inc     hl
        srl     e
        jp      c, t7
x7:     inc     hl
        srl     d
        jp      c, t8
        jp      x8

;; void vornal_chip_write(const uint8_t regs[16], uint16_t mask)
;; In:  HL = regs, DE = mask (bit r set: write register r)
;; Out: -
;; Clobbers AF, BC, DE, HL. Keeps IX, IY and the alternate registers.
;;
;; The mask is shifted out of E, then D, into carry. A set bit selects with
;; OUT (0xA0),A (register number as an immediate) and sends the value with
;; OUTI (C = 0xA1; it also steps HL; the B it decrements is not decoded on
;; the MSX). A clear bit leaves the inline chain for the out-of-line one
;; (xN), which steps HL and tests the next bit itself.
_vornal_chip_write::
        ld      c, #0xa1
        srl     e
        jr      nc, x0
        xor     a                       ; register 0
        out     (#0xa0), a
        outi
        srl     e
        jr      nc, x1
t1:     ld      a, #1
        out     (#0xa0), a
        outi
        srl     e
        jr      nc, x2
t2:     ld      a, #2
        out     (#0xa0), a
        outi
        srl     e
        jr      nc, x3
t3:     ld      a, #3
        out     (#0xa0), a
        outi
        srl     e
        jr      nc, x4
t4:     ld      a, #4
        out     (#0xa0), a
        outi
        srl     e
        jr      nc, x5
t5:     ld      a, #5
        out     (#0xa0), a
        outi
        srl     e
        jr      nc, x6
t6:     ld      a, #6
        out     (#0xa0), a
        outi
        srl     e
        jr      nc, x7
t7:     ld      a, #7
        out     (#0xa0), a
        ld      a, (hl)
        and     #0x3f                   ; I/O direction: port B out, port A in
        or      #0x80
        out     (#0xa1), a
        inc     hl
        srl     d
        jr      nc, x8
t8:     ld      a, #8
        out     (#0xa0), a
        outi
        srl     d
        jr      nc, x9
t9:     ld      a, #9
        out     (#0xa0), a
        outi
        srl     d
        jr      nc, x10
t10:    ld      a, #10
        out     (#0xa0), a
        outi
        srl     d
        jr      nc, x11
t11:    ld      a, #11
        out     (#0xa0), a
        outi
        srl     d
        jr      nc, x12
t12:    ld      a, #12
        out     (#0xa0), a
        outi
r13:    srl     d                       ; envelope shape: only when set and not 0xFF
        ret     nc
        ld      a, (hl)
        inc     a
        ret     z
        ld      a, #13
        out     (#0xa0), a
        outi
        ret

x8:     inc     hl
        srl     d
        jp      c, t9
x9:     inc     hl
        srl     d
        jp      c, t10
x10:    inc     hl
        srl     d
        jp      c, t11
x11:    inc     hl
        srl     d
        jp      c, t12
x12:    inc     hl
        jp      r13
