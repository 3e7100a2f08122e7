| bench.s - Atari ST program that times the replay routines, for cycles.sh.
|
| Plays STEPS frames of song.pk (.incbin; placed at an odd address when
| ODD=1) three ways per step, each call a plain C call (arguments pushed,
| jsr, stack restored), between labels where cycles.sh puts breakpoints:
|   t_next..t_next_end   vornal_play_next
|   t_chip..t_chip_end   vornal_chip_write (ST), with that frame
|   t_c..t_c_end         vornal_replay_next, the C decoder
| With FRAME=1 (linked with vornal_play_st.s) the first two are one call of
| the fused routine instead, through its register entry:
|   t_frame..t_frame_end vp_frame (decode and chip writes)
| and after it a lone select of register 15 marks the end of the step's
| chip writes in Hatari's trace.
| Interrupts are off throughout, so nothing else runs in between. Every step
| the two decoders' masks and registers are compared (bench_check.c); the
| program ends with Pterm(0) when all agreed, Pterm(1) otherwise.

        .globl  start, t_c, t_c_end
        .if     FRAME
        .globl  t_frame, t_frame_end
        .else
        .globl  t_next, t_next_end, t_chip, t_chip_end
        .endif

        .text
start:
        lea     stack_top,%sp           | own stack: Hatari's TOS-less start
                                        | puts it at 96 KiB, inside big songs
        clr.l   -(%sp)                  | Super(0)
        move.w  #0x20,-(%sp)
        trap    #1
        addq.l  #6,%sp
        move.w  #0x2700,%sr

        pea     song
        jsr     vornal_play_open
        addq.l  #4,%sp
        pea     SONG_SIZE
        pea     song
        pea     cstate
        jsr     vornal_replay_open
        lea     12(%sp),%sp

        move.w  #STEPS-1,%d7
        moveq   #0,%d5                  | steps that disagreed
step:
        .if     FRAME
t_frame:
        lea     aregs,%a0               | register entry, as from a VBL handler
        jsr     vp_frame
t_frame_end:
        move.l  %d0,%d6                 | the mask, for the check
        move.b  #15,0xffff8800.w        | select only: marks the step's end
        .else                           | in the chip trace
t_next: pea     aregs
        jsr     vornal_play_next
        addq.l  #4,%sp
t_next_end:
        move.l  %d0,%d6                 | the mask, for the chip and the check
t_chip: move.l  %d6,-(%sp)
        pea     aregs
        jsr     vornal_chip_write
        addq.l  #8,%sp
t_chip_end:
        nop                             | keeps the two labels apart
        .endif
t_c:    pea     cregs
        pea     cstate
        jsr     vornal_replay_next
        addq.l  #8,%sp
t_c_end:
        pea     cstate
        pea     cregs
        pea     aregs
        move.l  %d6,-(%sp)
        jsr     bench_check             | 0 when both agree
        lea     16(%sp),%sp
        add.l   %d0,%d5
        dbra    %d7,step

        tst.l   %d5                     | (interrupts stay off: no handlers)
        sne     %d5
        neg.b   %d5                     | 0 or 1
        ext.w   %d5
        move.w  %d5,-(%sp)              | Pterm(0 or 1)
        move.w  #0x4c,-(%sp)
        trap    #1

        .data
        .space  0x20000                 | Hatari's TOS-less start-up writes
                                        | around 96 and 128 KiB (its stacks):
                                        | keep the song above them
        .if     ODD
        .byte   0
        .endif
song:   .incbin "song.pk"
        .equ    SONG_SIZE, . - song

        .bss
        .even
cstate: .space  64                      | vornal_replay, 34 bytes on the 68000
aregs:  .space  16
cregs:  .space  16
        .space  1024
stack_top:
