#!/usr/bin/env python3
"""Picks the real songs compact_cycles.sh times by default.

Usage: compact_pick.py N LIST

LIST holds lines "GROUP NAME FILE STEPS ODD" (compact_cycles.sh's list of
songs). Prints, in LIST's order, the lines of the N songs whose calls open
a run inside a run (or two runs) most often, and of the N songs whose calls
open a top-level run of several items before a frame of 12 registers or
more most often: the first are where vornal-compact's limit on nested runs
acts, the second take the routines' longest path that its songs take. A
song's calls are walked here as the decoder walks them, for STEPS calls."""
import struct
import sys


def stream_start(song):
    """Offset of the compact header: after the prefix (header, digidrums,
    three strings)."""
    drums = song[20] << 8 | song[21]
    pos = 34
    for _ in range(drums):
        pos += 4 + struct.unpack(">I", song[pos:pos + 4])[0]
    for _ in range(3):
        pos = song.index(0, pos) + 1
    return pos


def counts(path, steps):
    """(calls that open a run inside a run or two runs, calls that open a
    top-level run of several items before a frame of 12 registers or more)."""
    song = open(path, "rb").read()
    header = stream_start(song)
    shift = song[header + 4]
    loop = song[header + 5] | song[header + 6] << 8 | song[header + 7] << 16
    start = header + 8
    page = start
    pos = page + 1 + 2 * song[page]
    runs = []  # [return position, items left]
    nested = big = 0
    for _ in range(steps):
        opened = []
        while True:
            if runs and runs[-1][1] == 0:
                pos = runs.pop()[0]
                continue
            h = song[pos]
            if h <= 0xF0:
                if h == 0xF0:
                    mask = song[pos + 1] | song[pos + 2] << 8
                    pos += 3
                else:
                    mask = song[page + 1 + 2 * h] | song[page + 2 + 2 * h] << 8
                    pos += 1
                pos += bin(mask).count("1")
                if runs:
                    runs[-1][1] -= 1
                break
            if h == 0xFC:
                distance = song[pos + 1] | song[pos + 2] << 8
                if runs:
                    runs[-1][1] -= 1
                runs.append([pos + 4, song[pos + 3]])
                opened.append((len(runs), song[pos + 3]))
                pos -= distance
            elif h == 0xFD:
                page += 1 << shift
                pos = page + 1 + 2 * song[page]
            elif h == 0xFE:
                pos = start + loop
                page = start + (loop >> shift << shift if shift else 0)
            else:
                sys.exit("%s: item $%02X at %d" % (path, h, pos))
        if len(opened) > 1 or any(depth > 1 for depth, _ in opened):
            nested += 1
        elif opened and opened[0][1] > 1 and bin(mask).count("1") >= 12:
            big += 1
    return nested, big


def main():
    n = int(sys.argv[1])
    lines = [line for line in open(sys.argv[2]) if line.strip()]
    scores = [counts(line.split()[2], int(line.split()[3])) for line in lines]
    chosen = set()
    for k in range(2):
        order = sorted(range(len(lines)), key=lambda i: (-scores[i][k], i))
        chosen.update(i for i in order[:n] if scores[i][k] > 0)
    for i in sorted(chosen):
        sys.stdout.write(lines[i])


if __name__ == "__main__":
    main()
