; vornal replay routine for the 6502 (ca65, cc65 2.19).
;
; Plays a packed song frame by frame: header and song prefix are walked once
; by vornal_play_open, then every vornal_play_next reads one record (16-bit
; change mask, low byte first, then one byte per set bit, register 0 first)
; and stores the new values into the caller's 16-byte register array.
;
; C entries (cc65 fastcall, see include/vornal/play.h):
;   void     vornal_play_open(const uint8_t *packed);
;   uint16_t vornal_play_next(uint8_t regs[16]);
;
; Register-level entries for assembly callers (an IRQ/VBL handler):
;   _vornal_play_open   in:  A/X = packed song (low/high)
;                       out: -
;                       clobbers A, X, Y, flags
;   _vornal_play_next   in:  A/X = regs array (low/high)
;                       out: A/X = change mask (low/high), Z/N from X
;                       clobbers Y, flags
;   vornal_play_regs    in:  A/X = regs array; out: -; clobbers A, X, flags.
;                       Sets the array that vornal_play_frame writes.
;   vornal_play_frame   in:  -  (array from the last vornal_play_regs or
;                       _vornal_play_next)
;                       out: A/X = change mask; clobbers Y, flags.
;                       12 cycles cheaper than _vornal_play_next.
;   Decimal mode must be off (the routines use ADC).
;
; Memory: 4 bytes of zero page (segment ZEROPAGE: read pointer and change
; mask) and 6 bytes of BSS. No bounds checks: the song must have been
; checked on the host. Songs up to 64 KiB: the loop offset field is then the
; whole offset of the loop record.
;
; The decoder stores with absolute STA instructions whose addresses are
; patched to the caller's array (regs+r) whenever the array changes, so that
; code lives in the DATA segment (RAM; cc65's startup copies it there on ROM
; targets). The first call with a new array pays for the 16 patches. Worst
; case, every register set: 16 steps of 19 cycles and no branch taken in the
; chain, so where the linker puts it does not change that case.
;
; Cycles per call, as an assembly caller pays them (arguments, JSR, routine,
; RTS), measured in sim65 (tests/players/6502/placements.sh) on a song whose
; frames nearly all set every register, through its loop wrap:
;   first call after open (with the 16 patches): at most 657, worst over
;     every song start within a page (256) with every array start (256);
;   every later call: at most 450, worst over the 256 song starts; the
;     array's start changes none of them.
; Where the song lies matters: a (pos),y read that crosses a page costs a
; cycle more, and so does stepping pos into the next page.

        .export         _vornal_play_open, _vornal_play_next
        .export         vornal_play_regs, vornal_play_frame

        .segment        "ZEROPAGE"
pos:    .res    2               ; record to decode next: (pos),y reads it
mlo:    .res    1               ; change mask of the frame being decoded
mhi:    .res    1
base    = mlo                   ; open: the song's start

        .segment        "BSS"
cnt:    .res    2               ; 0 - frames left before the wrap
lpos:   .res    2               ; record replay goes on at after the last frame
lcnt:   .res    2               ; 0 - frames from there to the end

; ---------------------------------------------------------------------------
; vornal_play_open: A/X = packed song. Walks the prefix (34-byte header,
; digidrums, three strings) to frame 0, then works out where replay wraps to
; and after how many frames. Not timed: once per song.
; While walking: base (= mlo/mhi) = song start for the header fields,
; lcnt = digidrums left, cnt = block length + 4.
        .segment        "CODE"
_vornal_play_open:
        sta     pos
        stx     pos+1
        sta     base
        stx     base+1
        ldy     #21             ; digidrum count, big-endian at 20
        lda     (pos),y
        sta     lcnt
        dey
        lda     (pos),y
        sta     lcnt+1
        lda     pos             ; skip the header
        clc
        adc     #34
        sta     pos
        bcc     drums
        inc     pos+1
        ; Digidrums: 4-byte big-endian length L, then L bytes. Songs under
        ; 64 KiB have L < 65536, so only its two low bytes count.
drums:  lda     lcnt
        ora     lcnt+1
        beq     strings
        lda     lcnt            ; one drum less
        bne     :+
        dec     lcnt+1
