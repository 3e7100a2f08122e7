;; vornal_chip_write for the Amstrad CPC: the AY-3-8912 sits behind the
;; 8255 PPI. Its data bus is the PPI's port A (0xF4xx), its bus control
;; BDIR/BC1 bits 7-6 of the PPI's port C (0xF6xx); the gate array decodes
;; the port's high byte only, so the low byte (C) is free to hold the byte
;; sent.
;;
;; sdasz80 (sdcc 4.2). The C entry is the register-level entry: a frame
;; interrupt handler sets HL and DE as below and calls it, e.g. straight
;; after vornal_play_next (which returns the mask in DE) with HL reloaded.
;;
;; Writes registers 0-13 whose mask bit is set, in ascending order; register
;; 13 only when its value is not 0xFF (0xFF means no envelope write this
;; frame; every write restarts the envelope); 14 and 15 never. Register 7
;; goes out with bit 6 clear whatever the song holds: the chip's port A
;; reads the keyboard matrix and must stay an input (bit 7, port B, has no
;; pins on the 8912 and goes out as the song has it).
;;
;; One register write, on the chip's bus:
;;   port A = register number, port C = 0xC0 (latch address), 0x00 (inactive)
;;   port A = value,           port C = 0x80 (write),         0x00 (inactive)
;; Port C bits 0-5 (keyboard row, cassette motor and data) are left at 0.
;; The PPI's port A must be an output, as the firmware leaves it between
;; its keyboard scans. The firmware's keyboard scan drives the chip as
;; well: call this from the frame interrupt or with interrupts off.

        .module chip_cpc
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
;; A holds the mask byte being rotated into carry, E the register number,
;; D = 0 (port C inactive), HL the value. A set bit: register number out of
;; E, latch with C = 0xC0 loaded together with B, inactive out of D, value
;; with OUTI at B = 0xF5 (OUTI decrements B before the write, so it
;; addresses 0xF4xx and steps HL), write with C = 0x80, inactive. A clear
;; bit leaves the inline chain for the out-of-line one (xN), which steps HL
;; and E and tests the next bit itself. A block is 26 bytes: JR NC reaches
;; x0-x3 and x10-x12, JP NC the others.
_vornal_chip_write::
        ld      a, d
        push    af                      ; mask, registers 8-15, for later
        ld      a, e                    ; A = mask, registers 0-7
        ld      de, #0x0000             ; D = inactive, E = register 0

        rrca
        jr      nc, x0
        ld      b, #0xf4                ; register 0
        out     (c), e
        ld      bc, #0xf6c0
        out     (c), c
        out     (c), d
        ld      b, #0xf5
        outi
        ld      bc, #0xf680
        out     (c), c
        out     (c), d
        inc     e
        rrca
        jr      nc, x1
t1:     ld      b, #0xf4                ; register 1
        out     (c), e
        ld      bc, #0xf6c0
        out     (c), c
        out     (c), d
        ld      b, #0xf5
        outi
        ld      bc, #0xf680
        out     (c), c
        out     (c), d
        inc     e
        rrca
        jr      nc, x2
t2:     ld      b, #0xf4                ; register 2
        out     (c), e
        ld      bc, #0xf6c0
        out     (c), c
        out     (c), d
        ld      b, #0xf5
        outi
        ld      bc, #0xf680
        out     (c), c
        out     (c), d
        inc     e
        rrca
        jr      nc, x3
t3:     ld      b, #0xf4                ; register 3
        out     (c), e
        ld      bc, #0xf6c0
        out     (c), c
        out     (c), d
        ld      b, #0xf5
        outi
        ld      bc, #0xf680
        out     (c), c
        out     (c), d
        inc     e
        rrca
        jp      nc, x4
t4:     ld      b, #0xf4                ; register 4
        out     (c), e
        ld      bc, #0xf6c0
        out     (c), c
        out     (c), d
        ld      b, #0xf5
        outi
        ld      bc, #0xf680
        out     (c), c
        out     (c), d
        inc     e
        rrca
        jp      nc, x5
t5:     ld      b, #0xf4                ; register 5
        out     (c), e
        ld      bc, #0xf6c0
        out     (c), c
        out     (c), d
        ld      b, #0xf5
        outi
        ld      bc, #0xf680
        out     (c), c
        out     (c), d
        inc     e
        rrca
        jp      nc, x6
t6:     ld      b, #0xf4                ; register 6
        out     (c), e
        ld      bc, #0xf6c0
        out     (c), c
        out     (c), d
        ld      b, #0xf5
        outi
        ld      bc, #0xf680
        out     (c), c
        out     (c), d
        inc     e
        rrca
        jp      nc, x7
t7:     ld      b, #0xf4                ; register 7: chip port A stays an input
        out     (c), e
        ld      bc, #0xf6c0
        out     (c), c
        out     (c), d
        ld      b, #0xf4
        ld      c, (hl)
        res     6, c
        out     (c), c
        inc     hl
        ld      bc, #0xf680
        out     (c), c
        out     (c), d
        inc     e                       ; falls into the high byte

high:   pop     af                      ; A = mask, registers 8-15
        rrca
        jp      nc, x8
        ld      b, #0xf4                ; register 8
        out     (c), e
        ld      bc, #0xf6c0
        out     (c), c
        out     (c), d
        ld      b, #0xf5
        outi
        ld      bc, #0xf680
        out     (c), c
        out     (c), d
        inc     e
        rrca
        jp      nc, x9
t9:     ld      b, #0xf4                ; register 9
        out     (c), e
        ld      bc, #0xf6c0
        out     (c), c
        out     (c), d
        ld      b, #0xf5
        outi
        ld      bc, #0xf680
        out     (c), c
        out     (c), d
        inc     e
        rrca
        jr      nc, x10
t10:    ld      b, #0xf4                ; register 10
        out     (c), e
        ld      bc, #0xf6c0
        out     (c), c
        out     (c), d
        ld      b, #0xf5
        outi
        ld      bc, #0xf680
        out     (c), c
        out     (c), d
        inc     e
        rrca
        jr      nc, x11
t11:    ld      b, #0xf4                ; register 11
        out     (c), e
        ld      bc, #0xf6c0
        out     (c), c
        out     (c), d
        ld      b, #0xf5
        outi
        ld      bc, #0xf680
        out     (c), c
        out     (c), d
        inc     e
        rrca
        jr      nc, x12
t12:    ld      b, #0xf4                ; register 12
        out     (c), e
        ld      bc, #0xf6c0
        out     (c), c
        out     (c), d
        ld      b, #0xf5
        outi
        ld      bc, #0xf680
        out     (c), c
        out     (c), d
        inc     e
r13:    rrca                            ; envelope shape: only when set and not 0xFF
        ret     nc
        ld      a, (hl)
        inc     a
        ret     z
        ld      b, #0xf4                ; register 13
        out     (c), e
        ld      bc, #0xf6c0
        out     (c), c
        out     (c), d
        ld      b, #0xf5
        outi
        ld      bc, #0xf680
        out     (c), c
        out     (c), d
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
