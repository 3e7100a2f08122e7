;; Start-up for the timing program on a 48K Spectrum (Fuse): interrupts off,
;; stack at the top of RAM, main, then a loop the debugger stops on.
;; Everything lies above 0x8000, out of the RAM the ULA contends.
        .module zx_crt
        .globl  _main
        .area   _HEADER (ABS)
        .org    0x8000
zx_start::
        di
        ld      sp, #0
        call    _main
zx_done::
        jr      zx_done

        ;; The linker's order of areas, as sdcc's own start-up gives it.
        .area   _HOME
        .area   _CODE
        .area   _INITIALIZER
        .area   _GSINIT
        .area   _GSFINAL
        .area   _DATA
        .area   _INITIALIZED
        .area   _BSEG
        .area   _BSS
        .area   _HEAP
