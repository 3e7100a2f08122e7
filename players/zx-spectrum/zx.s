; vornal ZX Spectrum program: plays the packed song linked in as _vornal_song
; on the AY at the 128's ports (0xFFFD select, 0xBFFD data), one frame per
; ULA interrupt (50 Hz), from an IM 2 handler with its own vector table.
; Runs on a 128 and on a 48K with an AY interface at those ports; loaded at
; 0x8000, above contended memory.
;
; Fixed addresses, for debuggers and the emulator tests:
;   0x8000 start      entry: jp init
;   0x8003 frame      IM 2 handler; its first instruction starts the frame call
;   0x800F frame_done first instruction after the frame call
	.module	zx
	.globl	_vornal_play_open, _vornal_play_next, _vornal_chip_write
	.globl	_vornal_song
	.globl	s__DATA, l__DATA, s__INITIALIZER, s__INITIALIZED, l__INITIALIZER

VECTORS	= 0xFE00		; 257 bytes of 0xFD: any bus value vectors to 0xFDFD
JUMP	= 0xFDFD		; jp frame
STACK	= 0xFDFD		; grows down from the jump

	.area	_HEADER (ABS)
	.org	0x8000
start:	jp	init

; IM 2 handler. Saves nothing: the foreground is a HALT loop that holds
; nothing in registers. Clobbers AF, BC, DE, HL, IX, IY.
frame:	ld	hl, #_regs
	call	_vornal_play_next	; DE = change mask
	ld	hl, #_regs
	call	_vornal_chip_write	; HL = regs, DE = mask
frame_done:
	ei
	reti

	.area	_CODE
init:	di
	ld	sp, #STACK
	; C data: clear it all, then copy the initialised part
	ld	hl, #s__DATA
	ld	bc, #l__DATA
	call	clear
	ld	bc, #l__INITIALIZER
	ld	a, b
	or	c
	jr	z, 1$
	ld	hl, #s__INITIALIZER
	ld	de, #s__INITIALIZED
	ldir
1$:	; vector table and the jump it lands on
	ld	hl, #VECTORS
	ld	bc, #257
	ld	a, #0xFD
	call	fill
	ld	a, #0xC3
	ld	(JUMP), a
	ld	hl, #frame
	ld	(JUMP+1), hl
	ld	a, #VECTORS >> 8
	ld	i, a
	im	2
	ld	hl, #_vornal_song
	call	_vornal_play_open
	ei
2$:	halt			; all work happens in the interrupt
	jr	2$

; Zero BC bytes at HL (BC may be 0). Clobbers A, BC, DE, HL.
clear:	xor	a
; Fill BC bytes at HL with A (BC may be 0). Clobbers BC, DE, HL, F.
fill:	ld	e, a
	ld	a, b
	or	c
	ret	z
	ld	(hl), e
	dec	bc
	ld	a, b
	or	c
	ld	a, e
	ret	z
	ld	d, h
	ld	e, l
	inc	de
	ldir
	ret

	.area	_INITIALIZER
	.area	_HOME
	.area	_GSINIT
	.area	_GSFINAL
	.area	_DATA
_regs:	.ds	16		; chip registers, kept between frames
	.area	_INITIALIZED
	.area	_BSEG
	.area	_BSS
	.area	_HEAP
