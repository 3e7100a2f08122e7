#!/usr/bin/env python3
"""Turns Hatari breakpoint logs of bench.s into cycles per call.

Usage: cycles_table.py SYMFILE BASE LOG NAME [LOG NAME...]

Each LOG is Hatari's output with a breakpoint on every t_* label of bench.s
that evaluates `pc` and `CycleCounter`. BASE (hex) is where the program's
text was loaded. Prints one table row per song: min / mean / worst cycles of
vornal_play_next, of vornal_play_next + vornal_chip_write, and of the C
decoder's vornal_replay_next; every figure is one C call (argument pushes,
jsr, the routine, stack restore)."""
import re
import sys

LABELS = ["t_next", "t_next_end", "t_chip", "t_chip_end", "t_c", "t_c_end"]


def figures(values):
    return "%5d %7.1f %5d" % (min(values), sum(values) / len(values), max(values))


def main():
    symfile, base = sys.argv[1], int(sys.argv[2], 16)
    address = {}
    for line in open(symfile):
        value, name = line.split()
        address[int(value, 16) + base] = name
    print("%-28s %6s | %-19s | %-19s | %-19s" % ("song", "frames", "play_next", "play_next+chip_write",
                                                  "C replay_next"))
    print("%-28s %6s | %-19s | %-19s | %-19s" % ("", "", "min   mean  worst", "min   mean  worst",
                                                  "min   mean  worst"))
    every = {"next": [], "both": [], "c": []}
    logs = sys.argv[3:]
    for log, name in zip(logs[0::2], logs[1::2]):
        numbers = [int(n) for n in re.findall(r"#(\d+) \(dec\)", open(log).read())]
        hits = [(address.get(pc), cycles) for pc, cycles in zip(numbers[0::2], numbers[1::2])]
        steps = []
        for i in range(0, len(hits) - len(LABELS) + 1, len(LABELS)):
            group = hits[i:i + len(LABELS)]
            if [g[0] for g in group] != LABELS:
                sys.exit("%s: breakpoints out of order at hit %d: %s" % (log, i, group))
            t = [g[1] for g in group]
            steps.append((t[1] - t[0], t[3] - t[2], t[5] - t[4]))
        if not steps or len(hits) % len(LABELS):
            sys.exit("%s: %d breakpoint hits, not whole steps" % (log, len(hits)))
        nxt = [s[0] for s in steps]
        both = [s[0] + s[1] for s in steps]
        c = [s[2] for s in steps]
        every["next"] += nxt
        every["both"] += both
        every["c"] += c
        print("%-28s %6d | %s | %s | %s" % (name, len(steps), figures(nxt), figures(both), figures(c)))
    print("%-28s %6d | %s | %s | %s" % ("all of the above", len(every["next"]), figures(every["next"]),
                                        figures(every["both"]), figures(every["c"])))


if __name__ == "__main__":
    main()
