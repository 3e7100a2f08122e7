;; vornal_cplay_frame_fixed for the ZX Spectrum 128: vornal_cplay_frame
;; (cplay_zx128.s) in constant time, for raster-timed code. Every call takes
;; the same number of T-states, whatever the frame, the references, page
;; ends and wraps on the way, and the chip writes: the time of the longest
;; path, to which every other path is padded: 1341 T-states, CALL and RET
;; included, measured in Fuse (docs/replay.md).
;;
;; sdasz80 (sdcc 4.2). Link with vornal_cplay.s (vornal_cplay_open), which
;; holds the state; the routines of both files may be mixed on one song. No
;; IX, IY or alternate registers, no self-modifying code. Ports and writes
;; as cplay_zx128.s: select at 0xC0FD (the 128 decodes it as 0xFFFD), data
;; at 0xBFFD, the registers of the frame's mask in ascending order.
;;
;; The path is fixed in three parts:
;; - the items before the frame record: at most two, a reference and a
;;   reference its run starts with, or a next page, or the end; every
;;   combination is padded to the longest (two references). A page is taken
;;   to hold a frame record before its next-page item, as vornal-compact's
;;   pages do (a page of nothing but a next-page item would take a third).
;; - the frame: 47 T-states for each of the 14 mask bits, set or clear;
;; - the end of the frame: padded to the end of an inner run.
;;
;; Select/data pairs must not be split by another writer of the chip: call
;; it from the interrupt handler, or with interrupts off.

        .module cplay_zx128_fixed
        .globl  _vornal_cplay_frame_fixed

        .area   _CODE

;; One register: E = its number, HL = its value, B = 0xC0, C = 0xFD.
        .macro  wr
        out     (c), e
        outi
        inc     b
        inc     e
        .endm

;; void vornal_cplay_frame_fixed(void)
;; In:  -
;; Out: -
;; Clobbers AF, BC, DE, HL. No stack beyond the return address.
;; T-states to each point of the path are in brackets, counted from the
;; routine's first instruction.
_vornal_cplay_frame_fixed::
        ld      de, (cp_pos)
        ld      a, (de)                 ; first item
        inc     de
        cp      #0xf1
        jp      c, k0                   ; a frame record                [50]
        cp      #0xfd
        jr      c, r1                   ; a reference
        jp      z, np1                  ; next page

;; WRAP: the end item; the loop frame's item is a frame record.
        ld      hl, (cp_ldm)
        ld      (cp_dm), hl
        ld      de, (cp_lpos)           ;                               [126]
        ld      b, #6
        djnz    .
        ld      b, #0
        nop
        nop
        nop
        jp      a1                      ;                               [235]

;; PAGES: the next page's first byte is this page's plus the page size
;; (cplay_items.inc says more); its first item is a frame record.
np1:    ld      hl, (cp_dm)
        ld      bc, #0xffff             ; not DEC HL, which sz80 counts 7
        add     hl, bc
        ld      a, (cp_pstep)
        add     a, h
        ld      h, a
        ld      a, (hl)
        inc     hl
        ld      (cp_dm), hl
        ld      e, a
        ld      d, #0
        ex      de, hl
        add     hl, hl
        add     hl, de
        ex      de, hl                  ; DE = the page's first item    [202]
        ld      b, #1
        djnz    .
        nop
        nop
        jp      a1                      ;                               [235]

;; A reference (cplay_items.inc says how it is followed). At the top level
;; its run may start with a reference too; inside a run, its own run holds
;; frame records only.
r1:     ld      h, d                    ;                               [69]
        ld      l, e
        ld      c, (hl)
        inc     hl
        ld      b, (hl)                 ; BC = distance
        inc     hl
        ld      a, (cp_left)
        or      a
        jr      nz, r1d                 ; in a run                      [132]
        ld      a, (hl)
        ld      (cp_left), a
        inc     hl
        ld      (cp_ret1), hl
        ex      de, hl
        scf
        sbc     hl, bc
        ex      de, hl                  ; DE = the run's first item     [196]
        ld      a, (de)
        inc     de
        cp      #0xf1
        jp      c, k1                   ; a frame record                [226]
        ld      h, d                    ; a reference: the second level
        ld      l, e
        ld      c, (hl)
        inc     hl
        ld      b, (hl)
        inc     hl
        ld      a, (cp_left)
        dec     a
        jr      z, r2l                  ; the only item of the run      [289]
        ld      (cp_left1), a
        ld      a, (hl)
        ld      (cp_left), a
        inc     hl
        ld      (cp_ret2), hl           ;                               [339]
r2go:   ex      de, hl
        scf
        sbc     hl, bc
        ex      de, hl
        ld      a, (de)                 ; the frame record
        inc     de                      ;                               [379]

;; The frame record: A = its first byte, DE past it.
rec:    cp      #0xf0
        jr      z, given
        ld      hl, (cp_dm)             ; a dictionary index
        ld      c, a
        ld      b, #0
        add     hl, bc
        add     hl, bc
        ld      a, (hl)
        inc     hl
        ld      h, (hl)                 ;                               [462]
        jp      frame_start             ;                               [472]

