;; The simulator's clock, instruction by instruction: every instruction the
;; replay routine, the chip outputs and the compact-song routines use, each
;; under a label, with the T-states the Z80 takes for it in the comment (T=n). cycles.sh stops on
;; every label and lists the instructions whose ticks differ.
        .module timing
        .area   _HEADER (ABS)
        .org    0
        ld      sp, #0xf000
        ld      hl, #0x9000
        ld      de, #0x9100
        ld      bc, #0x10fd
        or      a                       ; carry clear, Z clear
i01:    ex      de, hl                  ; T=4
i02:    ex      de, hl                  ; T=4
i03:    ld      hl, (0x9000)            ; T=16
i04:    ld      hl, #0x9000             ; T=10
i05:    ld      a, (hl)                 ; T=7
i06:    inc     hl                      ; T=6
i07:    ld      b, (hl)                 ; T=7
i08:    ld      c, #0xff                ; T=7
i09:    rrca                            ; T=4
i10:    or      a                       ; T=4
i11:    jr      nc, i12                 ; T=12
i12:    scf                             ; T=4
i13:    jr      nc, i12                 ; T=7
i14:    ldi                             ; T=16
i15:    jp      i16                     ; T=10
i16:    jp      c, i17                  ; T=10
i17:    jp      nc, i12                 ; T=10
i18:    inc     de                      ; T=6
i19:    ld      c, a                    ; T=4
i20:    push    bc                      ; T=11
i21:    ld      a, b                    ; T=4
i22:    ld      (0x9010), hl            ; T=16
i23:    ld      hl, #0x9020             ; T=10
i24:    dec     (hl)                    ; T=11
i25:    pop     de                      ; T=10
i26:    xor     a                       ; T=4
i27:    ret     nz                      ; T=5
i28:    ld      hl, #i31                ; T=10
i29:    push    hl                      ; T=11
i30:    ret     z                       ; T=11
i31:    ld      hl, #i33a               ; T=10
i32:    push    hl                      ; T=11
i33:    ret                             ; T=10
i33a:   call    i34                     ; T=17
i34:    pop     hl                      ; T=10
i35:    ld      a, d                    ; T=4
i36:    push    af                      ; T=11
i37:    ld      a, e                    ; T=4
i38:    ld      de, #0xff00             ; T=10
i39:    ld      c, #0xfd                ; T=7
i40:    ld      b, d                    ; T=4
i41:    out     (c), e                  ; T=12
i42:    ld      b, #0xc0                ; T=7
i43:    outi                            ; T=16
i44:    inc     e                       ; T=4
i45:    pop     af                      ; T=10
i46:    inc     a                       ; T=4
i47:    srl     e                       ; T=8
i48:    srl     d                       ; T=8
i49:    ld      a, #7                   ; T=7
i50:    out     (#0xa0), a              ; T=11
i51:    and     #0x3f                   ; T=7
i52:    or      #0x80                   ; T=7
i53:    ld      a, (hl)                 ; T=7
i54:    scf                             ; T=4
i55:    ret     nc                      ; T=5
i56:    inc     a                       ; T=4
i57:    dec     bc                      ; T=6
i58:    or      c                       ; T=4
i59:    add     hl, bc                  ; T=11
i60:    ld      bc, #0xf6c0             ; T=10
i61:    out     (c), c                  ; T=12
i62:    out     (c), d                  ; T=12
i63:    ld      c, (hl)                 ; T=7
i64:    res     6, c                    ; T=8
i65:    jp      nc, i66                 ; T=10
;; The compact-song routines' own (vornal_cplay.s, cplay_*.s, cplay_*.inc).
i66:    ld      de, (0x9000)            ; T=20
i67:    ld      (0x9010), de            ; T=20
i68:    ld      a, (de)                 ; T=7
i69:    dec     hl                      ; T=6
i70:    scf                             ; T=4
i71:    sbc     hl, bc                  ; T=15
i72:    ld      (0x9020), a             ; T=13
i73:    ld      a, (0x9020)             ; T=13
i74:    ld      b, #2                   ; T=7
i75:    djnz    i76                     ; T=13
i76:    djnz    i77                     ; T=8
i77:    jp      .+3                     ; T=10
i78:    nop                             ; T=4
i79:    ld      a, #0x80                ; T=7
i80:    add     a, a                    ; T=4
i81:    jr      c, i82                  ; T=12
i82:    or      a                       ; T=4
i83:    jr      c, i84                  ; T=7
i84:    add     hl, de                  ; T=11
i85:    jp      z, i86                  ; T=10
i86:    sla     b                       ; T=8
i87:    ld      bc, #0xffff             ; T=10
i88:    halt
