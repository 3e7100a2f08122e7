; vornal replay routine for compact songs, 6502 (ca65, cc65 2.19).
;
; Plays a compact song (docs/compact-format.md) in place, frame by frame:
; vornal_cplay_open walks the song prefix and the compact header once, then
; every vornal_cplay_next decodes one frame record (a mask from the page's
; dictionary or given in full, then one byte per set bit, register 0 first)
; into the caller's 16-byte register array, following references (two
; deep), page ends and the end of the song on the way.
;
; C entries (cc65 fastcall, see include/vornal/play.h):
;   void     vornal_cplay_open(const uint8_t *song);
;   uint16_t vornal_cplay_next(uint8_t regs[16]);
;
; Register-level entries for assembly callers (an IRQ/VBL handler):
;   _vornal_cplay_open  in:  A/X = compact song (low/high)
;                       out: -
;                       clobbers A, X, Y, flags
;   _vornal_cplay_next  in:  A/X = regs array (low/high)
;                       out: A/X = change mask (low/high): bits 0-13, one
;                            per register written; Z/N from X
;                       clobbers Y, flags
;   Decimal mode must be off (the routines use ADC and SBC).
;
; Only registers 0-13 whose bit is set are written; 14 and 15 never. Each
; value goes to the chip as it stands (register 13 is in the mask only when
; the song writes a shape there).
;
; Memory: 16 bytes of zero page (segment ZEROPAGE: read, dictionary and
; store pointers, the mask, the replayed runs) and 5 bytes of BSS (loop
; position, page size): 21 bytes of state. The code is read-only (segment
; CODE): it runs from ROM. No bounds checks: the song must have been checked
; on the host (vornal_compact_check). Songs up to 64 KiB: the loop
; position's third byte is not read.
;
; Pages lie one after the other in memory, as the song was written; the
; block marked PAGES is all that knows it.
;
; Cycles per call, as an assembly caller pays them (arguments, JSR, routine,
; RTS), measured by tests/players/6502/compact-cycles.sh (docs/replay.md):
;   test songs, every call at every placement of song, array and routine:
;     worst 639 (the song of this routine's longest path: two references
;     open, a frame of all 14 registers from a dictionary entry above 127,
;     the inner run ending after it); player-songs' 138 compact songs:
;     min 122, mean 359.5, worst 559;
;   real songs, song and array at the start of a page: min 122, mean 322.5,
;     worst 613 (one page); 122 / 318.8 / 604 (8 KiB pages).
; Where the song lies matters: a (pos),y read that crosses a page costs a
; cycle more, and so does each step of a pointer into the next page; so
; does a taken branch into another page, where the linker puts the code.

        .export         _vornal_cplay_open, _vornal_cplay_next

        .segment        "ZEROPAGE"
pos:    .res    2               ; item to decode next: (pos),y reads it
dm:     .res    2               ; this page's dictionary masks (page + 1)
rq:     .res    2               ; store pointer: regs + r - (values so far)
sh:     .res    1               ; mask byte being shifted out
mlo:    .res    1               ; change mask of the frame being decoded
mhi:    .res    1
depth:  .res    1               ; replayed runs open: 0, 1 or 2
left:   .res    2               ; per run (outer, inner): items still to come
retl:   .res    2               ; per run: the item after its reference
reth:   .res    2

        .segment        "BSS"
lpos:   .res    2               ; loop frame's item
ldm:    .res    2               ; its page's dictionary masks
pgsz:   .res    1               ; page size / 256 (0: one page, or 64 KiB)
drums   = left                  ; open: digidrums left (2 bytes)
blen    = retl                  ; open: digidrum block length + 4
base    = rq                    ; open: the song's start

; ---------------------------------------------------------------------------
; vornal_cplay_open: A/X = compact song. Walks the prefix (34-byte header,
; digidrums, three strings) to the compact header, notes the page size and
; the loop position, and starts the first page. Not timed: once per song.
        .segment        "CODE"
_vornal_cplay_open:
        sta     pos
        stx     pos+1
        sta     base
        stx     base+1
        ldy     #21             ; digidrum count, big-endian at 20
        lda     (pos),y
        sta     drums
        dey
        lda     (pos),y
        sta     drums+1
        lda     pos             ; skip the header
        clc
        adc     #34
        sta     pos
        bcc     @drums
        inc     pos+1
        ; Digidrums: 4-byte big-endian length L, then L bytes. Songs under
        ; 64 KiB have L < 65536, so only its two low bytes count.
