#!/usr/bin/env python3
"""Measures the fundamental of held notes in a recording and compares it
with what the chip's clock and the notes' periods give.

usage: pitch.py WAV CLOCK SECONDS EXPECT...
  WAV      the recording (PCM, any rate; the first channel is used)
  CLOCK    the chip's clock in Hz: a tone period P sounds at CLOCK / (16 P)
  SECONDS  how long each note is held
  EXPECT   one per note, in order: PERIOD[:SOURCE_HZ], the tone period the
           chip is given and, when known, the frequency the source song
           meant (its own period at its own clock)

The first note starts where the recording first leaves silence. In each
note's middle (from 20 % to 80 % of its time) the rising crossings of the
window's mean are found, each placed between its two samples by linear
interpolation; the fundamental is the number of periods between crossings
over the time they take, leaving out periods more
than 2 % off the median (gaps in the recording). Prints one line a note
and exits 1 when a note is more than 5 cents from CLOCK / (16 PERIOD)."""
import math
import sys
import wave

LIMIT = 5.0          # cents


def samples(path):
    with wave.open(path, "rb") as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
        raw = w.readframes(w.getnframes())
    if width != 2:
        sys.exit("pitch.py: 16-bit PCM only")
    step = 2 * channels
    return rate, [int.from_bytes(raw[i:i + 2], "little", signed=True)
                  for i in range(0, len(raw) - 1, step)]


def onset(x, rate):
    """First sample where the signal moves more than 1 % of full scale from
    its first value."""
    base = x[0]
    for i, v in enumerate(x):
        if abs(v - base) > 327:
            return i
    sys.exit("pitch.py: the recording is silent")


def fundamental(x, rate):
    mean = sum(x) / len(x)
    crossings = []
    for i in range(1, len(x)):
        a, b = x[i - 1] - mean, x[i] - mean
        if a < 0 <= b:
            crossings.append(i - 1 + a / (a - b))
    if len(crossings) < 3:
        return None
    # Periods more than 2 % off the median are gaps or repeats in the
    # real-time recording (the emulator's sound catching up under load),
    # not the chip: left out.
    periods = [b - a for a, b in zip(crossings, crossings[1:])]
    median = sorted(periods)[len(periods) // 2]
    kept = [p for p in periods if abs(p - median) <= 0.02 * median]
    if len(kept) < len(periods) // 2:
        return None
    return len(kept) * rate / sum(kept)


def cents(f, ref):
    return 1200 * math.log2(f / ref)


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    rate, x = samples(sys.argv[1])
    clock, held = float(sys.argv[2]), float(sys.argv[3])
    start = onset(x, rate)
    worst = 0.0
    bad = 0
    for k, note in enumerate(sys.argv[4:]):
        period, _, source = note.partition(":")
        want = clock / (16 * int(period))
        lo = start + int((k + 0.2) * held * rate)
        hi = start + int((k + 0.8) * held * rate)
        if hi > len(x):
            print(f"note {k}: the recording ends before it")
            bad += 1
            continue
        f = fundamental(x[lo:hi], rate)
        if f is None:
            print(f"note {k}: no periods found")
            bad += 1
            continue
        err = cents(f, want)
        worst = max(worst, abs(err))
        line = (f"note {k}: period {period}, expected {want:.3f} Hz, measured {f:.3f} Hz, "
                f"{err:+.2f} cents")
        if source:
            line += f"; {cents(f, float(source)):+.2f} cents from the source's {float(source):.3f} Hz"
        print(line)
        if abs(err) > LIMIT:
            bad += 1
    print(f"pitch: {len(sys.argv) - 4} notes, worst {worst:.2f} cents from the period's "
          f"frequency, {bad} beyond {LIMIT:g}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
