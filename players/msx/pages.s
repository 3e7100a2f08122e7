; vornal MSX MegaROM: maps the pages of a compact song into the cartridge's
; 16 KiB window at 0x8000-0xBFFF as the song reaches them. The mapper is
; ASCII16: the bank for 0x8000-0xBFFF is chosen by a write to 0x7000-0x77FF
; (0x77FF here, the address that tells openMSX's ROM type guess ASCII16).
; Bank 0 is the player at 0x4000-0x7FFF; page k of the song's item stream
; (16 KiB pages, vornal-compact --page 16384) is bank k + 1.
;
; build.sh puts these calls in place of the two marked pieces of the compact
; routine's item walk (players/z80/cplay_items.inc): PAGES calls bank_next,
; WRAP calls bank_wrap first. bank_open follows vornal_cplay_open.
	.module	pages
	.globl	bank_open, bank_next, bank_wrap
	.globl	cp_pos, cp_dm, cp_lpos, cp_ldm
	.globl	_vornal_chead

WINDOW	= 0x8000		; where a page is mapped
SELECT	= 0x77FF		; ASCII16: the bank at WINDOW

	.area	_CODE
; After vornal_cplay_open: page 0 mapped in and opened (the open walked the
; song's prefix and header, which lie in bank 0, and took the stream to
; follow them), and the loop frame's page and item from the loop position,
; bytes 5-7 of the compact header (_vornal_chead), little-endian: page =
; position >> 14, item = WINDOW + (position & 0x3FFF).
; Clobbers AF, BC, DE, HL.
bank_open:
	ld	hl, (_vornal_chead + 5)
	ld	a, (_vornal_chead + 7)
	ld	b, h			; page = A:B >> 14 (bits 14-21)
	rl	b
	rla
	rl	b
	rla
	ld	(loop_page), a
	ld	a, h
	and	#0x3F
	or	#WINDOW >> 8
	ld	h, a
	ld	(cp_lpos), hl
	ld	hl, #WINDOW + 1		; the page's masks
	ld	(cp_ldm), hl
	xor	a
	ld	(page), a
	inc	a
	ld	(SELECT), a		; page 0: bank 1
	ld	hl, #WINDOW
	ld	a, (hl)			; its dictionary: n masks, then its first item
	inc	hl
	ld	(cp_dm), hl
	ld	e, a
	ld	d, #0
	add	hl, de
	add	hl, de
	ld	(cp_pos), hl
	ret

; PAGES: the next page mapped in. Out: HL = its first byte.
; Clobbers AF.
bank_next:
	ld	hl, #page
	inc	(hl)
	ld	a, (hl)
	inc	a			; page k is bank k + 1
	ld	(SELECT), a
	ld	hl, #WINDOW
	ret

; WRAP: the loop frame's page mapped in (cp_lpos and cp_ldm point into it).
; Clobbers AF.
bank_wrap:
	ld	a, (loop_page)
	ld	(page), a
	inc	a
	ld	(SELECT), a
	ret

	.area	_DATA
page:	.ds	1		; the page mapped in
loop_page: .ds	1		; the loop frame's page