@drums: lda     drums
        ora     drums+1
        beq     @strings
        lda     drums           ; one drum less
        bne     :+
        dec     drums+1
:       dec     drums
        ldy     #3              ; blen = L + 4
        lda     (pos),y
        clc
        adc     #4
        sta     blen
        dey
        lda     (pos),y
        adc     #0
        sta     blen+1
        lda     pos             ; pos += L + 4
        clc
        adc     blen
        sta     pos
        lda     pos+1
        adc     blen+1
        sta     pos+1
        jmp     @drums

@strings:
        ldx     #3              ; three NUL-terminated strings
@str:   ldy     #0
@scan:  lda     (pos),y
        beq     @end
        iny
        bne     @scan
        inc     pos+1           ; 256 bytes without NUL: next page
        bne     @scan
@end:   tya                     ; pos += Y + 1
        sec
        adc     pos
        sta     pos
        bcc     :+
        inc     pos+1
:       dex
        bne     @str

        ; pos = compact header: mark (4), page shift s, loop position (3).
        lda     pos             ; base = stream start, 8 bytes on
        clc
        adc     #8
        sta     base
        lda     pos+1
        adc     #0
        sta     base+1
        ldy     #5              ; lpos = base + loop position
        lda     (pos),y
        clc
        adc     base
        sta     lpos
        iny
        lda     (pos),y
        adc     base+1
        sta     lpos+1
        ldy     #4
        lda     (pos),y         ; s: 0, or 8 to 16
        beq     @sized          ; one page: pgsz 0, never stepped
        sec                     ; pgsz = 1 << (s - 8), 0 for s = 16
        sbc     #8
        tax
        lda     #1
:       dex
        bmi     @sized
        asl     a
        jmp     :-
@sized: sta     pgsz
        ; ldm = base + 1 + the loop page's offset: the loop position's
        ; high byte less its bits below the page size (pgsz - 1 = $FF for
        ; one page or 64 KiB pages: offset 0).
        sec
        sbc     #1
        eor     #$ff
        ldy     #6
        and     (pos),y
        sta     sh
        lda     base
        clc
        adc     #1
        sta     ldm
        lda     base+1
        adc     sh
        sta     ldm+1
        lda     base            ; start at the stream's first page
        sta     pos
        lda     base+1
        sta     pos+1
        lda     #0
        sta     depth
        ; fall into newpg

; newpg: pos = a page's first byte, its mask count n. Points dm at the
; masks and pos past them, at the page's first item. Clobbers A, Y.
newpg:  lda     pos             ; dm = pos + 1
        clc
        adc     #1
        sta     dm
        lda     pos+1
        adc     #0
        sta     dm+1
        ldy     #0
        lda     (pos),y         ; pos += 1 + 2n
        asl     a
        bcc     :+
        inc     pos+1           ; n >= 128
:       sec
        adc     pos
        sta     pos
        bcc     :+
        inc     pos+1
:       rts

; ---------------------------------------------------------------------------
; vornal_cplay_next: A/X = regs array, out A/X = mask, clobbers Y. The entry
; lies below the reference code, which it reaches with a short branch.
; Before the frame: at most two references (they nest two deep), or a page
; end, or the song's end. After it: the end of at most one replayed run (a
; reference that is the last item of the outer run takes that run's place).

        ; A reference: distance d (2 bytes), count c (1). The c items at
        ; pos - d replay, then the item at pos + 4 follows. C clear here.
ref:    ldx     depth
        bne     inner
        ldy     #3
        lda     (pos),y
        sta     left
        lda     pos
        adc     #4
        sta     retl
        lda     pos+1
        adc     #0
        sta     reth
        inc     depth
back:   ldy     #1              ; pos -= d
        lda     pos
        sec
        sbc     (pos),y
        tax
        iny
        lda     pos+1
        sbc     (pos),y
        sta     pos+1
        stx     pos
        jmp     item
        ; Inside the outer run the reference is one of its items. When it
        ; is the last, its own run takes the outer run's place.
inner:  dec     left
        beq     tail
        ldy     #3
        lda     (pos),y
        sta     left+1
        lda     pos
        adc     #4
        sta     retl+1
        lda     pos+1
        adc     #0
        sta     reth+1
        inc     depth
        bne     back
