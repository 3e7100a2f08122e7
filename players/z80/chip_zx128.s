;; vornal_chip_write for the ZX Spectrum 128 (and AY interfaces on its
;; ports): register select at port 0xFFFD, data at port 0xBFFD.
;;
;; sdasz80 (sdcc 4.2). The C entry is the register-level entry: an IM 2 /
;; VBL handler sets HL and DE as below and calls it, e.g. straight after
;; vornal_play_next (which returns the mask in DE) with HL reloaded.
;;
;; Writes registers 0-13 whose mask bit is set, in ascending order; register
;; 13 only when its value is not 0xFF (0xFF means no envelope write this
;; frame; every write restarts the envelope); 14 and 15 (the I/O ports)
;; never. Register 7 goes out as decoded, I/O bits included: on the 128
;; they only set the direction of the AY's own ports (its serial and keypad
;; lines), which no sound depends on.
;;
;; Select/data pairs must not be split by another writer of the chip: call
;; it from the interrupt handler, or with interrupts off.

        .module chip_zx128
        .globl  _vornal_chip_write

        .area   _CODE

;; Out-of-line chain for mask bits 0-7, in front of the entry so that the
;; inline chain's JR NC reach it; bit 7 clear pays the JP back.
x0:     inc     hl
        inc     e
        rrca
        jp      c, t1
x1:     inc     hl
        inc     e
        rrca
        jp      c, t2
x2:     inc     hl
        inc     e
        rrca
        jp      c, t3
x3:     inc     hl
        inc     e
        rrca
        jp      c, t4
x4:     inc     hl
        inc     e
        rrca
        jp      c, t5
x5:     inc     hl
        inc     e
        rrca
        jp      c, t6
x6:     inc     hl
        inc     e
        rrca
        jp      c, t7
x7:     inc     hl
        inc     e
        jp      high

;; void vornal_chip_write(const uint8_t regs[16], uint16_t mask)
;; In:  HL = regs, DE = mask (bit r set: write register r)
;; Out: -
;; Clobbers AF, BC, DE, HL. Keeps IX, IY and the alternate registers.
;;
;; A set bit costs: select with OUT (C),E (E = register number, B = 0xFF
;; from D), then OUTI with B = 0xC0, which decrements B before the write and
;; so addresses port 0xBFFD while it steps HL. A clear bit leaves the inline
;; chain for the out-of-line one (xN), as in vornal_play_next, which steps
;; HL and E and tests the next bit itself.
_vornal_chip_write::
        ld      a, d
        push    af                      ; mask, registers 8-15, for later
        ld      a, e                    ; A = mask, registers 0-7
        ld      de, #0xff00             ; D = 0xFF (select port high byte), E = register 0
        ld      c, #0xfd                ; low byte of both ports

        rrca
        jr      nc, x0
        ld      b, d
        out     (c), e
        ld      b, #0xc0
        outi
        inc     e
        rrca
        jr      nc, x1
t1:     ld      b, d
        out     (c), e
        ld      b, #0xc0
        outi
        inc     e
        rrca
        jr      nc, x2
t2:     ld      b, d
        out     (c), e
        ld      b, #0xc0
        outi
        inc     e
        rrca
        jr      nc, x3
t3:     ld      b, d
        out     (c), e
        ld      b, #0xc0
        outi
        inc     e
        rrca
        jr      nc, x4
t4:     ld      b, d
        out     (c), e
        ld      b, #0xc0
        outi
        inc     e
        rrca
        jr      nc, x5
t5:     ld      b, d
        out     (c), e
        ld      b, #0xc0
        outi
        inc     e
        rrca
        jr      nc, x6
t6:     ld      b, d
        out     (c), e
        ld      b, #0xc0
        outi
        inc     e
        rrca
        jr      nc, x7
t7:     ld      b, d
        out     (c), e
        ld      b, #0xc0
        outi
        inc     e                       ; falls into the high byte

high:   pop     af                      ; A = mask, registers 8-15
        rrca
        jr      nc, x8
        ld      b, d
        out     (c), e
        ld      b, #0xc0
        outi
        inc     e
        rrca
        jr      nc, x9
t9:     ld      b, d
        out     (c), e
        ld      b, #0xc0
        outi
        inc     e
        rrca
        jr      nc, x10
t10:    ld      b, d
        out     (c), e
        ld      b, #0xc0
        outi
        inc     e
        rrca
        jr      nc, x11
t11:    ld      b, d
        out     (c), e
        ld      b, #0xc0
        outi
        inc     e
        rrca
        jr      nc, x12
t12:    ld      b, d
        out     (c), e
        ld      b, #0xc0
        outi
        inc     e
r13:    rrca                            ; envelope shape: only when set and not 0xFF
        ret     nc
        ld      a, (hl)
        inc     a
        ret     z
        ld      b, d
        out     (c), e
        ld      b, #0xc0
        outi
        ret

x8:     inc     hl
        inc     e
        rrca
        jp      c, t9
x9:     inc     hl
        inc     e
        rrca
        jp      c, t10
x10:    inc     hl
        inc     e
        rrca
        jp      c, t11
x11:    inc     hl
        inc     e
        rrca
        jp      c, t12
x12:    inc     hl
        inc     e
        jp      r13
