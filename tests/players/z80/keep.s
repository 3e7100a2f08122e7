;; Wrappers that check what the routines promise to keep: IX, IY and the
;; alternate registers. Each loads them with known values, calls the
;; routine, and counts a call in _keep_errors when any has changed.
        .module keep
        .globl  _vornal_play_next
        .globl  _keep_play_next, _keep_errors, keep_load, keep_check

        .area   _DATA
_keep_errors::  .ds 2

        .area   _CODE

;; uint16_t keep_play_next(uint8_t regs[16]): HL = regs; DE = mask.
;; (keep_chip.s wraps vornal_chip_write the same way.)
_keep_play_next::
        call    keep_load
        call    _vornal_play_next
        jp      keep_check

;; Compares IX, IY, BC', DE', HL' and A' with what `load` put there, then
;; gives IX and IY back to the caller. Keeps DE (the result).
keep_check::
        push    ix
        pop     bc
        ld      hl, #0x1234
        or      a
        sbc     hl, bc
        jr      nz, bad
        push    iy
        pop     bc
        ld      hl, #0x5678
        sbc     hl, bc
        jr      nz, bad
        exx
        ld      a, b
        xor     #0x9a
        jr      nz, badx
        ld      a, c
        xor     #0xbc
        jr      nz, badx
        ld      a, d
        xor     #0xde
        jr      nz, badx
        ld      a, e
        xor     #0xf0
        jr      nz, badx
        ld      a, h
        xor     #0x13
        jr      nz, badx
        ld      a, l
        xor     #0x57
        jr      nz, badx
        exx
        ex      af, af'
        cp      #0x24
        jr      nz, bada
        ex      af, af'
        jr      done
badx:   exx
        jr      bad
bada:   ex      af, af'
bad:    ld      hl, (_keep_errors)
        inc     hl
        ld      (_keep_errors), hl
done:   pop     iy
        pop     ix
        ret

;; Saves the caller's IX and IY under the return address and loads the
;; known values. Keeps HL and DE (the arguments).
keep_load::
        pop     bc                      ; return address
        push    ix
        push    iy
        push    bc
        ld      ix, #0x1234
        ld      iy, #0x5678
        exx
        ld      bc, #0x9abc
        ld      de, #0xdef0
        ld      hl, #0x1357
        exx
        ex      af, af'
        ld      a, #0x24
        ex      af, af'
        ret
