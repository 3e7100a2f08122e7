| bench_compact.s - Atari ST program that times the compact-song routines,
| for cycles.sh.
|
| Plays STEPS frames of song.vc (.incbin; placed at an odd address when
| ODD=1), each step between labels where cycles.sh puts breakpoints:
|   t_next..t_next_end   vornal_cplay_next, a plain C call (FRAME=0)
|   t_frame..t_frame_end jsr vc_frame, as from a VBL handler (FRAME=1); a
|                        lone select of register 15 after it marks the end
|                        of the step's chip writes in Hatari's trace
|   t_c..t_c_end         vornal_compact_next, the C decoder (CDEC=1)
| With FRAME=0 and CDEC=1 every step's mask and registers are compared with
| the C decoder's (bench_ccheck.c). Interrupts are off throughout, so
| nothing else runs in between. The program ends with Pterm(0) when all
| agreed, Pterm(1) otherwise.

        .globl  start
        .if     CDEC
        .globl  t_c, t_c_end
        .endif
        .if     FRAME
        .globl  t_frame, t_frame_end
        .else
        .globl  t_next, t_next_end
        .endif

        .text
start:
        lea     stack_top,%sp           | own stack, above the song
        clr.l   -(%sp)                  | Super(0)
        move.w  #0x20,-(%sp)
        trap    #1
        addq.l  #6,%sp
        move.w  #0x2700,%sr

        pea     song
        jsr     vornal_cplay_open
        addq.l  #4,%sp
        moveq   #0,%d5                  | steps that disagreed
        .if     CDEC
        pea     SONG_SIZE
        pea     song
        pea     cstate
        jsr     vornal_compact_open
        lea     12(%sp),%sp
        move.l  %d0,%d5                 | 0 when the C decoder takes it
        .endif

        move.l  #STEPS,%d7              | steps to go (more than 65535 in
step:                                   | a long song)
        .if     FRAME
t_frame:
        jsr     vc_frame
t_frame_end:
        move.b  #15,0xffff8800.w        | select only: marks the step's end
        .else
t_next: pea     aregs
        jsr     vornal_cplay_next
        addq.l  #4,%sp
t_next_end:
        move.l  %d0,%d6                 | the mask, for the check
        .endif
        .if     CDEC
t_c:    pea     cregs
        pea     cstate
        jsr     vornal_compact_next
        addq.l  #8,%sp
t_c_end:
        .endif
        .if     CDEC && FRAME == 0
        pea     cstate
        pea     cregs
        pea     aregs
        move.l  %d6,-(%sp)
        jsr     bench_ccheck            | 0 when both agree
        lea     16(%sp),%sp
        add.l   %d0,%d5
        .endif
        subq.l  #1,%d7
        bne.w   step

        tst.l   %d5
        sne     %d5
        neg.b   %d5                     | 0 or 1
        ext.w   %d5
        move.w  %d5,-(%sp)              | Pterm(0 or 1)
        move.w  #0x4c,-(%sp)
        trap    #1

        .data
        .space  0x20000                 | above Hatari's TOS-less stacks
        .if     ODD
        .byte   0
        .endif
song:   .incbin "song.vc"
        .equ    SONG_SIZE, . - song

        .bss
        .even
cstate: .space  64                      | vornal_compact, 42 bytes on the 68000
aregs:  .space  16
cregs:  .space  16
        .space  1024
stack_top:
