;; vornal compact-song replay for the Z80: the state, vornal_cplay_open, and
;; vornal_cplay_next, which decodes a frame into the caller's register array
;; (as vornal_play_next does for packed songs). The fused routines, which
;; write each frame straight to one machine's chip, are cplay_zx128.s,
;; cplay_msx.s and cplay_cpc.s (and cplay_zx128_fixed.s, the Spectrum's
;; constant-time one); link this file with any of them.
;;
;; sdasz80 (sdcc 4.2), sdcc's default -mz80 convention (first 16-bit
;; argument in HL, 16-bit result in DE), so the C entries of
;; include/vornal/play.h are the register-level entries too. No IX, IY or
;; alternate registers; no self-modifying code (the routines run from ROM).
;;
;; vornal_cplay_next takes 512 to 1029 T-states per call, CALL and RET
;; included, on vornal-compact's test songs, 1218 at most on the path songs
;; (measured in Fuse; docs/replay.md).
;;
;; The song (docs/compact-format.md) is read in place: the whole of it lies
;; in memory, its pages one after the other, within the Z80's 64 KiB (so the
;; loop position's third byte is 0). It must have been checked on the host
;; (vornal_compact_check, or vornal-frames): nothing is bounds-checked here.
;; The two places that know where pages lie are marked PAGES and WRAP in
;; cplay_items.inc.

        .module vornal_cplay
        .globl  _vornal_cplay_open
        .globl  _vornal_cplay_next

        .area   _DATA
;; 15 bytes, one song at a time. Replayed runs open: none while cp_left is
;; 0, two while cp_left1 is not 0 (an outer run always has items left while
;; an inner one plays: cplay_items.inc), else one.
cp_pos::        .ds 2           ; next item
cp_dm::         .ds 2           ; this page's masks (its first byte + 1)
cp_left::       .ds 1           ; items the innermost open run has still to give
cp_left1::      .ds 1           ; the outer run's, while an inner one plays
cp_ret1::       .ds 2           ; item after the outer run's reference
cp_ret2::       .ds 2           ; item after the inner run's reference
cp_lpos::       .ds 2           ; the loop frame's item
cp_ldm::        .ds 2           ; its page's masks
cp_pstep::      .ds 1           ; page size / 256; 0 for one page

        .area   _CODE

;; void vornal_cplay_open(const uint8_t *song)
;; In:  HL = compact song
;; Out: -
;; Clobbers AF, BC, DE, HL.
;; Walks the song prefix (header, digidrums, three strings) to the compact
;; header, notes the page size and the loop position, and opens page 0.
_vornal_cplay_open::
        ld      bc, #20
        add     hl, bc
        ld      b, (hl)
        inc     hl
        ld      c, (hl)                 ; BC = digidrum count (bytes 20-21, BE)
        ld      de, #34-21
        add     hl, de                  ; HL = first digidrum block
1$:     ld      a, b                    ; each block: 4-byte BE length L, L bytes
        or      c
        jr      z, 2$
        inc     hl                      ; L's top 16 bits are 0 in 64 KiB
        inc     hl
        ld      d, (hl)
        inc     hl
        ld      e, (hl)
        inc     hl
        add     hl, de
        dec     bc
        jr      1$
2$:     xor     a                       ; three NUL-terminated strings
        ld      b, a
        ld      c, a
        cpir
        cpir
        cpir
        ld      bc, #4                  ; the compact header, after its mark:
        add     hl, bc
        ld      a, (hl)                 ; page shift s (0, or 8 to 16)
        inc     hl
        ld      e, (hl)
        inc     hl
        ld      d, (hl)                 ; DE = loop position
        inc     hl
        inc     hl                      ; HL = the item stream

        ;; Page size / 256: 2^(s-8), 0 for one page (and for 64 KiB pages,
        ;; of which only one fits).
        ld      b, #0
        sub     #8
        jr      c, 4$
        inc     b
        or      a
        jr      z, 4$
3$:     sla     b
        dec     a
        jr      nz, 3$
4$:     ld      a, b
        ld      (cp_pstep), a

        ;; The loop frame's item, and its page: the loop position with its
        ;; offset within the page cleared (-pstep keeps the page's bits of
        ;; the high byte; 0 for one page keeps none).
        push    hl
        add     hl, de
        ld      (cp_lpos), hl
        pop     hl
        ld      a, b
        neg
        and     d
        add     a, h
        ld      d, a
        ld      e, l
        inc     de
        ld      (cp_ldm), de

        ;; Page 0: its dictionary, then its first item.
        ld      a, (hl)
        inc     hl
        ld      (cp_dm), hl
        ld      e, a
        ld      d, #0
        add     hl, de
        add     hl, de
        ld      (cp_pos), hl
        xor     a
        ld      (cp_left), a
        ld      (cp_left1), a
        ret

        .include "cplay_items.inc"

;; Out-of-line chain of vornal_cplay_next for mask bits 0-7 (a clear bit),
;; in front of it so that the inline chain's JR NC reach it.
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

;; uint16_t vornal_cplay_next(uint8_t regs[16])
;; In:  HL = regs (the same 16 bytes every call)
;; Out: DE = change mask (bit r set: regs[r] was written; bits 0-13 only)
;; Clobbers AF, BC, HL. 2 bytes of stack beyond the return address.
;;
;; As vornal_play_next: each mask bit is rotated into carry; a set bit
;; copies its value with LDI, a clear bit steps DE alone, out of line.
;; LDI also counts BC down once per set bit: C = mask 0-7 never runs out
;; (its bit count is never more than its value), so B keeps mask 8-13.
_vornal_cplay_next::
        push    hl                      ; regs
        .include "cplay_head.inc"
        ld      c, a
        ld      b, h                    ; BC = mask
        pop     hl
        push    bc                      ; the mask, returned in DE
        ex      de, hl                  ; HL = values, DE = regs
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
t7:     ldi

high:   ld      a, b                    ; mask 8-13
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
        jr      nc, done
t13:    ldi
done:   pop     de                      ; DE = mask
        .include "cplay_done.inc"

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
        jp      done
