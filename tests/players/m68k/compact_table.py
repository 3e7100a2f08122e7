#!/usr/bin/env python3
"""Turns Hatari breakpoint logs of bench_compact.s into cycles per call.

Usage: compact_table.py AIM [GROUP NAME NEXT_PRG FRAME_PRG]...

NEXT_PRG and FRAME_PRG are bench_compact.s programs built with FRAME=0 and
FRAME=1 (the same program twice: vc_frame only); their .log files hold Hatari's output, with a breakpoint on every
t_* label that tracks `CycleCounter` (Hatari prints it, in hex, at each
hit, in the program's order of the labels), and their .sym files the
symbols. Prints min /
mean / worst cycles per song of vornal_cplay_next (C call: argument push,
jsr, the routine, stack restore), of vc_frame (jsr, the routine and its
chip writes) and, where the program ran it (CDEC=1), of the C decoder's
vornal_compact_next (C call); then a row for each GROUP and for all songs,
and last the worst of vc_frame per group and its number of calls over AIM
cycles as "worst vc_frame GROUP N OVER"."""
import re
import sys

NEXT = ["t_next", "t_next_end"]
FRAME = ["t_frame", "t_frame_end"]
C = ["t_c", "t_c_end"]


def spans(log, labels):
    """Cycles between label pairs, one tuple per step."""
    hits = [int(n, 16) for n in re.findall(r"^  \$([0-9a-f]+)$", open(log).read(), re.M)]
    if not hits or len(hits) % len(labels):
        sys.exit("%s: %d breakpoint hits, not whole steps" % (log, len(hits)))
    steps = []
    for i in range(0, len(hits), len(labels)):
        group = hits[i:i + len(labels)]
        steps.append(tuple(group[k + 1] - group[k] for k in range(0, len(labels), 2)))
    return steps


def steps_of(prg, labels):
    if any(line.split()[1] == "t_c" for line in open(prg + ".sym")):
        labels = labels + C
    return spans(prg + ".log", labels)


def figures(values):
    if not values:
        return "%5s %7s %5s" % ("-", "-", "-")
    return "%5d %7.1f %5d" % (min(values), sum(values) / len(values), max(values))


def row(name, columns):
    print("%-34s %6d | %s" % (name, len(columns[1]), " | ".join(figures(c) for c in columns)))


def main():
    aim, args = int(sys.argv[1]), sys.argv[2:]
    print("%-34s %6s | %-19s | %-19s | %-19s" % ("song", "calls", "vornal_cplay_next",
                                                 "vc_frame (jsr)", "C compact_next"))
    print("%-34s %6s | %s" % ("", "", " | ".join(["min   mean  worst  "] * 3)))
    groups, every = {}, [[], [], []]
    for group, name, next_prg, frame_prg in zip(args[0::4], args[1::4], args[2::4], args[3::4]):
        frames = steps_of(frame_prg, FRAME)
        nexts = steps_of(next_prg, NEXT) if next_prg != frame_prg else [()] * len(frames)
        if len(nexts) != len(frames):
            sys.exit("%s: %d steps with vornal_cplay_next, %d with vc_frame" % (name, len(nexts),
                                                                              len(frames)))
        columns = [[s[0] for s in nexts if s], [f[0] for f in frames],
                   [s[1] for s in nexts if len(s) > 1]]
        row(name, columns)
        totals = groups.setdefault(group, [[], [], []])
        for i in range(3):
            totals[i] += columns[i]
            every[i] += columns[i]
    for group, totals in groups.items():
        row("all " + group, totals)
    row("all songs", every)
    for group, totals in groups.items():
        print("worst vc_frame %s %d %d" % (group, max(totals[1]),
                                          sum(1 for c in totals[1] if c > aim)))


if __name__ == "__main__":
    main()
