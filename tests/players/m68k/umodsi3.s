| __umodsi3 for the C decoder in the ST programs: libgcc's calls itself with
| a 68020 bsr.l, an illegal instruction on the ST's 68000. Unsigned 32-bit
| remainder, a bit at a time.
|   unsigned long __umodsi3(unsigned long a, unsigned long b);

        .globl  __umodsi3

        .text
__umodsi3:
        movem.l %d2-%d3,-(%sp)
        move.l  12(%sp),%d2             | a, shifted out at the top
        move.l  16(%sp),%d1             | b
        moveq   #0,%d0                  | the remainder so far
        moveq   #31,%d3
1:      add.l   %d2,%d2
        addx.l  %d0,%d0
        bcs.s   2f                      | 33 bits: larger than b
        cmp.l   %d1,%d0
        bcs.s   3f
2:      sub.l   %d1,%d0
3:      dbra    %d3,1b
        movem.l (%sp)+,%d2-%d3
        rts
