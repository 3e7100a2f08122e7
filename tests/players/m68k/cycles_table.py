#!/usr/bin/env python3
"""Turns Hatari breakpoint logs of bench.s into cycles per call.

Usage: cycles_table.py SYMFILE FRAME_SYMFILE BASE LOG FRAME_LOG NAME [...]

Each LOG is Hatari's output for bench.s, with a breakpoint on every t_* label
that evaluates `pc` and `CycleCounter`; FRAME_LOG the same for bench.s built
with FRAME=1 (SYMFILE and FRAME_SYMFILE: their symbol files). BASE (hex) is
where the program's text was loaded. Prints one table row per song: min /
mean / worst cycles of vornal_play_next, of vornal_play_next +
vornal_chip_write (C calls: argument pushes, jsr, the routine, stack
restore), of vp_frame (lea of regs + jsr, as from a VBL handler) and of the
C decoder's vornal_replay_next (C call)."""
import re
import sys

LABELS = ["t_next", "t_next_end", "t_chip", "t_chip_end", "t_c", "t_c_end"]
FRAME_LABELS = ["t_frame", "t_frame_end", "t_c", "t_c_end"]


def figures(values):
    return "%5d %7.1f %5d" % (min(values), sum(values) / len(values), max(values))


def spans(log, symfile, base, labels):
    """Cycles between label pairs, one tuple per step."""
    address = {}
    for line in open(symfile):
        value, name = line.split()
        address[int(value, 16) + base] = name
    numbers = [int(n) for n in re.findall(r"#(\d+) \(dec\)", open(log).read())]
    hits = [(address.get(pc), cycles) for pc, cycles in zip(numbers[0::2], numbers[1::2])]
    if not hits or len(hits) % len(labels):
        sys.exit("%s: %d breakpoint hits, not whole steps" % (log, len(hits)))
    steps = []
    for i in range(0, len(hits), len(labels)):
        group = hits[i:i + len(labels)]
        if [g[0] for g in group] != labels:
            sys.exit("%s: breakpoints out of order at hit %d: %s" % (log, i, group))
        steps.append(tuple(group[k + 1][1] - group[k][1] for k in range(0, len(labels), 2)))
    return steps


def main():
    symfile, frame_symfile, base = sys.argv[1], sys.argv[2], int(sys.argv[3], 16)
    columns = ["play_next", "play_next+chip_write", "vp_frame (jsr)", "C replay_next"]
    print("%-28s %6s | %s" % ("song", "frames", " | ".join("%-19s" % c for c in columns)))
    print("%-28s %6s | %s" % ("", "", " | ".join(["min   mean  worst  "] * len(columns))))
    every = [[] for _ in columns]
    args = sys.argv[4:]
    for log, frame_log, name in zip(args[0::3], args[1::3], args[2::3]):
        steps = spans(log, symfile, base, LABELS)
        frame = spans(frame_log, frame_symfile, base, FRAME_LABELS)
        if len(frame) != len(steps):
            sys.exit("%s: %d steps with vp_frame, %d without" % (name, len(frame), len(steps)))
        row = [[s[0] for s in steps], [s[0] + s[1] for s in steps], [f[0] for f in frame],
               [s[2] for s in steps]]
        for all_values, values in zip(every, row):
            all_values += values
        print("%-28s %6d | %s" % (name, len(steps), " | ".join(figures(v) for v in row)))
    print("%-28s %6d | %s" % ("all of the above", len(every[0]), " | ".join(figures(v) for v in every)))


if __name__ == "__main__":
    main()
