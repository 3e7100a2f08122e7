#!/usr/bin/env python3
"""Compares the chip writes of a Hatari run with what the song asks for.

Usage: check_writes.py TRACE FRAMES_LISTING COUNT CHIP_FIRST CHIP_END

TRACE: Hatari's --trace psg_write,video_vbl output. FRAMES_LISTING: the
output of `vornal-frames SONG 0 COUNT`. CHIP_FIRST/CHIP_END: the address
range of the chip output routine in the running program (hex); writes from
there are the song's, writes from elsewhere the program's own.

The expected writes of a frame follow the chip output rule: registers 0-13
whose mask bit is set, register 13 not when it holds 0xFF, register 7 with
bits 6 and 7 set; in the order the ST's vp_frame writes them, lowest
register first. The writes are grouped by the VBL they follow; frame 0 (a full key
frame, never empty) is the first group with writes, and from there every VBL
is one frame, empty frames included. After COUNT frames the only writes must
be the program's silencing ones."""
import re
import sys

WRITE = re.compile(r"ym write data reg=0x([0-9a-f]+) val=0x([0-9a-f]+) .*pc=([0-9a-f]+)")


def expected_frames(listing, count):
    frames = []
    for line in open(listing):
        parts = line.split()
        if len(parts) < 18 or not parts[0].isdigit():
            continue
        mask = int(parts[1], 16)
        values = [int(v, 16) for v in parts[2:18]]
        writes = []
        for reg in range(14):
            if not mask >> reg & 1:
                continue
            value = values[reg]
            if reg == 13 and value == 0xFF:
                continue
            if reg == 7:
                value |= 0xC0
            writes.append((reg, value))
        frames.append(writes)
    if len(frames) != count:
        sys.exit("the listing has %d frames, not %d" % (len(frames), count))
    return frames


def main():
    trace, listing, count, first, end = sys.argv[1:6]
    count, first, end = int(count), int(first, 16), int(end, 16)
    want = expected_frames(listing, count)

    groups = [[]]     # writes after each VBL line; groups[0]: before the first
    others = []       # writes from outside the chip routine: (group, reg, value)
    for line in open(trace):
        if line.startswith("VBL "):
            groups.append([])
            continue
        m = WRITE.search(line)
        if not m:
            continue
        reg, value, pc = (int(x, 16) for x in m.groups())
        if first <= pc < end:
            groups[-1].append((reg, value))
        else:
            others.append((len(groups) - 1, reg, value))

    start = next((i for i, g in enumerate(groups) if g), None)
    if start is None:
        sys.exit("no writes from the chip routine at all")
    got = groups[start:start + count]
    bad = 0
    for frame, (w, g) in enumerate(zip(want, got)):
        if w != g:
            bad += 1
            if bad <= 5:
                print("frame %d (after VBL %d): expected %s" % (frame, start + frame, w))
                print("%*s got      %s" % (len("frame %d (after VBL %d):" % (frame, start + frame)), "", g))
    if len(got) < count:
        print("only %d frames were played, %d expected" % (len(got), count))
        bad += 1
    late = [g for g in groups[start + count:] if g]
    if late:
        print("%d groups of chip writes after the last frame" % len(late))
        bad += 1
    # The program's own writes: silencing, once, after the last frame.
    silence = [(8, 0), (9, 0), (10, 0), (7, 0xFF)]
    if [(r, v) for _, r, v in others] != silence or any(i < start + count - 1 for i, _, _ in others):
        print("the program's own writes are %s, expected %s after the last frame" % (others, silence))
        bad += 1
    if bad:
        sys.exit("%d differences" % bad)
    print("%d frames, %d chip writes, exactly as the song asks; then silenced"
          % (count, sum(len(g) for g in got)))


if __name__ == "__main__":
    main()
