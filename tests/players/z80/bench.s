;; Timing loops for cycles.sh. The simulator stops at each bench_* label;
;; the ticks between a call's label and its return label are that call's
;; T-states, CALL and RET included.
        .module bench
        .globl  _vornal_play_open, _vornal_play_next, _vornal_chip_write
        .globl  _vornal_replay_next
        .globl  _bench_play, _bench_c

        .area   _DATA
regs:   .ds     16

        .area   _CODE

;; void bench_play(const uint8_t *song, uint16_t steps)
;; In: HL = song, DE = steps. Decodes and sends `steps` frames.
_bench_play::
        push    de
        call    _vornal_play_open
        pop     bc
play_loop:
        push    bc
        ld      hl, #regs
bench_next::
        call    _vornal_play_next
bench_next_ret::
        ld      hl, #regs
bench_chip::
        call    _vornal_chip_write
bench_chip_ret::
        pop     bc
        dec     bc
        ld      a, b
        or      c
        jr      nz, play_loop
        ret

;; void bench_c(vornal_replay *r, uint16_t steps)
;; In: HL = opened decoder state, DE = steps. The C decoder's frames.
_bench_c::
        ld      b, d
        ld      c, e
c_loop: push    bc
        push    hl
        ld      de, #regs
bench_c_call::
        call    _vornal_replay_next
bench_c_ret::
        pop     hl
        pop     bc
        dec     bc
        ld      a, b
        or      c
        jr      nz, c_loop
        ret
