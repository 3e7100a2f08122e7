#!/usr/bin/env python3
"""Compares the sound chip writes an emulated machine made with the frames
vornal-frames decodes from the same packed song.

The log, one event a line:
  I ...     an interrupt (counted only)
  P N T     a frame call starts in interrupt (or video frame) N at time T;
            every frame call must start in the interrupt after the last
  E T       the frame call ends at time T
  W R V     value V written to chip register R
  B         the frame call maps a page of the song in (a banked container)
Writes before the first frame call are the machine's own start-up and are
ignored; later writes outside frame calls may only touch registers 14 and 15
(the chip's I/O ports, which the machine's firmware polls).

Frame k of the run must write exactly the registers 0-13 set in the mask of
frame k of the song, register 13 not when it holds 0xFF, register 7 with the
machine's I/O port bits, each once, with the decoded values.

usage: chipwrites.py [--due STEP/SECOND] [--pages N] MACHINE LOG FRAMES_TOOL PACKED COUNT [CLOCK]
MACHINE is msx, zx or st; COUNT the frames to check; CLOCK, when given,
turns times into cycles (cycles = time x CLOCK) and prints their statistics.
--due: a player that adds STEP to an accumulator every interrupt and makes
one frame call each time it has SECOND to spend (the first in the first
interrupt) makes call k in interrupt i0 + max(0, ceil(k SECOND / STEP) - 1),
i0 the first call's; without it, every call must come one interrupt after
the one before.
--pages: at least N frame calls map a page in, among them the call of the
first frame after the song wrapped (the loop frame's page mapped back in),
which must lie within the COUNT frames; with CLOCK, the cycles of the calls
that map a page are printed apart.
Exits 1 on any difference."""
import subprocess
import sys

PORT_BITS = {
    "msx": lambda v: (v & 0x3F) | 0x80,  # port A input, port B output
    "zx": lambda v: v,
    "st": lambda v: v | 0xC0,            # both ports output
}


def expected_frames(tool, packed, count):
    out = subprocess.run([tool, packed, "0", str(count)], check=True,
                         capture_output=True, text=True).stdout
    frames = []
    for line in out.splitlines():
        f = line.split()
        number, mask, regs = int(f[0]), int(f[1], 16), [int(x, 16) for x in f[2:18]]
        frames.append((number, mask, regs, "wrap" in f[18:]))
    if len(frames) != count:
        sys.exit(f"vornal-frames printed {len(frames)} frames, not {count}")
    return frames


def expected_writes(machine, mask, regs):
    writes = []
    for reg in range(14):
        if not mask >> reg & 1:
            continue
        value = regs[reg]
        if reg == 13 and value == 0xFF:
            continue
        if reg == 7:
            value = PORT_BITS[machine](value)
        writes.append((reg, value))
    return writes


def read_log(path):
    calls = []        # per frame call: [interrupt, t_start, t_end, writes]
    stray = []        # writes outside frame calls, after the first one
    interrupts = 0
    inside = False
    with open(path) as log:
        for line in log:
            f = line.split()
            if not f:
                continue
            if f[0] == "I":
                interrupts += 1
            elif f[0] == "P":
                if inside:
                    sys.exit("log: frame call started inside another")
                calls.append([int(f[1]), float(f[2]), None, [], False])
                inside = True
            elif f[0] == "B":
                if not inside:
                    sys.exit("log: a page mapped in outside a frame call")
                calls[-1][4] = True
            elif f[0] == "E":
                if not inside:
                    sys.exit("log: frame call ended without a start")
                calls[-1][2] = float(f[1])
                inside = False
            elif f[0] == "W":
                write = (int(f[1]), int(f[2]))
                if inside:
                    calls[-1][3].append(write)
                elif calls:
                    stray.append((len(calls), write))
    return calls, stray, interrupts


def main():
    args = sys.argv[1:]
    due = None
    pages = None
    while len(args) > 1 and args[0] in ("--due", "--pages"):
        if args[0] == "--due":
            step, second = args[1].split("/")
            due = (int(step), int(second))
        else:
            pages = int(args[1])
        args = args[2:]
    if len(args) not in (5, 6):
        sys.exit(__doc__)
    machine, log, tool, packed, count = args[:5]
    count = int(count)
    clock = float(args[5]) if len(args) == 6 else None
    frames = expected_frames(tool, packed, count)
    calls, stray, interrupts = read_log(log)
    errors = []
    if len(calls) < count:
        errors.append(f"the machine played {len(calls)} frames, {count} expected")
    for k, (frame, mask, regs, _) in enumerate(frames[:len(calls)]):
        want = sorted(expected_writes(machine, mask, regs))
        got = sorted(calls[k][3])
        if got != want:
            errors.append(f"played frame {k} (song frame {frame}, mask {mask:04X}): "
                          f"wrote {got}, expected {want}")
    for k in range(1, min(count, len(calls))):
        if due is not None:
            step, second = due
            want = calls[0][0] + max(0, (k * second + step - 1) // step - 1)
            if calls[k][0] != want:
                errors.append(f"played frame {k} in interrupt {calls[k][0]}, "
                              f"due in {want}")
        elif calls[k][0] != calls[k - 1][0] + 1:
            errors.append(f"played frame {k} in interrupt {calls[k][0]}, "
                          f"the one before in {calls[k - 1][0]}")
    for k, (reg, value) in stray:
        if reg < 14:
            errors.append(f"register {reg} written outside a frame call, after frame {k - 1}")
    mapped = [k for k, c in enumerate(calls[:count]) if c[4]]
    wraps = [k for k, f in enumerate(frames[:len(calls)]) if f[3]]
    if pages is not None:
        if len(mapped) < pages:
            errors.append(f"{len(mapped)} frame calls mapped a page in, at least {pages} expected")
        if not wraps:
            errors.append("the song did not wrap within the frames checked")
        elif wraps[0] not in mapped:
            errors.append(f"frame {wraps[0]}, the first after the wrap, mapped no page in")
    for e in errors[:20]:
        print("MISMATCH:", e)
    if len(errors) > 20:
        print(f"... {len(errors) - 20} more")
    writes = sum(len(c[3]) for c in calls[:count])
    empty = sum(1 for _, mask, _, _ in frames if mask == 0)
    print(f"{machine}: {min(len(calls), count)} frames checked, {writes} chip writes, "
          f"{empty} frames with an empty mask, {len(stray)} writes to the I/O ports "
          f"outside frame calls")
    if clock is not None:
        cycles = [round((c[2] - c[1]) * clock) for c in calls[:count] if c[2] is not None]
        if cycles:
            print(f"{machine}: frame call cycles over {len(cycles)} frames: "
                  f"min {min(cycles)}, mean {sum(cycles) / len(cycles):.1f}, max {max(cycles)}")
        paged = [round((calls[k][2] - calls[k][1]) * clock) for k in mapped
                 if calls[k][2] is not None]
        if paged:
            print(f"{machine}: {len(paged)} frame calls mapped a page in (frames "
                  f"{', '.join(str(k) for k in mapped[:8])}{', ...' if len(mapped) > 8 else ''}"
                  f"; wrap at frame {wraps[0] if wraps else '-'}): cycles min {min(paged)}, "
                  f"max {max(paged)}")
    if errors:
        print(f"{machine}: FAILED, {len(errors)} differences")
        return 1
    print(f"{machine}: all frames match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
