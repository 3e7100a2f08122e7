| tos_stub.s - the little of TOS the player test needs, for Hatari without
| TOS: a VBL routine that counts like TOS's ($462) and the BIOS console
| calls the player makes (Bconstat, Bconin on device 2), read from the
| keyboard ACIA. Linked at $C00 (between the system variables and the
| basepage of a TOS-less start); the test loads it there and points the
| vectors at its entries before the program's first instruction:
|   $C00  VBL routine        (vector $70)
|   $C04  BIOS trap #13      (vector $B4)
|   $C10  VBL count, long    (also added to _vbclock at $462)
|   $C14  BIOS calls, long
| Any other BIOS call, or another device, stops the run: illegal.

        .text
        bra.w   vbl
        bra.w   bios
        .space  8
vbls:   .long   0
calls:  .long   0
key:    .word   0                       | scan code waiting + $100, or 0

| VBL: count, as TOS's handler does.  in: nothing.  Touches nothing else.
vbl:    addq.l  #1,0x462.w
        addq.l  #1,vbls
        rte

| BIOS: d0 = result.  Arguments after the exception frame (supervisor
| caller) or on the user stack.
bios:   move.l  %a0,-(%sp)
        lea     10(%sp),%a0             | a0 = function, device
        btst    #5,4(%sp)
        bne.s   1f
        move.l  %usp,%a0
1:      addq.l  #1,calls
        cmp.w   #2,2(%a0)               | device 2, the console, only
        bne.s   .bad
        bsr.s   poll
        cmp.w   #1,(%a0)
        beq.s   .stat
        cmp.w   #2,(%a0)
        bne.s   .bad
.in:    tst.w   key                     | Bconin: wait for a key, take it
        bne.s   2f
        bsr.s   poll
        bra.s   .in
2:      moveq   #0,%d0
        move.b  key+1,%d0
        swap    %d0                     | scan code in bits 16-23, as TOS
        clr.w   key
        bra.s   .out
.stat:  moveq   #0,%d0                  | Bconstat: -1 when a key waits
        tst.w   key
        beq.s   .out
        moveq   #-1,%d0
.out:   move.l  (%sp)+,%a0
        rte
.bad:   illegal

| A byte from the keyboard ACIA, if any: a key press (bit 7 clear) is kept.
poll:   btst    #0,0xfffffc00.w
        beq.s   3f
        moveq   #0,%d0
        move.b  0xfffffc02.w,%d0
        bmi.s   3f
        or.w    #0x100,%d0
        move.w  %d0,key
3:      rts
