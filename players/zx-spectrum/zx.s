; vornal ZX Spectrum program: plays the song linked in as _vornal_song
; on the AY at the 128's ports (0xFFFD select, 0xBFFD data) at the song's
; own rate, from an IM 2 handler that ends through the ROM's frame routine
; (0x0038: FRAMES, keyboard scan). Shows the song's title and author; any
; key silences the chip and returns to BASIC. Runs on a 128 and on a 48K
; with an AY interface at those ports; loaded at 0x8000, above contended
; memory.
;
; build.sh assembles it behind a few lines that say which machine the
; snapshot is for and what it holds:
;   TFRAME   the T-states from one frame interrupt to the next, and CLOCK,
;            the CPU's T-states in a second (48K: 69888 at 3,500,000; 128:
;            70908 at 3,546,900)
;   COMPACT  1: a compact song, played by the compact routine's fused decode
;            and chip write; 0: a packed song (vornal_play_next,
;            vornal_chip_write)
;   BANKED   1: a Spectrum 128 program whose song's prefix and compact header
;            lie in 0x8000-0x9FFF with the program and its 8 KiB pages in
;            the RAM banks and the upper halves of banks 2 and 5, put in
;            place as the song reaches them (pages.s); everything of the
;            program's own then lies in 0x8000-0x9FFF, its C data from
;            0x9C00, the stack below 0x9D9D and the vector table at 0x9E00
;
; Fixed addresses, for debuggers and the emulator tests:
;   0x8000 start      entry: from BASIC (RANDOMIZE USR 32768) or a snapshot
;   0x8003 play       the frame call: one decoder step and its chip writes
;   0x800F play_done  its RET, reached once per decoder step
;   0x8010 leave      the way back, after the key and the silencing
;   0x8018 .dw        a 128 program's entries that map a page in (PAGES
;   0x801A .dw        and WRAP: bank_next, bank_wrap, pages.s); 0 otherwise
; The fixed part must end below 0x8020, where build.sh links the rest.
	.module	zx
	.globl	_vornal_song
.if COMPACT
	.globl	_vornal_cplay_open, _vornal_cplay_frame
.else
	.globl	_vornal_play_open, _vornal_play_next, _vornal_chip_write
.endif
.if BANKED
	.globl	bank_open, bank_close, bank_next, bank_wrap
.endif
	.globl	s__DATA, l__DATA, s__INITIALIZER, s__INITIALIZED, l__INITIALIZER

.if BANKED
VECTORS	= 0x9E00		; 257 bytes of 0x9D: any bus value vectors to 0x9D9D
JUMP	= 0x9D9D		; jp frame
.else
VECTORS	= 0xFE00		; 257 bytes of 0xFD: any bus value vectors to 0xFDFD
JUMP	= 0xFDFD		; jp frame
.endif
STACK	= JUMP			; grows down from the jump
ROM_INT	= 0x0038		; the ROM's IM 1 routine: FRAMES, keyboard, EI, RET
SYSVARS	= 0x5C3A		; IY as the ROM's routines need it
FLAGS	= 1			; (IY+1) bit 5: the keyboard scan saw a new key
RATE0	= 50			; the rate of a song whose rate field is 0

	.area	_HEADER (ABS)
	.org	0x8000
start:	jp	init

; The frame call: one song frame, decoded and sent to the chip.
; In: -  Out: -  Clobbers AF, BC, DE, HL (IX, IY, alternates kept).
play:
.if COMPACT
	call	_vornal_cplay_frame	; decoded and written to the AY
	jr	play_done		; over the bytes .org leaves unset
	.org	0x800F
.else
	ld	hl, #_regs
	call	_vornal_play_next	; DE = change mask
	ld	hl, #_regs
	call	_vornal_chip_write	; HL = regs, DE = mask
.endif
play_done:
	ret

; Back to the caller: BASIC after RANDOMIZE USR; 0x0000 (the ROM starts
; BASIC afresh) when started from the snapshot. In: SP = caller's stack,
; interrupts off.
leave:	ld	a, #0x3F		; I and IM as the ROM keeps them
	ld	i, a
	im	1
	ei
	ret

	.org	0x8018
.if BANKED
	.dw	bank_next, bank_wrap
.else
	.dw	0, 0
.endif

	.area	_CODE
; IM 2 handler. The song's own speed: every interrupt adds the time since
; the last one, at the song's rate, to a clock counting song frames
; (acc += rate * TFRAME, 32 bits); a frame is due while acc >= 0, and each
; takes one second's worth off (acc -= CLOCK). So a 50 Hz song plays 50
; frames a second on the machine's real interrupt (50.08 Hz on the 48K,
; 50.02 Hz on the 128), a 25 Hz song every other interrupt, a 100 Hz one
; twice an interrupt. Then on to the ROM's routine, which updates FRAMES,
; scans the keyboard and returns with EI. Saves what it uses; needs
; IY = SYSVARS for the ROM.
frame:	push	af
	push	bc
	push	de
	push	hl
	ld	hl, (acc)
	ld	de, (step)
	add	hl, de
	ld	(acc), hl
	ld	hl, (acc+2)
	ld	de, (step+2)
	adc	hl, de
	ld	(acc+2), hl
	jr	2$
1$:	ld	hl, (acc)		; a frame is due: acc -= CLOCK, play it
	ld	de, #-CLOCK & 0xFFFF
	add	hl, de
	ld	(acc), hl
	ld	hl, (acc+2)
	ld	de, #(-CLOCK >> 16) & 0xFFFF
	adc	hl, de
	ld	(acc+2), hl
	call	play
	ld	hl, (acc+2)
