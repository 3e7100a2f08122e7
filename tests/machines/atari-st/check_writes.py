#!/usr/bin/env python3
"""Reads one Hatari run of the player program: chip writes, decoder calls,
VBLs, cycles; checks the writes and reports the calls.

Usage: check_writes.py LOG FRAMES_LISTING COUNT VBL PLAY PLAYED [SPEED]

LOG: Hatari's output with --trace psg_write,video_vbl --trace-file stderr
(the stream the debugger prints on, so that the two keep their order) and
breakpoints on the VBL handler's entry (VBL), on the decoder call
(PLAY) and on its return (PLAYED), each running `e pc` and
`e CycleCounter` (addresses in hex). FRAMES_LISTING: `vornal-frames SONG 0
COUNT` of the packed song the program holds. COUNT: the frames it plays.

Checks:
- the writes between PLAY and PLAYED of call k are those frame k asks for,
  under the chip output rule: registers 0-13 whose mask bit is set,
  register 13 not when it holds 0xFF, register 7 with bits 6 and 7 set; in
  the order vp_frame writes them, lowest register first;
- there are COUNT calls, the program makes no other chip writes than its
  silencing ones after the last call, and VBLs keep coming through the
  handler (its entry is hit once per VBL line).

Prints the cycles of the calls (PLAYED - PLAY: min, mean, worst), the
VBL rate measured from the handler's entries (cycles at 8,021,247 Hz, the
ST's clock in Hatari), and how many calls fell in each VBL. With SPEED =
"SECONDS:WANT:TOLERANCE", also counts the calls that start within SECONDS
emulated seconds of the first, the first included, and fails unless they
are WANT +- TOLERANCE; the last line is then "speed: CALLS VBL_HZ"."""
import re
import sys

CPU_HZ = 8021247
WRITE = re.compile(r"ym write data reg=0x([0-9a-f]+) val=0x([0-9a-f]+)")
VALUE = re.compile(r"^= .*#(-?\d+) \(dec\)")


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


def events(log):
    """Yields ("vbl",), ("write", reg, value), ("hit", pc, cycles)."""
    want = None      # which value the next "= " line is
    pc = None
    for line in open(log, errors="replace"):
        if line.startswith("VBL "):
            yield ("vbl",)
        elif line.startswith("> e pc"):
            want = "pc"
        elif line.startswith("> e CycleCounter"):
            want = "cycles"
        elif line.startswith("= ") and want:
            m = VALUE.match(line)
            value = int(m.group(1))
            if want == "pc":
                pc = value
            else:
                yield ("hit", pc, value & 0xFFFFFFFF)
            want = None
        else:
            m = WRITE.search(line)
            if m:
                yield ("write", int(m.group(1), 16), int(m.group(2), 16))


def main():
    log, listing, count, vbl, play, played = sys.argv[1:7]
    speed = sys.argv[7] if len(sys.argv) > 7 else None
    count = int(count)
    vbl, play, played = (int(a, 16) for a in (vbl, play, played))
    want = expected_frames(listing, count)

    calls = []          # per call: [writes, start cycles, end cycles]
    entries = []        # cycles at each handler entry
    vbl_lines = 0
    calls_in_vbl = []   # calls made in each handler run
    others = []         # (calls so far, reg, value): the program's own writes
    inside = False
    for ev in events(log):
        if ev[0] == "vbl":
            vbl_lines += 1
        elif ev[0] == "hit":
            _, pc, cycles = ev
            if pc == vbl:
                entries.append(cycles)
                calls_in_vbl.append(0)
            elif pc == play:
                calls.append([[], cycles, None])
                inside = True
                if calls_in_vbl:
                    calls_in_vbl[-1] += 1
            elif pc == played:
                calls[-1][2] = cycles
                inside = False
        elif inside:
            calls[-1][0].append(ev[1:])
        else:
            others.append((len(calls), ev[1], ev[2]))

    bad = 0
    for frame, (w, c) in enumerate(zip(want, calls)):
        if w != c[0]:
            bad += 1
            if bad <= 5:
                print("frame %d: expected %s" % (frame, w))
                print("%*s got      %s" % (len("frame %d:" % frame), "", c[0]))
    if len(calls) != count:
        print("%d decoder calls, %d expected" % (len(calls), count))
        bad += 1
    silence = [(8, 0), (9, 0), (10, 0), (7, 0xFF)]
    if [(r, v) for _, r, v in others] != silence or any(n < count for n, _, _ in others):
        print("the program's own writes are %s, expected %s after the last frame" % (others[:8], silence))
        bad += 1
    # Every VBL line from the first handler entry on is one entry (the
    # trace line comes first); the last VBL may end the run before it.
    if not entries or abs(len(entries) - vbl_lines) > 2:
        print("%d VBLs but %d entries of the handler" % (vbl_lines, len(entries)))
        bad += 1
    if bad:
        sys.exit("%d differences" % bad)

    spans = [c[2] - c[1] for c in calls if c[2] is not None]
    print("%d frames, %d chip writes, exactly as the song asks; then silenced"
          % (count, sum(len(c[0]) for c in calls)))
    print("decoder call (jsr vp_frame: decode + chip writes, wait states included): "
          "min %d, mean %.1f, worst %d cycles" % (min(spans), sum(spans) / len(spans), max(spans)))
    periods = len(entries) - 1
    vbl_hz = periods * CPU_HZ / (entries[-1] - entries[0])
    hist = {}
    for n in calls_in_vbl:
        hist[n] = hist.get(n, 0) + 1
    print("VBL: %.3f Hz (%.1f cycles) over %d VBLs; calls per VBL: %s"
          % (vbl_hz, (entries[-1] - entries[0]) / periods, len(entries),
             ", ".join("%d in %d" % (k, hist[k]) for k in sorted(hist))))
    if speed:
        seconds, target, tolerance = (float(v) for v in speed.split(":"))
        first = calls[0][1]
        # As on the other machines: the calls that start within SECONDS of
        # the first, the first included.
        got = sum(1 for c in calls if c[1] - first < seconds * CPU_HZ)
        if calls[-1][1] - first < seconds * CPU_HZ:
            sys.exit("the calls end %.2f s after the first, before %g s"
                     % ((calls[-1][1] - first) / CPU_HZ, seconds))
        print("%d decoder calls in %g emulated seconds (want %g +- %g)" % (got, seconds, target, tolerance))
        print("speed: %d %.3f" % (got, vbl_hz))
        if abs(got - target) > tolerance:
            sys.exit("wrong speed")


if __name__ == "__main__":
    main()
