#!/usr/bin/env python3
"""Measures the fundamental of held tones in a recording and compares each
with the frequency it should have. One analyser for every machine test.

usage: pitch.py WAV LIMIT [--onset] SEGMENT...
       pitch.py WAV LIMIT --held LISTING RATE CLOCK [NOMINAL]
  WAV      the recording: 16-bit PCM, any sample rate; channel 1 is used
  LIMIT    the largest difference allowed, in cents
  SEGMENT  START:END:HZ[:REF_HZ[:LABEL]], one held tone: from START to END
           seconds it should sound at HZ. REF_HZ, when given, is printed
           beside it as a second comparison (the note the source song
           meant, or the period at another clock); only HZ is checked.
  --onset  START and END count from the song's first sound, the first
           sample that leaves the level the recording starts at by more
           than 1/8 of its loudest swing; without it, from the first sample
  --held   the segments come from LISTING (`vornal-frames SONG` of the song
           played, RATE frames a second, from its first sound): every run of
           at least RATE/2 frames in which channel A holds one tone period
           P (registers 0-1; tone on, register 7 bit 0 clear; volume 1-15)
           is measured over its middle 60 % against CLOCK / (16 P), and
           against NOMINAL / (16 P) when NOMINAL is given (the clock the
           song was retuned for, where the machine's own differs from it)

The tone's rising crossings of the segment's mean level are found with
hysteresis (the signal must first fall below the mean by a quarter of the
segment's half range), each placed between its two samples by linear
interpolation. Periods more than 2 % off their median are gaps or repeats
of a recording made in real time (the emulator's sound catching up under
load), not the chip: they split the crossings into runs. The period is the
slope of the least-squares line through each run's crossing times against
their count, the runs weighted by their periods, so every crossing counts
and one sample's rounding at the ends does not; over half a second of a
tone at 44.1 kHz this is good to well under a cent. A segment that is
silent, or where fewer than half the periods are kept, fails.

Prints one line per segment, each also giving the distance of the measured
tone from the nearest note of the equal-tempered scale (A4 = 440 Hz), and
last "pitch: SEGMENTS WORST SCALE [LOW HIGH]": the worst error in cents,
the farthest from the scale, and the range of the errors against REF_HZ.
Exits 1 when a segment fails or differs from its HZ by more than LIMIT."""
import math
import sys
import wave


def read(path):
    with wave.open(path, "rb") as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
        raw = w.readframes(w.getnframes())
    if width != 2:
        sys.exit("pitch.py: 16-bit PCM only")
    step = 2 * channels
    x = [int.from_bytes(raw[i:i + 2], "little", signed=True)
         for i in range(0, len(raw) - step + 1, step)]
    return rate, x


def onset(x):
    """The first sample that leaves the starting level by 1/8 of the swing."""
    if not x:
        sys.exit("pitch.py: the recording is empty")
    swing = max(x) - min(x)
    start = next((i for i, v in enumerate(x) if abs(v - x[0]) > swing / 8), None)
    if start is None or swing < 100:
        sys.exit("pitch.py: the recording is silent")
    return start


def crossings(x, rate):
    """Times of the rising crossings of x's mean level, or None for silence."""
    mean = sum(x) / len(x)
    half = (max(x) - min(x)) / 2
    if half < 50:                       # below about -56 dBFS: silence
        return None
    low = mean - half / 4
    armed = False
    times = []
    for j in range(1, len(x)):
        if x[j] < low:
            armed = True
        elif armed and x[j - 1] < mean <= x[j]:
            times.append((j - 1 + (mean - x[j - 1]) / (x[j] - x[j - 1])) / rate)
            armed = False
    return times


def slope(times):
    """Least squares: times[k] = t0 + k * period; returns the period."""
    n = len(times)
    kmean = (n - 1) / 2
    tmean = sum(times) / n
    sxx = sum((k - kmean) ** 2 for k in range(n))
    return sum((k - kmean) * (t - tmean) for k, t in enumerate(times)) / sxx


def fundamental(x, rate):
    """(Hz, periods used, periods left out) of the tone in x, or None."""
    if len(x) < 16:
        return None
    times = crossings(x, rate)
    if times is None or len(times) < 8:
        return None
    periods = [b - a for a, b in zip(times, times[1:])]
    median = sorted(periods)[len(periods) // 2]
    runs, run = [], [times[0]]
    for t, p in zip(times[1:], periods):
        if abs(p - median) <= 0.02 * median:
            run.append(t)
        else:
            runs.append(run)
            run = [t]
    runs.append(run)
    runs = [r for r in runs if len(r) >= 3]
    used = sum(len(r) - 1 for r in runs)
    if used < len(periods) / 2:
        return None
    period = sum(slope(r) * (len(r) - 1) for r in runs) / used
    return 1 / period, used, len(periods) - used


def cents(f, ref):
    return 1200 * math.log2(f / ref)


def held_segments(listing, rate, clock, nominal):
    """Segments for the held notes of channel A in a vornal-frames listing."""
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
    if not notes:
        sys.exit(f"pitch.py: no held note in {listing}")
    return [((first + 0.2 * count) / rate, (first + 0.8 * count) / rate,
             clock / (16 * period), nominal / (16 * period) if nominal else None,
             f"frames {first}-{first + count - 1}, period {period}")
            for first, count, period in notes]


def parse_segment(text):
    parts = text.split(":")
    ref = float(parts[3]) if len(parts) > 3 and parts[3] else None
    start, end = float(parts[0]), float(parts[1])
    label = ":".join(parts[4:]) if len(parts) > 4 else f"{start:g}-{end:g} s"
    return start, end, float(parts[2]), ref, label


def main():
    args = sys.argv[1:]
    if len(args) < 3:
        sys.exit(__doc__)
    rate, x = read(args[0])
    limit = float(args[1])
    args = args[2:]
    if args[0] == "--held":
        if len(args) not in (4, 5):
            sys.exit(__doc__)
        segments = held_segments(args[1], float(args[2]), float(args[3]),
                                 float(args[4]) if len(args) > 4 else None)
        zero = onset(x)
    else:
        zero = 0
        if args[0] == "--onset":
            zero = onset(x)
            args = args[1:]
        segments = [parse_segment(a) for a in args]
    failed = 0
    worst = scale = 0.0
    against = []
    for start, end, want, ref, label in segments:
        a, b = zero + int(start * rate), zero + int(end * rate)
        if b > len(x):
            print(f"{label}: FAILED, the recording ends before {end:g} s")
            failed += 1
            continue
        got = fundamental(x[a:b], rate)
        if got is None:
            print(f"{label}: FAILED, no steady tone between {start:g} and {end:g} s")
            failed += 1
            continue
        f, used, gaps = got
        c = cents(f, want)
        worst = max(worst, abs(c))
        semis = 12 * math.log2(f / 440)
        off = 100 * (semis - round(semis))
        scale = max(scale, abs(off))
        line = (f"{label}: {f:.3f} Hz over {used} periods, expected {want:.3f} Hz: "
                f"{c:+.3f} cents")
        if ref is not None:
            against.append(cents(f, ref))
            line += f"; {against[-1]:+.3f} cents from {ref:.3f} Hz"
        line += f"; {off:+.2f} from the scale"
        if gaps:
            line += f"; {gaps} periods left out"
        if abs(c) > limit:
            line += f"; FAILED, more than {limit:g} cents"
            failed += 1
        print(line)
    print(f"pitch: {len(segments)} {worst:.2f} {scale:.2f}"
          + (f" {min(against):+.2f} {max(against):+.2f}" if against else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
