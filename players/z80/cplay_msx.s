;; vornal_cplay_frame for the MSX: decodes the next frame of the compact
;; song opened by vornal_cplay_open (vornal_cplay.s) and writes it straight
;; to the PSG (register select at port 0xA0, data at port 0xA1), with no
;; register array in between.
;;
;; sdasz80 (sdcc 4.2). Link with vornal_cplay.s. No IX, IY or alternate
;; registers, no self-modifying code: it runs from the cartridge ROM.
;;
;; Writes the registers of the frame's mask in ascending order: 0-13 only
;; (the compact form never has 14 or 15), register 13 whenever its bit is
;; set (its bit is set only for a new envelope shape). Register 7 goes out
;; with bit 7 set and bit 6 clear whatever the song holds: PSG port B drives
;; the joystick pins, port A reads them.
;;
;; The BIOS interrupt handler selects PSG registers too (joystick reads), so
;; call this from the interrupt handler (H.TIMI) or with interrupts off.
;;
;; T-states per call, CALL and RET included, measured in openMSX with the
;; MSX's wait states (docs/replay.md): 284 to 1295 on vornal-compact's test
;; songs, 1688 at most on the path songs (1633 on a path vornal-compact may
;; write). As on the Spectrum, a frame of scattered registers costs more
;; than a full one.

        .module cplay_msx
        .globl  _vornal_cplay_frame

        .area   _CODE

;; Register n: select it, send the value at HL (C = 0xA1; OUTI's B does not
;; reach the MSX's 8-bit ports).
        .macro  wm n
        ld      a, #n
        out     (#0xa0), a
        outi
        .endm

;; Register 7: I/O direction bits forced (port B out, port A in).
        .macro  wm7
        ld      a, #7
        out     (#0xa0), a
        ld      a, (hl)
        and     #0x3f
        or      #0x80
        out     (#0xa1), a
        inc     hl
        .endm

        .include "cplay_items.inc"

;; Out-of-line chain for a clear bit among mask bits 0-7, in front of the
;; entry so that the inline chain's JR NC reach it: it tests the next bit
;; itself and goes back to that bit's write when it is set.
x0:     srl     e
        jp      c, t1
x1:     srl     e
        jp      c, t2
x2:     srl     e
        jp      c, t3
x3:     srl     e
        jp      c, t4
x4:     srl     e
        jp      c, t5
x5:     srl     e
        jp      c, t6
x6:     srl     e
        jp      c, t7
x7:     jp      high

;; void vornal_cplay_frame(void)
;; In:  -
;; Out: -
;; Clobbers AF, BC, DE, HL. No stack beyond the return address.
;;
;; The walk (cplay_head.inc) gives the mask and the values; mask bits 0-7
;; are shifted out of E, 8-13 out of D, into carry: a set bit writes its
;; register in line (the register number is an immediate), a clear bit
;; leaves for the out-of-line chain. All of registers 0-7, all of 8-13 and
;; all of 8-12 (a key frame without an envelope shape) are written without
;; tests.
_vornal_cplay_frame::
        .include "cplay_head.inc"
        ex      de, hl                  ; HL = values, D = mask 8-13
        ld      e, a                    ; E = mask 0-7
        ld      c, #0xa1
        inc     a
        jp      z, lall                 ; mask 0-7 all set
        dec     a
        jr      z, high                 ; none of them
        srl     e
        jr      nc, x0
        xor     a                       ; register 0
        out     (#0xa0), a
        outi
        srl     e
        jr      nc, x1
t1:     wm      1
        srl     e
        jr      nc, x2
t2:     wm      2
        srl     e
        jr      nc, x3
t3:     wm      3
        srl     e
        jr      nc, x4
t4:     wm      4
        srl     e
        jr      nc, x5
t5:     wm      5
        srl     e
        jr      nc, x6
t6:     wm      6
        srl     e
        jr      nc, x7
t7:     wm7

high:   ld      a, d                    ; mask 8-13
        cp      #0x3f
        jp      z, hall
        cp      #0x1f
        jr      z, hkey
        or      a
        jr      z, end13                ; none of 8-13
        srl     d
        jr      nc, x8
        wm      8
        srl     d
        jr      nc, x9
t9:     wm      9
        srl     d
        jr      nc, x10
t10:    wm      10
        srl     d
        jr      nc, x11
t11:    wm      11
        srl     d
        jr      nc, x12
t12:    wm      12
        srl     d
        jr      nc, end13
t13:    wm      13
end13:  cw_end_frame

;; Out-of-line chain for mask bits 8-12.
x8:     srl     d
        jp      c, t9
x9:     srl     d
        jp      c, t10
x10:    srl     d
        jp      c, t11
x11:    srl     d
        jp      c, t12
x12:    srl     d
        jp      c, t13
        jp      end13

;; Registers 8-12.
hkey:   wm      8
        wm      9
        wm      10
        wm      11
        wm      12
        cw_end_frame

;; Registers 0-7, then 8-13 when they are all set.
lall:   xor     a
        out     (#0xa0), a
        outi
        wm      1
        wm      2
        wm      3
        wm      4
        wm      5
        wm      6
        wm7
        ld      a, d
        cp      #0x3f
        jp      nz, high
        ;; falls into hall

;; Registers 8-13.
hall:   wm      8
        wm      9
        wm      10
        wm      11
        wm      12
        wm      13
        .include "cplay_done.inc"
