;; vornal packed-song replay for the Z80.
;;
;; sdasz80 (sdcc 4.2), linkable with sdcc -mz80 programs; the C prototypes
;; are in include/vornal/play.h. sdcc's default convention (sdcccall 1)
;; passes the first 16-bit argument in HL and returns 16 bits in DE, so the
;; C entries are the register-level entries too: an IM 2 / VBL handler calls
;; them directly. Neither touches IX, IY or the alternate registers (sdcc
;; keeps its frame pointer in IX; a Spectrum's ROM wants IY and HL').
;;
;; No self-modifying code: the routine may sit in a cartridge ROM. All state
;; is the 8 bytes below, so one song plays at a time.
;;
;; Record layout: mask low byte (registers 0-7), mask high byte (8-15), then
;; one value per set bit, lowest register first. The song is checked on the
;; host, so nothing is bounds-checked here.

        .module vornal_play
        .globl  _vornal_play_open
        .globl  _vornal_play_next

        .area   _DATA
;; Frames left before the wrap, as two down-counters: lo = count mod 256
;; (0 standing for 256), hi = count / 256 rounded up. The per-frame test is
;; one DEC (HL) on lo; hi is looked at once every 256 frames.
left:           .ds 2
pos:            .ds 2           ; next record
loop_left:      .ds 2           ; `left` to reload at the wrap
loop_pos:       .ds 2           ; record to go on at after the last frame

        .area   _CODE

;; void vornal_play_open(const uint8_t *packed)
;; In:  HL = packed song (1 frame or more, checked on the host)
;; Out: -
;; Clobbers AF, BC, DE, HL.
;; Walks the prefix (header, digidrums, three strings) to frame 0's record.
_vornal_play_open::
        push    hl                      ; packed, for the loop fields
        ld      bc, #14
        add     hl, bc
        ld      d, (hl)
        inc     hl
        ld      e, (hl)                 ; DE = frame count (bytes 14-15, BE)
        push    de
        ld      c, #20-15
        add     hl, bc
        ld      b, (hl)
        inc     hl
        ld      c, (hl)                 ; BC = digidrum count (bytes 20-21, BE)
        ld      de, #34-21
        add     hl, de                  ; HL = first digidrum block
1$:     ld      a, b                    ; skip each block: 4-byte BE length L, L bytes
        or      c
        jr      z, 2$
        inc     hl                      ; top 16 bits of L are 0 in a song
        inc     hl                      ; that fits the Z80's memory
        ld      d, (hl)
        inc     hl
        ld      e, (hl)
        inc     hl
        add     hl, de
        dec     bc
        jr      1$
2$:     xor     a                       ; three NUL-terminated strings;
        ld      b, a                    ; BC = 0 lets CPIR run up to 64 KiB
        ld      c, a
        cpir
        cpir
        cpir
        ld      (pos), hl               ; frame 0
        ex      de, hl                  ; DE = frame stream
        pop     hl                      ; frame count
        call    count
        ld      (left), hl
        pop     hl                      ; packed
        ld      bc, #28
        add     hl, bc
        ld      b, (hl)
        inc     hl
        ld      c, (hl)                 ; BC = loop offset field (BE)
        inc     hl
        ld      a, (hl)
        inc     hl
        ld      l, (hl)
        ld      h, a                    ; HL = loop frame (BE)
        ex      de, hl                  ; HL = stream, DE = loop frame
        push    hl                      ; stream
        add     hl, bc
        ld      (loop_pos), hl          ; stream + loop offset
        ld      hl, (left)              ; frame count, back from the counter form
        ld      a, l
        or      a
        jr      z, 3$
        dec     h
3$:     or      a
        sbc     hl, de                  ; frames from the loop frame to the end
        pop     bc                      ; stream
        jr      z, 4$                   ; loop frame == count: outside the song
        jr      nc, 5$                  ; loop frame < count: inside
4$:     ld      l, c                    ; outside: replay wraps to frame 0
        ld      h, b
        ld      (loop_pos), hl
        ld      hl, (left)              ; the whole song again
        jr      6$
