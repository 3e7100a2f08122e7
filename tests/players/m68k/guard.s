| guarded_next: calls vornal_play_next (vornal_cplay_next when assembled
| with --defsym COMPACT=1) with marker values in every register gcc expects
| to survive a call (d2-d7, a2-a6), and counts the calls after which one of
| them changed, in guard_failures. Same C signature as vornal_play_next.
|   in: 4(sp) = regs.  out: d0 = vornal_play_next's result.

        .globl  guarded_next, guard_failures

        .bss
        .even
guard_failures: .space 4

        .text
guarded_next:
        movem.l %d2-%d7/%a2-%a6,-(%sp)  | 11 registers, 44 bytes
        move.l  48(%sp),-(%sp)          | regs, for the callee
        move.l  #0x22222222,%d2
        move.l  #0x33333333,%d3
        move.l  #0x44444444,%d4
        move.l  #0x55555555,%d5
        move.l  #0x66666666,%d6
        move.l  #0x77777777,%d7
        move.l  #0x2222a2a2,%a2
        move.l  #0x3333a3a3,%a3
        move.l  #0x4444a4a4,%a4
        move.l  #0x5555a5a5,%a5
        move.l  #0x6666a6a6,%a6
        .ifdef  COMPACT
        jsr     vornal_cplay_next
        .else
        jsr     vornal_play_next
        .endif
        addq.l  #4,%sp
        cmp.l   #0x22222222,%d2
        bne.s   .bad
        cmp.l   #0x33333333,%d3
        bne.s   .bad
        cmp.l   #0x44444444,%d4
        bne.s   .bad
        cmp.l   #0x55555555,%d5
        bne.s   .bad
        cmp.l   #0x66666666,%d6
        bne.s   .bad
        cmp.l   #0x77777777,%d7
        bne.s   .bad
        cmp.l   #0x2222a2a2,%a2
        bne.s   .bad
        cmp.l   #0x3333a3a3,%a3
        bne.s   .bad
        cmp.l   #0x4444a4a4,%a4
        bne.s   .bad
        cmp.l   #0x5555a5a5,%a5
        bne.s   .bad
        cmp.l   #0x6666a6a6,%a6
        beq.s   .ok
.bad:   addq.l  #1,guard_failures
.ok:    movem.l (%sp)+,%d2-%d7/%a2-%a6
        rts
