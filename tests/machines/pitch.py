#!/usr/bin/env python3
"""Measures the fundamental of held tones in a recording and compares each
with the frequency it should have.

usage: pitch.py WAV LIMIT SEGMENT...
  WAV      the recording: 16-bit PCM, any sample rate; channel 1 is used
  LIMIT    the largest difference allowed, in cents
  SEGMENT  START:END:HZ[:REF_HZ[:LABEL]], one held tone: from START to END
           seconds into the recording it should sound at HZ. REF_HZ, when
           given, is printed beside it as a second comparison (for instance
           the note the source song meant); only HZ is checked.

The tone's rising crossings of the segment's mean level are found with
hysteresis (the signal must first fall below the mean by a quarter of the
segment's half range), each placed between its two samples by linear
interpolation. The period is the slope of the least-squares line through
the crossing times against their count, so every crossing counts and one
sample's rounding at the ends does not. Over half a second of a tone at
44.1 kHz this is good to well under a cent. A segment that is silent, or
whose crossings do not follow one period (residuals above 2 % of it), fails.

Prints one line per segment and exits 1 when a segment fails or differs
from its HZ by more than LIMIT cents."""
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


def fundamental(x, rate):
    """(Hz, residual RMS in periods, crossings) of the tone in x, or None."""
    if len(x) < 16:
        return None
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
    n = len(times)
    if n < 8:
        return None
    # least squares: times[k] = t0 + k * period
    kmean = (n - 1) / 2
    tmean = sum(times) / n
    sxx = sum((k - kmean) ** 2 for k in range(n))
    sxy = sum((k - kmean) * (t - tmean) for k, t in enumerate(times))
    period = sxy / sxx
    resid = math.sqrt(sum((t - tmean - (k - kmean) * period) ** 2
                          for k, t in enumerate(times)) / n)
    return 1 / period, resid / period, n


def cents(f, ref):
    return 1200 * math.log2(f / ref)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    rate, x = read(sys.argv[1])
    limit = float(sys.argv[2])
    failed = 0
    for seg in sys.argv[3:]:
        parts = seg.split(":")
        start, end, want = float(parts[0]), float(parts[1]), float(parts[2])
        ref = float(parts[3]) if len(parts) > 3 and parts[3] else None
        label = ":".join(parts[4:]) if len(parts) > 4 else f"{start:g}-{end:g} s"
        got = fundamental(x[int(start * rate):int(end * rate)], rate)
        if got is None:
            print(f"{label}: FAILED, no steady tone between {start:g} and {end:g} s")
            failed += 1
            continue
        f, resid, n = got
        c = cents(f, want)
        line = (f"{label}: {f:.3f} Hz over {n} periods, expected {want:.3f} Hz: "
                f"{c:+.3f} cents")
        if ref is not None:
            line += f"; {cents(f, ref):+.3f} cents from {ref:.3f} Hz"
        if resid > 0.02:
            line += f"; FAILED, crossings off one period by {resid:.1%} RMS"
            failed += 1
        elif abs(c) > limit:
            line += f"; FAILED, more than {limit:g} cents"
            failed += 1
        print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