tail:   ldy     #3
        lda     (pos),y
        sta     left
        bne     back            ; (c >= 1)

_vornal_cplay_next:
        sta     rq
        stx     rq+1
item:   ldy     #0
        lda     (pos),y         ; h: what the item is
        cmp     #$f0
        bcc     dict            ; 00-EF: a frame, its mask from the page
        beq     given           ; F0: a frame, its mask given
        cmp     #$fd
        bcc     ref             ; FC: a reference (F1-FB never occur)
        beq     :+
        jmp     wrap            ; FE: the end
:       jmp     nextpg          ; FD: the next page

        ; The mask is dictionary entry h: 2 bytes at dm + 2h.
dict:   asl     a
        tay
        bcs     dhigh
        lda     (dm),y
        sta     mlo
        iny
        lda     (dm),y
        sta     mhi
        inc     pos             ; the values follow h
        bne     values
        inc     pos+1
        bne     values
dhigh:  inc     dm+1            ; entries 128-239 lie 256 bytes further
        lda     (dm),y
        sta     mlo
        iny
        lda     (dm),y
        sta     mhi
        dec     dm+1
        inc     pos
        bne     values
        inc     pos+1
        bne     values

nolo:   lda     rq              ; registers 0-7 all clear
        clc
        adc     #8
        sta     rq
        bcc     :+
        inc     rq+1
:       jmp     hi

given:  ldy     #1              ; the mask, low byte first
        lda     (pos),y
        sta     mlo
        iny
        lda     (pos),y
        sta     mhi
        lda     pos             ; the values follow it
        clc
        adc     #3
        sta     pos
        bcc     values
        inc     pos+1

        ; One step per register: shift its bit out of sh. Set: copy the
        ; next value, (pos),y, to regs + r, (rq),y; 20 cycles (+1 when the
        ; read crosses a page). Clear: the store pointer moves on instead;
        ; 16 cycles (+1 across a page).
values: ldy     #0
        lda     mlo
        beq     nolo
        sta     sh
        .repeat 8, R
        lsr     sh
        bcc     .ident(.sprintf("clr%d", R))
        lda     (pos),y
        sta     (rq),y
        iny
.ident(.sprintf("set%d", R)):
        .endrepeat
        jmp     hi
        .repeat 8, R
.ident(.sprintf("clr%d", R)):
        inc     rq
        bne     .ident(.sprintf("set%d", R))
        inc     rq+1
        jmp     .ident(.sprintf("set%d", R))
        .endrepeat
hi:     lda     mhi             ; registers 8-13
        beq     done
        sta     sh
        .repeat 6, R
        lsr     sh
        bcc     .ident(.sprintf("clr%d", R+8))
        lda     (pos),y
        sta     (rq),y
        iny
.ident(.sprintf("set%d", R+8)):
        .endrepeat
clr13:                          ; register 13 clear: nothing after it
done:   tya                     ; pos += the values
        clc
        adc     pos
        sta     pos
        bcc     :+
        inc     pos+1

        ; The frame was an item of the innermost run open, if any: when
        ; that run has none left, the item after its reference follows.
:       ldx     depth
        bne     inrun
out:    lda     mlo
        ldx     mhi
        rts
inrun:  dec     left-1,x
        bne     out
        lda     retl-1,x
        sta     pos
        lda     reth-1,x
        sta     pos+1
        dec     depth
        bpl     out             ; (always)

        .repeat 5, R
.ident(.sprintf("clr%d", R+8)):
        inc     rq
        bne     .ident(.sprintf("set%d", R+8))
        inc     rq+1
        jmp     .ident(.sprintf("set%d", R+8))
        .endrepeat

; ---- PAGES: the pages lie one after the other in memory. A player that
; maps one page at a time into a window replaces this block: it maps the
; loop frame's page (wrap) or the next page (nextpg) and points pos and dm
; into the window.
wrap:   lda     lpos            ; the loop frame's item, in its page
        sta     pos
        lda     lpos+1
        sta     pos+1
        lda     ldm
        sta     dm
        lda     ldm+1
        sta     dm+1
        jmp     item
nextpg: lda     dm              ; pos = this page + page size
        sec
        sbc     #1
        sta     pos
        lda     dm+1
        sbc     #0
        clc
        adc     pgsz
        sta     pos+1
        jsr     newpg
        jmp     item
; ---- end of PAGES