2$:	bit	7, h			; acc >= 0: a frame is due
	jr	z, 1$
	pop	hl
	pop	de
	pop	bc
	pop	af
	jp	ROM_INT

init:	di
	ld	(caller_sp), sp		; in the code area: the data is cleared next
	ld	sp, #STACK
	ld	iy, #SYSVARS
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
1$:	call	screen
	; step = rate * TFRAME (32 bits): the song's rate from header bytes
	; 26-27, big-endian, 0 read as RATE0; shift and add over its 16 bits
	ld	a, (_vornal_song + 26)
	ld	h, a
	ld	a, (_vornal_song + 27)
	ld	l, a
	or	h
	jr	nz, 2$
	ld	l, #RATE0
2$:	ld	de, #TFRAME & 0xFFFF
	ld	(tframe), de
	ld	de, #TFRAME >> 16
	ld	(tframe+2), de
	ld	b, #16
3$:	srl	h
	rr	l
	jr	nc, 4$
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
4$:	push	hl
	ld	hl, (tframe)
	add	hl, hl
	ld	(tframe), hl
	ld	hl, (tframe+2)
	adc	hl, hl
	ld	(tframe+2), hl
	pop	hl
	djnz	3$
	; vector table and the jump it lands on
	ld	hl, #VECTORS
	ld	bc, #257
	ld	a, #JUMP & 0xFF
	call	fill
	ld	a, #0xC3
	ld	(JUMP), a
	ld	hl, #frame
	ld	(JUMP+1), hl
	ld	a, #VECTORS >> 8
	ld	i, a
	im	2
	ld	hl, #_vornal_song
.if COMPACT
	call	_vornal_cplay_open
.else
	call	_vornal_play_open
.endif
.if BANKED
	call	bank_open
.endif
	res	5, FLAGS(iy)		; no key yet
	ei
5$:	halt			; the song plays in the interrupt
	bit	5, FLAGS(iy)		; set by the ROM's keyboard scan
	jr	z, 5$
	; a key: the chip silent (mixer all off, volumes 0), back to the caller
	di
	ld	hl, #silence
	ld	e, #7			; registers 7-10
6$:	ld	bc, #0xFFFD
	out	(c), e
	ld	b, #0xBF
	ld	a, (hl)
	out	(c), a
	inc	hl
	inc	e
	ld	a, e
	cp	#11
	jr	c, 6$
.if BANKED
	call	bank_close		; bank 0 at 0xC000, as BASIC has it
.endif
	res	5, FLAGS(iy)		; the key is ours
	ld	sp, (caller_sp)
	jp	leave

; Clears the screen (white paper, black ink) and writes what plays: the
; song's title and author (the first two of its three strings), each cut to
; one line. Clobbers AF, BC, DE, HL.
screen:	ld	hl, #0x4000
	ld	bc, #0x1800
	call	clear
	ld	hl, #0x5800
	ld	bc, #0x0300
	ld	a, #0x38
	call	fill
	ld	a, #7			; border white
	out	(#0xFE), a
	ld	de, #0x4000		; row 0
	ld	hl, #banner
	call	text
	; strings: after the 34-byte header and the digidrums
	ld	hl, (_vornal_song + 20)	; digidrum count, big-endian
	ld	b, l
	ld	c, h
	ld	hl, #_vornal_song + 34
3$:	ld	a, b
	or	c
	jr	z, 4$
	inc	hl			; 4-byte big-endian length: the top
	inc	hl			; two bytes are 0 in a Z80 song
	ld	d, (hl)
	inc	hl
	ld	e, (hl)
	inc	hl
	add	hl, de
	dec	bc
	jr	3$
4$:	ld	de, #0x4040		; row 2: title
	call	text
	ld	de, #0x4060		; row 3: author
	call	text
	ld	de, #0x40C0		; row 6
	ld	hl, #hint
	; falls into text

; Draws the zero-terminated string at HL from screen address DE (a row's
; first byte), with the ROM's character set; at most 32 characters, the
; rest skipped; codes outside 32-127 drawn as '?'.
; Out: HL past the zero. Clobbers AF, BC, DE.
text:	ld	b, #32
5$:	ld	a, (hl)
	inc	hl
	or	a
	ret	z
	dec	b
	inc	b
	jr	z, 5$			; line full: skip to the zero
	dec	b
	cp	#32
	jr	c, 6$
	cp	#128
	jr	c, 7$
6$:	ld	a, #'?
7$:	push	hl
	push	de
	ld	l, a			; HL = 0x3C00 + 8 * code (0x3D00 is the space)
	ld	h, #0
	add	hl, hl
	add	hl, hl
	add	hl, hl
	ld	a, h
	add	a, #0x3C
	ld	h, a
	ld	c, #8
8$:	ld	a, (hl)			; 8 pixel rows, 256 bytes apart
	ld	(de), a
	inc	hl
	inc	d
	dec	c
	jr	nz, 8$
	pop	de
	pop	hl
	inc	e			; next column
	jr	5$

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

banner:	.ascii	"vornal plays"
	.db	0
hint:	.ascii	"Any key: back to BASIC"
	.db	0
; registers 7-10 for the silencing writes: 7 = 0x3F (tone and noise off,
; ports in), 8-10 = 0 (volumes 0, no envelope)
silence: .db	0x3F, 0, 0, 0
caller_sp: .dw	0		; the stack to return on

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
step:	.ds	4		; rate * TFRAME, added every interrupt
tframe:	.ds	4		; TFRAME, doubled while step is made
	.area	_INITIALIZED
	.area	_BSEG
	.area	_BSS
	.area	_HEAP