5$:     call    count
6$:     ld      (loop_left), hl
        ret

;; In: HL = frame count (1..65535). Out: HL in the two-counter form.
count:  ld      a, l
        or      a
        ret     z                       ; lo 0 counts 256 frames: hi stays
        inc     h
        ret

;; Out-of-line chain of vornal_play_next for mask bits 0-7, in front of it
;; so that the inline chain's JR NC reach it; bit 7 clear pays the JP back.
x0:     inc     de
        rrca
        jp      c, t1
x1:     inc     de
        rrca
        jp      c, t2
x2:     inc     de
        rrca
        jp      c, t3
x3:     inc     de
        rrca
        jp      c, t4
x4:     inc     de
        rrca
        jp      c, t5
x5:     inc     de
        rrca
        jp      c, t6
x6:     inc     de
        rrca
        jp      c, t7
x7:     inc     de
        jp      high

;; uint16_t vornal_play_next(uint8_t regs[16])
;; In:  HL = regs (the same 16 bytes every call)
;; Out: DE = change mask of the frame (bit r set: regs[r] was written)
;; Clobbers AF, BC, HL. Keeps IX, IY and the alternate registers.
;;
;; Each mask bit is rotated into carry. A set bit copies one value with LDI
;; (source and destination both step); a clear bit steps only DE. The set
;; path runs straight down the inline chain; a clear bit leaves it for the
;; out-of-line chain (xN), which tests the next bit itself and jumps back
;; to that bit's LDI (tN) when it is set, so a run of clear bits costs
;; 20 T-states each and a set bit at most 30.
_vornal_play_next::
        ex      de, hl                  ; DE = regs
        ld      hl, (pos)
        ld      a, (hl)                 ; A = mask, registers 0-7
        ld      c, a                    ; LDI decrements BC, once per set bit:
        inc     hl                      ; C = this mask byte never runs out
        ld      b, (hl)                 ; (its bit count is never more than
        inc     hl                      ; its value), so B = mask 8-15 stays
        rrca
        jr      nc, x0
        ldi
        rrca
        jr      nc, x1
t1:     ldi
        rrca
        jr      nc, x2
t2:     ldi
        rrca
        jr      nc, x3
t3:     ldi
        rrca
        jr      nc, x4
t4:     ldi
        rrca
        jr      nc, x5
t5:     ldi
        rrca
        jr      nc, x6
t6:     ldi
        rrca
        jr      nc, x7
t7:     ldi                             ; falls into the high byte

high:   ld      c, a                    ; 8 rotations: A is the low mask again
        push    bc                      ; the mask, returned in DE
        ld      a, b
        rrca
        jr      nc, x8
        ldi
        rrca
        jr      nc, x9
t9:     ldi
        rrca
        jr      nc, x10
t10:    ldi
        rrca
        jr      nc, x11
t11:    ldi
        rrca
        jr      nc, x12
t12:    ldi
        rrca
        jr      nc, x13
t13:    ldi
        rrca
        jr      nc, x14
t14:    ldi
        rrca
        jr      nc, done                ; register 15 is the last: DE no longer matters
t15:    ldi

done:   ld      (pos), hl
        ld      hl, #left
        dec     (hl)
        pop     de                      ; DE = mask
        ret     nz
        inc     hl                      ; lo ran out: 256 more, or the end
        dec     (hl)
        ret     nz
        ld      hl, (loop_left)         ; last frame done: go on at the loop
        ld      (left), hl
        ld      hl, (loop_pos)
        ld      (pos), hl
        ret

x8:     inc     de
        rrca
        jp      c, t9
x9:     inc     de
        rrca
        jp      c, t10
x10:    inc     de
        rrca
        jp      c, t11
x11:    inc     de
        rrca
        jp      c, t12
x12:    inc     de
        rrca
        jp      c, t13
x13:    inc     de
        rrca
        jp      c, t14
x14:    inc     de
        rrca
        jp      c, t15
        jp      done
