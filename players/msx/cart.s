; vornal MSX cartridge: a 16 KiB ROM at 0x4000 that plays the packed song
; linked in as _vornal_song, one frame per VDP interrupt (50 or 60 Hz).
;
; The song is played from the H.TIMI hook (0xFD9F), not from 0x0038: the BIOS
; owns page 0, so its interrupt handler runs on every MSX, C-BIOS included;
; it saves every register, acknowledges the VDP, then calls H.TIMI. INIT
; never returns, so the cartridge stays selected in page 1 and the hook can
; jump straight into it.
;
; Fixed addresses, for debuggers and the emulator tests:
;   0x4010 frame      H.TIMI handler
;   0x4011 frame_call first instruction of the frame call
;   0x401D frame_done first instruction after it
	.module	cart
	.globl	_vornal_play_open, _vornal_play_next, _vornal_chip_write
	.globl	_vornal_song
	.globl	s__DATA, l__DATA, s__INITIALIZER, s__INITIALIZED, l__INITIALIZER

HTIMI	= 0xFD9F		; timer interrupt hook, 5 bytes
STACK	= 0xF380		; system variables start here

	.area	_HEADER (ABS)
	.org	0x4000
	.ascii	"AB"		; ROM cartridge id
	.dw	init		; INIT
	.dw	0, 0, 0		; STATEMENT, DEVICE, TEXT: none
	.dw	0, 0, 0		; reserved

; H.TIMI handler. In: A = VDP status (BIOS hook convention). Out: A kept.
; Clobbers BC, DE, HL, IX, IY, F (the BIOS handler restores them all).
frame:	push	af
frame_call:
	ld	hl, #_regs
	call	_vornal_play_next	; DE = change mask
	ld	hl, #_regs
	call	_vornal_chip_write	; HL = regs, DE = mask
frame_done:
	pop	af
	ret

	.area	_CODE
; INIT, called by the BIOS with this ROM in page 1. Never returns.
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
1$:	ld	hl, #_vornal_song
	call	_vornal_play_open
	; hook in while interrupts are off: JP frame
	ld	a, #0xC3
	ld	(HTIMI), a
	ld	hl, #frame
	ld	(HTIMI+1), hl
	ei
2$:	halt			; all work happens in the interrupt
	jr	2$

; Zero BC bytes at HL (BC may be 0). Clobbers A, BC, DE, HL.
clear:	ld	a, b
	or	c
	ret	z
	ld	(hl), #0
	dec	bc
	ld	a, b
	or	c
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
