;; MSX cartridge that times vornal_cplay_frame (players/z80/cplay_msx.s) on
;; a whole emulated MSX: cplay_msx.sh runs it in openMSX, which puts each
;; song at 0x8000 and its step count at STEPS whenever the cartridge reaches
;; msx_load, and reads the emulated time, wait states included, at msx_call
;; and msx_ret. Interrupts stay off.
        .module cplay_msx_bench
        .globl  _vornal_cplay_open, _vornal_cplay_frame

STEPS   = 0xF100

        .area   _HEADER (ABS)
        .org    0x4000
        .ascii  "AB"                    ; ROM cartridge id
        .dw     init                    ; INIT
        .dw     0, 0, 0, 0, 0, 0

        .area   _CODE
init:   di
        ld      sp, #0xf300
        in      a, (0xa8)               ; page 2 (the song) to page 3's slot, RAM
        ld      b, a
        and     #0xc0
        rrca
        rrca
        ld      c, a
        ld      a, b
        and     #0xcf
        or      c
        out     (0xa8), a
msx_load::
        ld      hl, #0x8000
        call    _vornal_cplay_open
        ld      bc, (STEPS)
next:   push    bc
msx_call::
        call    _vornal_cplay_frame
msx_ret::
        pop     bc
        dec     bc
        ld      a, b
        or      c
        jr      nz, next
        jr      msx_load
