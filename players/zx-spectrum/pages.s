; vornal ZX Spectrum 128 program: puts the pages of a compact song (8 KiB
; pages, vornal-compact --page 8192) where the routine reads them, as the
; song reaches them. A page may lie at any address; the 128 has fourteen
; places for one:
;   pages 0-11   RAM banks 0, 1, 3, 4, 6 and 7, two pages each, at 0xC000
;                and 0xE000 once port 0x7FFD maps the bank in at 0xC000
;                (bit 4 set: the 48K BASIC ROM stays in)
;   page 12      0xA000-0xBFFF, the upper half of bank 2
;   page 13      0x6000-0x7FFF, the upper half of bank 5 (the screen and
;                the system variables are below it)
; The program itself lies in 0x8000-0x9FFF.
;
; build.sh puts these calls in place of the two marked pieces of the compact
; routine's item walk (players/z80/cplay_items.inc): PAGES calls bank_next,
; WRAP calls bank_wrap first. bank_open follows vornal_cplay_open;
; bank_close puts bank 0 back for BASIC.
	.module	pages
	.globl	bank_open, bank_next, bank_wrap, bank_close
	.globl	cp_pos, cp_dm, cp_lpos, cp_ldm
	.globl	_vornal_chead

BANKM	= 0x5B5C		; the 128 ROM's copy of the last write to 0x7FFD

	.area	_CODE
; After vornal_cplay_open: page 0 put in place and opened (the open walked
; the song's prefix and header, which lie with the program, and took the
; stream to follow them), and the loop frame's page and item from the loop
; position, bytes 5-7 of the compact header (_vornal_chead), little-endian:
; page = position >> 13, item = the page's place + (position & 0x1FFF).
; Clobbers AF, BC, DE, HL.
bank_open:
	ld	hl, (_vornal_chead + 5)
	ld	a, (_vornal_chead + 7)
	ld	b, h			; page = A:B >> 13
	rl	b
	rla
	rl	b
	rla
	rl	b
	rla
	ld	(loop_page), a
	call	place			; D = the page's place, high byte
	ld	hl, (_vornal_chead + 5)
	ld	a, h
	and	#0x1F
	or	d
	ld	h, a
	ld	(cp_lpos), hl
	ld	e, #1			; the page's masks
	ld	(cp_ldm), de
	xor	a
	ld	(page), a
	call	map
	ld	a, (hl)			; its dictionary: n masks, then its first item
	inc	hl
	ld	(cp_dm), hl
	ld	e, a
	ld	d, #0
	add	hl, de
	add	hl, de
	ld	(cp_pos), hl
	ret

; PAGES: the next page put in place. Out: HL = its first byte.
; Clobbers AF, BC, DE.
bank_next:
	ld	hl, #page
	inc	(hl)
	ld	a, (hl)
	; falls into map

; Page A put in place. Out: HL = its first byte. Clobbers AF, BC, DE.
map:	call	place
	or	a
	jr	z, 1$			; in bank 2 or 5: always there
	ld	bc, #0x7FFD
	ld	(BANKM), a
	out	(c), a
1$:	ex	de, hl
	ret

; WRAP: the loop frame's page put in place (cp_lpos and cp_ldm point into
; it). Clobbers AF, BC, DE, HL.
bank_wrap:
	ld	a, (loop_page)
	ld	(page), a
	jr	map

; Page A's place: A = port 0x7FFD's value for its bank (0: none needed),
; DE = its first byte. Clobbers F, HL.
place:	ld	hl, #places
	add	a, a
	ld	e, a
	ld	d, #0
	add	hl, de
	ld	a, (hl)
	inc	hl
	ld	d, (hl)
	ld	e, #0
	ret

; Bank 0 at 0xC000 again, as 48K BASIC has it. Clobbers AF, BC.
bank_close:
	ld	a, #0x10
	ld	bc, #0x7FFD
	ld	(BANKM), a
	out	(c), a
	ret

; Per page: port 0x7FFD's value (48K BASIC's ROM and the bank; 0 for none)
; and the high byte of its first address.
places:	.db	0x10, 0xC0, 0x10, 0xE0, 0x11, 0xC0, 0x11, 0xE0
	.db	0x13, 0xC0, 0x13, 0xE0, 0x14, 0xC0, 0x14, 0xE0
	.db	0x16, 0xC0, 0x16, 0xE0, 0x17, 0xC0, 0x17, 0xE0
	.db	0, 0xA0, 0, 0x60

	.area	_DATA
page:	.ds	1		; the page in place
loop_page: .ds	1		; the loop frame's page
