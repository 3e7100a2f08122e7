#!/usr/bin/env python3
"""Measures the pitch of the held notes of a song in a recording of it.

Usage: pitch.py WAV FRAMES_LISTING RATE CLOCK MAX_CENTS [NOMINAL]

FRAMES_LISTING: `vornal-frames SONG` of the packed song that was played.
RATE: its frames per second; CLOCK: the chip clock the periods are for. A
held note is a run of at least RATE/2 frames in which channel A has one
tone period (registers 0-1), its tone on (register 7 bit 0 clear) and a
volume (register 8) from 1 to 15. Its expected fundamental is
CLOCK / (16 x period).

The recording starts before the song: the song's frame 0 is the first
sample that leaves the level of the silence before it by more than 1/8 of
the loudest swing. Each note is measured over the middle 60 % of its time,
from the rising crossings of its mean level (linearly interpolated between
samples): fundamental = (crossings - 1) / (time from first to last).
Prints one line per note and the worst error; exits with 1 when a note is
more than MAX_CENTS cents off, or when no held note was found. With
NOMINAL (a clock), also prints the errors against CLOCK / (16 x period)
with that clock: the chip the song was retuned for, where the machine's own
clock differs from it. Also the distance of each measured note from the
nearest note of the equal-tempered scale (A4 = 440 Hz): what a listener
hears of a song whose notes are on that scale. Last line:
"pitch: NOTES WORST SCALE [LOW HIGH]": the worst absolute error, the worst
distance from the scale, and the range of the errors against NOMINAL."""
import math
import struct
import sys
import wave


def held_notes(listing, rate):
    frames = []
    for line in open(listing):
        parts = line.split()
        if len(parts) >= 18 and parts[0].isdigit():
            frames.append([int(v, 16) for v in parts[2:18]])
    notes = []  # (first frame, frame count, period)
    run_start, run_key = 0, None
    for i, r in enumerate(frames + [None]):
        key = None
        if r is not None and not r[7] & 1 and 1 <= (r[8] & 0x1F) <= 15:
            key = r[0] | (r[1] & 0x0F) << 8
        if key != run_key:
            if run_key and i - run_start >= rate / 2:
                notes.append((run_start, i - run_start, run_key))
            run_start, run_key = i, key
    return notes


def main():
    path, listing, rate, clock, limit = sys.argv[1:6]
    nominal = float(sys.argv[6]) if len(sys.argv) > 6 else None
    rate, clock, limit = float(rate), float(clock), float(limit)
    w = wave.open(path)
    sr, ch, n = w.getframerate(), w.getnchannels(), w.getnframes()
    raw = struct.unpack("<%dh" % (n * ch), w.readframes(n))
    x = raw[::ch]  # first channel

    lo, hi = min(x), max(x)
    quiet = x[0]
    onset = next((i for i, v in enumerate(x) if abs(v - quiet) > (hi - lo) / 8), None)
    if onset is None:
        sys.exit("%s: silent" % path)

    notes = held_notes(listing, rate)
    if not notes:
        sys.exit("no held note in %s" % listing)
    worst = 0.0
    scale = 0.0
    against = []
    for first, count, period in notes:
        start = onset + (first + 0.2 * count) / rate * sr
        end = onset + (first + 0.8 * count) / rate * sr
        a, b = int(start), min(int(end), len(x))
        if b - a < sr / 10:
            sys.exit("the recording ends before the note at frame %d" % first)
        seg = x[a:b]
        mean = sum(seg) / len(seg)
        crossings = []
        for i in range(1, len(seg)):
            p, q = seg[i - 1] - mean, seg[i] - mean
            if p < 0 <= q:
                crossings.append(i - 1 + (-p) / (q - p))
        if len(crossings) < 3:
            sys.exit("no tone at frame %d" % first)
        measured = (len(crossings) - 1) * sr / (crossings[-1] - crossings[0])
        expected = clock / (16 * period)
        cents = 1200 * math.log2(measured / expected)
        worst = max(worst, abs(cents))
        semis = 12 * math.log2(measured / 440)
        off = 100 * (semis - round(semis))
        scale = max(scale, abs(off))
        extra = "  %+6.2f from the scale" % off
        if nominal:
            against.append(1200 * math.log2(measured * 16 * period / nominal))
            extra += "  (%+.2f against %.0f Hz)" % (against[-1], nominal)
        print("frames %5d-%5d  period %4d  expected %9.3f Hz  measured %9.3f Hz  %+6.2f cents%s"
              % (first, first + count - 1, period, expected, measured, cents, extra))
    print("%d held notes, worst error %.2f cents (limit %.1f)" % (len(notes), worst, limit))
    print("pitch: %d %.2f %.2f" % (len(notes), worst, scale)
          + (" %+.2f %+.2f" % (min(against), max(against)) if against else ""))
    if worst > limit:
        sys.exit("a note is more than %.1f cents off" % limit)


if __name__ == "__main__":
    main()
