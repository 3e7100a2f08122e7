; vornal MSX cartridge: a ROM at 0x4000 that plays the song linked in as
; _vornal_song at the song's own rate (header bytes 26-27), whatever the
; machine's interrupt rate (50 or 60 Hz).
;
; build.sh assembles it behind a few lines that say which cartridge it is:
;   COMPACT  1: a compact song, played by the compact routine's fused
;            decode and chip write; 0: a packed song (vornal_play_next,
;            vornal_chip_write)
;   PAGE2    1: the cartridge reaches on into 0x8000-0xBFFF (a 32 KiB ROM, or
;            a MegaROM's window), which INIT switches to this slot
;   BANKED   1: a MegaROM: the song's prefix and compact header lie in bank 0
;            and its 16 KiB pages in the banks after it, mapped in at
;            0x8000 as the song reaches them (pages.s)
;
; The song is played from the H.TIMI hook (0xFD9F), not from 0x0038: the BIOS
; owns page 0, so its interrupt handler runs on every MSX, C-BIOS included;
; it saves every register, acknowledges the VDP, then calls H.TIMI. INIT
; never returns, so the cartridge stays selected in page 1 and the hook can
; jump straight into it. The five bytes the hook held before (a disk ROM's
; inter-slot call, or five RETs) are copied to RAM and run at the end of
; every interrupt, so whatever hooked the interrupt before keeps working.
;
; Speed: each interrupt adds one VDP frame's length to a clock that runs at
; the song's rate; each time it passes one second, a song frame is due. In
; integers: acc += rate * T every interrupt, T the VDP frame in 1/3579545 s
; (228 per line: 313 lines at 50 Hz, 262 at 60 Hz), and one frame is played
; (acc -= 3579545) for as long as acc >= 0. The machine's rate is bit 7 of
; the BIOS ID byte at 0x002B (1: 50 Hz).
;
; Addresses for debuggers and the emulator tests, at fixed places:
;   0x4010 .dw frame_call  first instruction of the frame call
;   0x4012 .dw frame_done  first instruction after it
;   0x4014 .dw frame       the H.TIMI handler
;   0x4016 .dw leave       its jump to the hook as it was
;   0x4018 .dw bank_next   a MegaROM's entries that map a page in (PAGES
;   0x401A .dw bank_wrap   and WRAP, pages.s); 0 in a plain ROM
	.module	cart
	.globl	_vornal_song
.if COMPACT
	.globl	_vornal_cplay_open, _vornal_cplay_frame
.else
	.globl	_vornal_play_open, _vornal_play_next, _vornal_chip_write
.endif
.if BANKED
	.globl	bank_open, bank_next, bank_wrap
.endif
	.globl	s__DATA, l__DATA, s__INITIALIZER, s__INITIALIZED, l__INITIALIZER

HTIMI	= 0xFD9F		; timer interrupt hook, 5 bytes
IDBYTE	= 0x002B		; BIOS ID byte: bit 7 set = 50 Hz interrupt
SECOND	= 3579545		; one second in the units of T
T50	= 228 * 313		; VDP frame at 50 Hz, 71364
T60	= 228 * 262		; VDP frame at 60 Hz, 59736
RATE0	= 50			; the rate of a song whose rate field is 0
RSLREG	= 0x0138		; BIOS: A = the primary slot register
ENASLT	= 0x0024		; BIOS: slot A into the page of address H
EXPTBL	= 0xFCC1		; per primary slot: bit 7 set when expanded
SLTTBL	= 0xFCC5		; per primary slot: its secondary slot register

	.area	_HEADER (ABS)
	.org	0x4000
	.ascii	"AB"		; ROM cartridge id
	.dw	init		; INIT
	.dw	0, 0, 0		; STATEMENT, DEVICE, TEXT: none
	.dw	0, 0, 0		; reserved
	.dw	frame_call	; 0x4010
	.dw	frame_done	; 0x4012
	.dw	frame		; 0x4014
	.dw	leave		; 0x4016
.if BANKED
	.dw	bank_next	; 0x4018
	.dw	bank_wrap	; 0x401A
.else
	.dw	0, 0
.endif

	.area	_CODE
; H.TIMI handler. In: A = VDP status (BIOS hook convention). Out: A kept,
; for the hook that was there before, which runs last.
; Clobbers BC, DE, HL, F (the BIOS handler restores them all).
frame:	push	af
	; acc += step (32 bits, little-endian)
	ld	hl, (acc)
	ld	de, (step)
	add	hl, de
	ld	(acc), hl
	ld	hl, (acc+2)
	ld	de, (step+2)
	adc	hl, de
	ld	(acc+2), hl
	jr	due
	; a frame is due: acc -= SECOND, then play it