:       dec     lcnt
        ldy     #3              ; cnt = L + 4
        lda     (pos),y
        clc
        adc     #4
        sta     cnt
        dey
        lda     (pos),y
        adc     #0
        sta     cnt+1
        lda     pos             ; pos += L + 4
        clc
        adc     cnt
        sta     pos
        lda     pos+1
        adc     cnt+1
        sta     pos+1
        jmp     drums

strings:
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

        ; pos = frame 0's record. Header fields through base.
        ldy     #15             ; cnt = 0 - frame count (big-endian at 14)
        sec
        lda     #0
        sbc     (base),y
        sta     cnt
        dey
        lda     #0
        sbc     (base),y
        sta     cnt+1
        ldy     #31             ; lcnt = loop frame (at 30) - frame count;
        clc                     ; carry out set when the loop frame is not
        lda     (base),y        ; below the frame count (count >= 1)
        adc     cnt
        sta     lcnt
        dey
        lda     (base),y
        adc     cnt+1
        sta     lcnt+1
        bcs     @none
        ldy     #29             ; lpos = pos + loop offset (big-endian at 28)
        lda     (base),y
        clc
        adc     pos
        tax
        dey
        lda     (base),y
        adc     pos+1
        stx     lpos
        sta     lpos+1
        rts
@none:  lda     cnt             ; no loop frame: frame 0, whole song again
        sta     lcnt
        lda     cnt+1
        sta     lcnt+1
        lda     pos
        sta     lpos
        lda     pos+1
        sta     lpos+1
        rts

; ---------------------------------------------------------------------------
; vornal_play_regs: A/X = regs array. Points the 16 stores at regs+r.
; ~230 cycles, only when the array changes.
vornal_play_regs:
        sta     st0+1
        stx     st0+2
        .repeat 15, I
        clc
        adc     #1
        bcc     :+
        inx
:       sta     .ident(.sprintf("st%d", I+1))+1
        stx     .ident(.sprintf("st%d", I+1))+2
        .endrepeat
        rts

; ---------------------------------------------------------------------------
; _vornal_play_next: A/X = regs array, out A/X = mask, clobbers Y.
; Same array as last time (the usual case): 12 cycles, then the frame.
        .segment        "DATA"
_vornal_play_next:
        cmp     st0+1
        bne     @new
        cpx     st0+2
        beq     vornal_play_frame
@new:   jsr     vornal_play_regs

; vornal_play_frame: out A/X = mask, clobbers Y.
vornal_play_frame:
        ldy     #1
        lda     (pos),y         ; mask bits 8-15
        sta     mhi
        dey
        lda     (pos),y         ; mask bits 0-7
        sta     mlo
        ldy     #2              ; Y = next value byte
        cmp     #0
        beq     hi              ; nothing in 0-7 (a common case)

        ; One step per register: shift its bit out of A; when set, the rest
        ; of the mask waits in X while the value is copied. Set: 19 cycles
        ; (+1 when (pos),y crosses a page), clear: 5.
        .repeat 8, R
        lsr     a
        bcc     :+
        tax
        lda     (pos),y
        iny
        .ident(.sprintf("st%d", R)):
        sta     a:R             ; patched: regs+R
        txa
:
        .endrepeat

hi:     lda     mhi
        beq     done
        .repeat 8, R
        lsr     a
        bcc     :+
        tax
        lda     (pos),y
        iny
        .ident(.sprintf("st%d", R+8)):
        sta     a:R+8           ; patched: regs+R+8
        txa
:
        .endrepeat

done:   tya                     ; pos += record length (Y)
        clc
        adc     pos
        sta     pos
        bcc     :+
        inc     pos+1
:       inc     cnt             ; last frame done?
        bne     ret
        inc     cnt+1
        bne     ret
        lda     lpos            ; wrap: loop record (or frame 0) again
        sta     pos
        lda     lpos+1
        sta     pos+1
        lda     lcnt
        sta     cnt
        lda     lcnt+1
        sta     cnt+1
ret:    lda     mlo
        ldx     mhi
        rts
