#!/usr/bin/env python3
"""Checks the chip writes of bench.s (FRAME=1) in Hatari's psg_write trace.

Usage: check_chip.py TRACE FRAMES_LISTING STEPS FIRST END

TRACE: Hatari's --trace psg_write output. FRAMES_LISTING: `vornal-frames SONG
0 STEPS`. FIRST/END (hex): the address range of vp_frame and its bodies in
the running program. Each step's data writes come from that range and end at
the bench's lone select of register 15 (from outside it). They must be the
frame's chip output: registers 0-13 whose mask bit is set, lowest first; 13
not when it holds 0xFF; 7 with bits 6 and 7 set. Exits 1 on any difference."""
import re
import sys

SELECT = re.compile(r"ym write ff8800=0x([0-9a-f]+) .*pc=([0-9a-f]+)")
DATA = re.compile(r"ym write data reg=0x([0-9a-f]+) val=0x([0-9a-f]+) .*pc=([0-9a-f]+)")


def expected(listing):
    frames = []
    for line in open(listing):
        parts = line.split()
        if len(parts) < 18 or not parts[0].isdigit():
            continue
        mask = int(parts[1], 16)
        values = [int(v, 16) for v in parts[2:18]]
        frames.append([(r, values[r] | (0xC0 if r == 7 else 0)) for r in range(14)
                       if mask >> r & 1 and not (r == 13 and values[r] == 0xFF)])
    return frames


def main():
    trace, listing, steps, first, end = sys.argv[1:6]
    steps, first, end = int(steps), int(first, 16), int(end, 16)
    want = expected(listing)
    if len(want) != steps:
        sys.exit("the listing has %d frames, not %d" % (len(want), steps))
    got, current, stray = [], [], 0
    for line in open(trace):
        m = DATA.search(line)
        if m:
            reg, value, pc = (int(x, 16) for x in m.groups())
            if first <= pc < end:
                current.append((reg, value))
            else:
                stray += 1
            continue
        m = SELECT.search(line)
        if m and not first <= int(m.group(2), 16) < end:
            if int(m.group(1), 16) != 15:
                stray += 1
            got.append(current)
            current = []
    bad = 0
    if stray or current:
        print("%d writes outside the routine, %d after the last step" % (stray, len(current)))
        bad += 1
    if len(got) != steps:
        print("%d steps in the trace, %d expected" % (len(got), steps))
        bad += 1
    for step, (w, g) in enumerate(zip(want, got)):
        if w != g:
            bad += 1
            if bad <= 5:
                print("step %d: expected %s\n%*s got      %s" % (step, w, len("step %d:" % step), "", g))
    if bad:
        sys.exit("chip writes: %d differences" % bad)
    return sum(len(g) for g in got)


if __name__ == "__main__":
    print("%d chip writes as the frames ask" % main())