play:	ld	hl, (acc)
	ld	de, #-SECOND & 0xFFFF
	add	hl, de
	ld	(acc), hl
	ld	hl, (acc+2)
	ld	de, #(-SECOND >> 16) & 0xFFFF
	adc	hl, de
	ld	(acc+2), hl
frame_call:
.if COMPACT
	call	_vornal_cplay_frame	; decoded and written to the PSG
.else
	ld	hl, #_regs
	call	_vornal_play_next	; DE = change mask
	ld	hl, #_regs
	call	_vornal_chip_write	; HL = regs, DE = mask
.endif
frame_done:
	ld	hl, (acc+2)
due:	bit	7, h			; acc >= 0: another frame is due
	jr	z, play
	pop	af
leave:	jp	oldhook			; the hook as it was; it returns to the BIOS

; INIT, called by the BIOS with this ROM in page 1, on the BIOS's stack
; (kept: it lies below whatever the disk ROMs reserved). Never returns.
init:	di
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
1$:
.if PAGE2
	call	page2
.endif
	ld	hl, #_vornal_song
.if COMPACT
	call	_vornal_cplay_open
.else
	call	_vornal_play_open
.endif
.if BANKED
	call	bank_open
.endif
	; T = the VDP frame of this machine, 32 bits
	ld	hl, #T60
	ld	a, (IDBYTE)
	rla			; bit 7: 50 Hz
	jr	nc, 2$
	ld	hl, #T50 & 0xFFFF
	ld	a, #T50 >> 16
	ld	(tframe+2), a
2$:	ld	(tframe), hl
	; HL = the song's rate, header bytes 26-27, big-endian; 0 reads as RATE0
	ld	a, (_vornal_song+26)
	ld	h, a
	ld	a, (_vornal_song+27)
	ld	l, a
	or	h
	jr	nz, 3$
	ld	l, #RATE0
	; step = rate * T: shift-and-add over the rate's 16 bits, lowest first
	; (B = bits left, HL = rate bits not yet used, tframe doubled each bit)
3$:	ld	b, #16
4$:	srl	h
	rr	l
	jr	nc, 5$
	push	hl
	ld	hl, (step)
	ld	de, (tframe)
	add	hl, de
	ld	(step), hl
	ld	hl, (step+2)
	ld	de, (tframe+2)
	adc	hl, de
	ld	(step+2), hl
	pop	hl
5$:	push	hl
	ld	hl, (tframe)
	add	hl, hl
	ld	(tframe), hl
	ld	hl, (tframe+2)
	adc	hl, hl
	ld	(tframe+2), hl
	pop	hl
	djnz	4$
	; keep the hook's five bytes, then hook in (interrupts are off): JP frame
	ld	hl, #HTIMI
	ld	de, #oldhook
	ld	bc, #5
	ldir
	ld	a, #0xC3
	ld	(HTIMI), a
	ld	hl, #frame
	ld	(HTIMI+1), hl
	ei
6$:	halt			; all work happens in the interrupt
	jr	6$

.if PAGE2
; This cartridge's slot into page 2 (0x8000-0xBFFF) as well: the slot the
; BIOS selected for page 1 to call INIT, primary slot from the primary slot
; register, secondary slot (when the primary one is expanded) from its
; copy in SLTTBL. ENASLT leaves interrupts off. Clobbers AF, BC, DE, HL.
page2:	call	RSLREG
	rrca
	rrca
	and	#3			; page 1's primary slot
	ld	c, a
	ld	b, #0
	ld	hl, #EXPTBL
	add	hl, bc
	ld	a, (hl)
	and	#0x80			; expanded
	or	c
	ld	c, a
	inc	hl
	inc	hl
	inc	hl
	inc	hl			; SLTTBL + primary slot
	ld	a, (hl)
	and	#0x0C			; page 1's secondary slot
	or	c
	ld	h, #0x80
	jp	ENASLT
.endif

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
.if COMPACT
.else
_regs:	.ds	16		; chip registers, kept between frames
.endif
acc:	.ds	4		; song clock; >= 0: a frame is due (starts at 0)
step:	.ds	4		; rate * T, added every interrupt
tframe:	.ds	4		; T, doubled while step is made
oldhook: .ds	5		; H.TIMI as it was, run from here
	.area	_INITIALIZED
	.area	_BSEG
	.area	_BSS
	.area	_HEAP
