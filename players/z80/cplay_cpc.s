;; vornal_cplay_frame for the Amstrad CPC: decodes the next frame of the
;; compact song opened by vornal_cplay_open (vornal_cplay.s) and writes it
;; straight to the AY-3-8912 behind the 8255 PPI, with no register array in
;; between.
;;
;; sdasz80 (sdcc 4.2). Link with vornal_cplay.s. No IX, IY or alternate
;; registers, no self-modifying code.
;;
;; Writes the registers of the frame's mask in ascending order: 0-13 only
;; (the compact form never has 14 or 15), register 13 whenever its bit is
;; set (its bit is set only for a new envelope shape). Register 7 goes out
;; with bit 6 clear whatever the song holds: the chip's port A reads the
;; keyboard matrix and must stay an input.
;;
;; One register write is six port writes, as in chip_cpc.s (which says why):
;;   port A (0xF4xx) = register number, port C (0xF6xx) = 0xC0 (latch), 0x00
;;   port A = value,                    port C = 0x80 (write),       0x00
;; The gate array decodes the port's high byte only, so C carries the byte
;; of OUT (C),C. The PPI's port A must be an output, as the firmware leaves
;; it between its keyboard scans; the firmware's keyboard scan drives the
;; chip as well: call this from the frame interrupt or with interrupts off.
;;
;; T-states per call, CALL and RET included, measured in sz80 as plain Z80
;; T-states (docs/replay.md): 288 to 2063 on vornal-compact's test songs,
;; 2446 at most on the path songs, 2173 at most on the real songs.

        .module cplay_cpc
        .globl  _vornal_cplay_frame

        .area   _CODE

;; One register: E = its number, HL = its value, D = 0 (inactive).
;; DEC B takes port C's 0xF6 to 0xF5, which OUTI decrements to port A's.
        .macro  wc
        ld      b, #0xf4
        out     (c), e                  ; port A: register number
        ld      bc, #0xf6c0
        out     (c), c                  ; latch
        out     (c), d                  ; inactive
        dec     b
        outi                            ; port A: value
        ld      bc, #0xf680
        out     (c), c                  ; write
        out     (c), d                  ; inactive
        inc     e
        .endm

;; Register 7, port A's direction bit (6) cleared.
        .macro  wc7
        ld      b, #0xf4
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
        inc     e
        .endm

        .include "cplay_items.inc"

;; Out-of-line chain for a clear bit among mask bits 0-7: it steps E, tests
;; the next bit itself and goes back to that bit's write when it is set.
x0:     inc     e
        rrca
        jp      c, t1
x1:     inc     e
        rrca
        jp      c, t2
x2:     inc     e
        rrca
        jp      c, t3
x3:     inc     e
        rrca
        jp      c, t4
x4:     inc     e
        rrca
        jp      c, t5
x5:     inc     e
        rrca
        jp      c, t6
x6:     inc     e
        rrca
        jp      c, t7
x7:     inc     e
        jp      high

;; void vornal_cplay_frame(void)
;; In:  -
;; Out: -
;; Clobbers AF, BC, DE, HL. 2 bytes of stack beyond the return address.
;;
;; The walk (cplay_head.inc) gives the mask and the values; each mask bit
;; is then rotated into carry: a set bit writes its register in line, a
;; clear bit leaves for the out-of-line chain. All of registers 0-7, all of
;; 8-13 and all of 8-12 (a key frame without an envelope shape) are written
;; without tests.
_vornal_cplay_frame::
        .include "cplay_head.inc"
        ex      de, hl                  ; HL = values
        ld      b, d                    ; mask 8-13, for later
        push    bc
        ld      de, #0x0000             ; D = inactive, E = register 0
        inc     a
        jp      z, lall                 ; mask 0-7 all set
        dec     a
        jp      z, low0                 ; none of them
        rrca
        jp      nc, x0
        wc
        rrca
        jp      nc, x1
t1:     wc
        rrca
        jp      nc, x2
t2:     wc
        rrca
        jp      nc, x3
t3:     wc
        rrca
        jp      nc, x4
t4:     wc
        rrca
        jp      nc, x5
t5:     wc
        rrca
        jp      nc, x6
t6:     wc
        rrca
        jp      nc, x7
t7:     wc7

high:   pop     af                      ; A = mask 8-13
higha:  cp      #0x3f
        jp      z, hall
        cp      #0x1f
        jp      z, hkey
        or      a
        jp      z, end13                ; none of 8-13
        rrca
        jp      nc, x8
        wc
        rrca
        jp      nc, x9
t9:     wc
        rrca
        jp      nc, x10
t10:    wc
        rrca
        jp      nc, x11
t11:    wc
        rrca
        jp      nc, x12
t12:    wc
        rrca
        jp      nc, end13
t13:    wc
end13:  cw_end_frame

;; Out-of-line chain for mask bits 8-12.
x8:     inc     e
        rrca
        jp      c, t9
x9:     inc     e
        rrca
        jp      c, t10
x10:    inc     e
        rrca
        jp      c, t11
x11:    inc     e
        rrca
        jp      c, t12
x12:    inc     e
        rrca
        jp      c, t13
        jp      end13

;; No register of 0-7.
low0:   ld      e, #8
        jp      high

;; Registers 8-12.
hkey:   wc
        wc
        wc
        wc
        wc
        cw_end_frame

;; Registers 0-7, then 8-13 when they are all set.
lall:   wc
        wc
        wc
        wc
        wc
        wc
        wc
        wc7
        pop     af
        cp      #0x3f
        jp      nz, higha
        ;; falls into hall

;; Registers 8-13.
hall:   wc
        wc
        wc
        wc
        wc
        wc
        .include "cplay_done.inc"