r2l:    ld      a, (hl)                 ; its run takes the run's place [289]
        ld      (cp_left), a
        jp      .+3
        jp      .+3
        jp      r2go                    ;                               [339]

r1d:    dec     a                       ; A = the run's items           [132]
        jr      z, r1l                  ; the run's last item           [148]
        ld      (cp_left1), a
        ld      a, (hl)
        ld      (cp_left), a
        inc     hl
        ld      (cp_ret2), hl           ;                               [198]
r1go:   ex      de, hl
        scf
        sbc     hl, bc
        ex      de, hl                  ;                               [225]
        jp      a1                      ;                               [235]
r1l:    ld      a, (hl)
        ld      (cp_left), a            ;                               [168]
        jp      .+3
        jp      .+3
        jp      r1go                    ;                               [198]

;; The second item, a frame record after one item that is not.
a1:     ld      a, (de)                 ;                               [235]
        inc     de
        ld      b, #8
        djnz    .
        ld      b, #0
        nop
        nop
        jp      rec                     ;                               [379]
k0:
        ld      b, #23
        djnz    .
        ld      b, #0
        ld      b, #0
        nop
        jp      rec                     ;                               [379]
k1:
        ld      b, #10
        djnz    .
        ld      b, #0
        nop
        jp      rec                     ;                               [379]

given:  ld      a, (de)                 ; the mask follows              [398]
        ld      l, a
        inc     de
        ld      a, (de)
        ld      h, a
        inc     de
        ld      a, l
        ld      b, #1
        djnz    .
        ld      b, #0
        nop
        jp      frame_start             ;                               [472]

;; Clear bits among 0-6: 47 T-states as a set bit, E stepped.
c0:     inc     e
        ld      b, #0xc0
        jp      .+3
        jp      b1
c1:     inc     e
        ld      b, #0xc0
        jp      .+3
        jp      b2
c2:     inc     e
        ld      b, #0xc0
        jp      .+3
        jp      b3
c3:     inc     e
        ld      b, #0xc0
        jp      .+3
        jp      b4
c4:     inc     e
        ld      b, #0xc0
        jp      .+3
        jp      b5
c5:     inc     e
        ld      b, #0xc0
        jp      .+3
        jp      b6
c6:     inc     e
        ld      b, #0xc0
        jp      .+3
        jp      b7

;; The frame: A = mask 0-7, H = mask 8-13, DE = its values.
frame_start:
        ex      de, hl
        ld      bc, #0xc0fd
        ld      e, #0                   ;                               [493]
b0:     rrca
        jr      nc, c0
        wr
b1:     rrca
        jr      nc, c1
        wr
b2:     rrca
        jr      nc, c2
        wr
b3:     rrca
        jr      nc, c3
        wr
b4:     rrca
        jr      nc, c4
        wr
b5:     rrca
        jr      nc, c5
        wr
b6:     rrca
        jr      nc, c6
        wr
b7:     rrca
        jr      nc, c7
        wr
b7e:    ld      a, d                    ; mask 8-13
b8:     rrca
        jr      nc, c8
        wr
b9:     rrca
        jr      nc, c9
        wr
b10:    rrca
        jr      nc, c10
        wr
b11:    rrca
        jr      nc, c11
        wr
b12:    rrca
        jr      nc, c12
        wr
b13:    rrca
        jr      nc, c13
        wr

;; End of the frame, as cplay_done.inc, every way as long as the end of an
;; inner run. Each way has one DEC (HL), so that sz80 (which counts it 7,
;; not 11) sees them equal too.
end:    ld      (cp_pos), hl            ;                               [1155]
        ld      a, (cp_left)
        or      a
        jr      z, e0
        ld      hl, #cp_left
        dec     (hl)
        jr      nz, e1
        ld      a, (cp_left1)
        or      a
        jr      nz, e2
        ld      hl, (cp_ret1)           ; the outer run is over
        ld      (cp_pos), hl
        ld      b, #2
        djnz    .
        ld      b, #0
        ret                             ;                               [1324]

;; Clear bits among 7-13.
c7:     inc     e
        ld      b, #0xc0
        jp      .+3
        jp      b7e
c8:     inc     e
        ld      b, #0xc0
        jp      .+3
        jp      b9
c9:     inc     e
        ld      b, #0xc0
        jp      .+3
        jp      b10
c10:    inc     e
        ld      b, #0xc0
        jp      .+3
        jp      b11
c11:    inc     e
        ld      b, #0xc0
        jp      .+3
        jp      b12
c12:    inc     e
        ld      b, #0xc0
        jp      .+3
        jp      b13
c13:    inc     e
        ld      b, #0xc0
        jp      .+3
        jp      end

e2:     ld      (cp_left), a            ; the inner run is over
        xor     a
        ld      (cp_left1), a
        ld      hl, (cp_ret2)
        ld      (cp_pos), hl
        ret                             ;                               [1324]
e1:                                     ; a run goes on
        ld      b, #5
        djnz    .
        ld      b, #0
        nop
        nop
        nop
        ret                             ;                               [1324]
e0:     ld      hl, #cp_ret2            ; top level: cp_ret2 is free
        dec     (hl)
        ld      b, #7
        djnz    .
        ret                             ;                               [1324]
