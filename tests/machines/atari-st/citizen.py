#!/usr/bin/env python3
"""Checks that the player program lived with the system it ran under.

Usage: citizen.py LOG PLAY FRAMES HATARI_STATUS

LOG: Hatari's output of a run with tos_stub.s (--trace psg_write
--trace-file stderr), the machine's state printed by the debugger before
the program's first instruction (from setup*.ini) and at its Pterm (from
state.ini): `e VBL`, `r`, `m $0-$400`, `m $ff820a-$ff820b`, `m $c10-$c18`,
`m $462-$466`; a breakpoint on the decoder call PLAY (hex) printing its pc.
FRAMES: what the program would play without a key. A key was pressed on
the emulated keyboard during the run.

Checks: the program ended (Hatari's exit status 0, the Pterm state
printed) before its last frame; the stub's VBL routine, installed before
the program, was called on every VBL from start to end (its count and
$462 both equal the VBLs between the two states); the exception vectors
and system area ($0-$3FF), the sync mode, the status register's trace,
supervisor and interrupt mask bits and the supervisor stack pointer are
as before; the last chip writes silence it. Last line: "row: ...", a
table row of the figures."""
import re
import sys


def sections(log):
    """The two state dumps: {command: [lines]} each."""
    dumps = []
    current = None
    command = None
    for line in open(log, errors="replace"):
        line = line.rstrip("\n")
        if line.startswith("Reading debugger commands from '"):
            name = line.split("'")[1]
            current = {} if name.startswith("setup") or name == "state.ini" else None
            if current is not None:
                dumps.append(current)
            continue
        if current is None:
            continue
        if line.startswith("> "):
            command = line[2:]
            current[command] = []
        elif command is not None and not line.startswith("ym "):
            current[command].append(line)
    return dumps


def number(lines):
    return int(re.search(r"#(-?\d+) \(dec\)", lines[0]).group(1))


def hexbytes(lines):
    out = []
    for line in lines:
        m = re.match(r"^[0-9A-F]{8}: ((?:[0-9a-f]{2} )+)", line)
        if m:
            out += m.group(1).split()
    return out


def regs(lines):
    text = " ".join(lines)
    sr = re.search(r"T=(\d+) S=(\d) M=(\d) .* IMASK=(\d)", text).groups()
    isp = re.search(r"ISP\s+([0-9A-F]+)", text).group(1)
    return sr, isp


def main():
    log, play, frames, status = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    calls = sum(1 for line in open(log, errors="replace") if "$%s (hex)" % play in line)
    writes = re.findall(r"ym write data reg=0x([0-9a-f]+) val=0x([0-9a-f]+)",
                        open(log, errors="replace").read())
    dumps = sections(log)
    bad = []
    if status != 0 or len(dumps) != 2:
        sys.exit("the program did not end through Pterm (Hatari exit %d, %d states printed)"
                 % (status, len(dumps)))
    before, after = dumps
    if not 0 < calls < frames:
        bad.append("%d decoder calls: the key did not end the song early" % calls)
    vbls = number(after["e VBL"]) - number(before["e VBL"])
    count = int("".join(hexbytes(after["m $c10-$c18"])[:4]), 16)
    clock = int("".join(hexbytes(after["m $462-$466"])[:4]), 16)
    if count != vbls or clock != vbls:
        bad.append("%d VBLs, but the VBL routine ran %d times and $462 is %d" % (vbls, count, clock))
    low_before, low_after = hexbytes(before["m $0-$400"]), hexbytes(after["m $0-$400"])
    if len(low_before) != 0x400 or low_before != low_after:
        changed = [i for i, (a, b) in enumerate(zip(low_before, low_after)) if a != b]
        bad.append("vectors and system area changed at %s" % ", ".join("$%x" % i for i in changed[:8]))
    # Bits 0-1 are the sync mode; the others read as 1 through the
    # shifter but as written straight after the debugger's write.
    sync_before = int(hexbytes(before["m $ff820a-$ff820b"])[0], 16) & 3
    sync_after = int(hexbytes(after["m $ff820a-$ff820b"])[0], 16) & 3
    if sync_before != sync_after:
        bad.append("sync mode %d, was %d" % (sync_after, sync_before))
    if regs(before["r"]) != regs(after["r"]):
        bad.append("status register (T, S, M, mask) and ISP %s, were %s"
                   % (regs(after["r"]), regs(before["r"])))
    tail = [(int(r, 16), int(v, 16)) for r, v in writes[-4:]]
    if tail != [(8, 0), (9, 0), (10, 0), (7, 0xFF)]:
        bad.append("the last chip writes are %s, not the silencing ones" % tail)
    for b in bad:
        print(b)
    if bad:
        sys.exit("%d problems" % len(bad))
    print("a key ended the program after %d of %d frames; the VBL routine in place before it "
          "ran on all %d VBLs; vectors, sync mode (%s), status register (T=%s S=%s M=%s mask %s) "
          "and ISP as before; the chip silenced" % ((calls, frames, vbls, "%d" % sync_before) + regs(before["r"])[0]))
    print("row: key press and VBL routine, 50 Hz ST | — | %d frames, then the key | — | — "
          "(VBL routine: %d calls in %d VBLs)" % (calls, count, vbls))


if __name__ == "__main__":
    main()
