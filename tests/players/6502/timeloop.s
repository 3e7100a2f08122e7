; Timing loop for cycles.sh: makes K calls of the routine under test, with a
; loop whose cost is the same on every pass (no data-dependent branch), so
; that cycles(K calls) - cycles(K-1 calls) is one call plus a fixed amount.
; The routine under test is chosen when assembling:
;   CALL_ASM  vornal_play_next(regs)          (players/6502/vornal_play.s)
;   CALL_C    vornal_replay_next(&state, regs) (src/replay/replay.c)
;   CALL_CASM vornal_cplay_next(regs)          (players/6502/vornal_cplay.s)
;   (neither) a routine that only returns: the fixed amount, measured
;
; void set_regs(uint8_t *regs) in: A/X = the array every call passes (its
;                               address goes into the LDA/LDX operands below,
;                               so setting it costs the same for any array).
; void run_calls(uint16_t k)    in: A/X = K; clobbers A, X, Y.

        .export         _run_calls, _set_regs

.if .defined(CALL_C)
        .import         _vornal_replay_next, _state, pushax
.elseif .defined(CALL_ASM)
        .import         _vornal_play_next
.elseif .defined(CALL_CASM)
        .import         _vornal_cplay_next
.endif

        .segment        "BSS"
left:   .res    2

        .segment        "CODE"
_set_regs:
        sta     regs_lo+1
        stx     regs_hi+1
        rts

_run_calls:
        sta     left
        stx     left+1
        jmp     test
call:
.if .defined(CALL_C)
        lda     #<_state
        ldx     #>_state
        jsr     pushax
regs_lo:
        lda     #0              ; patched: the array
regs_hi:
        ldx     #0
        jsr     _vornal_replay_next
.elseif .defined(CALL_ASM)
regs_lo:
        lda     #0              ; patched: the array
regs_hi:
        ldx     #0
        jsr     _vornal_play_next
.elseif .defined(CALL_CASM)
regs_lo:
        lda     #0              ; patched: the array
regs_hi:
        ldx     #0
        jsr     _vornal_cplay_next
.else
regs_lo:
        lda     #0              ; 2, patched: the array
regs_hi:
        ldx     #0              ; 2
        jsr     stub            ; 6 + 6 for the RTS: 16 cycles
.endif
test:   lda     left            ; left = 0: done
        ora     left+1
        beq     done
        sec                     ; left -= 1, same cycles for every value
        lda     left
        sbc     #1
        sta     left
        lda     left+1
        sbc     #0
        sta     left+1
        jmp     call
done:   rts

stub:   rts
