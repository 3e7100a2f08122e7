;; vornal_cplay_frame for the ZX Spectrum 128: decodes the next frame of the
;; compact song opened by vornal_cplay_open (vornal_cplay.s) and writes it
;; straight to the AY, with no register array in between.
;;
;; sdasz80 (sdcc 4.2). Link with vornal_cplay.s. No IX, IY or alternate
;; registers, no self-modifying code.
;;
;; Writes the registers of the frame's mask in ascending order: 0-13 only
;; (the compact form never has 14 or 15), register 7 as the song has it,
;; register 13 whenever its bit is set (the compact form stores 0xFF there
;; never: its bit is set only for a new envelope shape).
;;
;; Ports: data at 0xBFFD, register select at 0xC0FD, which the 128 decodes
;; as 0xFFFD: its AY sees A15, A14 and A1 only (11, 0 selects; 10, 0 takes
;; data), as on the +2, +2A and +3. With B = 0xC0, OUT (C),E selects and
;; OUTI (which decrements B first) sends the value to 0xBFFD; INC B makes
;; B 0xC0 again: 36 T-states a register, where 0xFFFD and 0xBFFD exactly
;; would take 43.
;;
;; Select/data pairs must not be split by another writer of the chip: call
;; it from the interrupt handler, or with interrupts off.
;;
;; T-states per call, CALL and RET included (docs/replay.md): 273 to 1138
;; on vornal-compact's test songs and 1449 at most on the path songs, in
;; Fuse; 1397 at most on the real songs, in sz80. A frame of scattered
;; registers costs more than a full one (each clear bit is tested, a full
;; mask byte is written without tests): the worst calls open a run and a
;; run inside it before a frame of 11 scattered registers (1449), or of 9
;; (1413), which vornal-compact may write.

        .module cplay_zx128
        .globl  _vornal_cplay_frame

        .area   _CODE

;; One register: E = its number, HL = its value, B = 0xC0, C = 0xFD.
        .macro  wr
        out     (c), e
        outi
        inc     b
        inc     e
        .endm

        .include "cplay_items.inc"

;; Out-of-line chain for a clear bit among mask bits 0-7, in front of the
;; entry so that the inline chain's JR NC reach it: it steps E, tests the
;; next bit itself and goes back to that bit's write when it is set.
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
;; Clobbers AF, BC, DE, HL. No stack beyond the return address.
;;
;; The walk (cplay_head.inc) gives the mask and the values; each mask bit
;; is then rotated into carry: a set bit writes its register in line, a
;; clear bit leaves for the out-of-line chain. All of registers 0-7, all of
;; 8-13 and all of 8-12 (a key frame without an envelope shape) are written
;; without tests.
_vornal_cplay_frame::
        .include "cplay_head.inc"
        ex      de, hl                  ; HL = values, D = mask 8-13
        ld      bc, #0xc0fd
        ld      e, #0                   ; register 0
        inc     a
        jp      z, lall                 ; mask 0-7 all set
        dec     a
        jp      z, low0                 ; none of them
        rrca
        jr      nc, x0
        wr
        rrca
        jr      nc, x1
t1:     wr
        rrca
        jr      nc, x2
t2:     wr
        rrca
        jr      nc, x3
t3:     wr
        rrca
        jr      nc, x4
t4:     wr
        rrca
        jr      nc, x5
t5:     wr
        rrca
        jr      nc, x6
t6:     wr
        rrca
        jr      nc, x7
t7:     wr

high:   ld      a, d                    ; mask 8-13
        cp      #0x3f
        jp      z, hall
        cp      #0x1f
        jr      z, hkey
        or      a
        jr      z, end13                ; none of 8-13
        rrca
        jr      nc, x8
        wr
        rrca
        jr      nc, x9
t9:     wr
        rrca
        jr      nc, x10
t10:    wr
        rrca
        jr      nc, x11
t11:    wr
        rrca
        jr      nc, x12
t12:    wr
        rrca
        jr      nc, end13
t13:    out     (c), e
        outi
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
hkey:   wr
        wr
        wr
        wr
        out     (c), e
        outi
        cw_end_frame

;; Registers 0-7, then 8-13 when they are all set.
lall:   wr
        wr
        wr
        wr
        wr
        wr
        wr
        wr
        ld      a, d
        cp      #0x3f
        jp      nz, high
        ;; falls into hall

;; Registers 8-13.
hall:   wr
        wr
        wr
        wr
        wr
        out     (c), e
        outi
        .include "cplay_done.inc"
