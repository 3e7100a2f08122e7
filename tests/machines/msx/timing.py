#!/usr/bin/env python3
"""Timing of an MSX run, from the log msx.sh writes (one event a line):
  I N T   interrupt N taken (the CPU at 0x0038) at emulated time T seconds
  P N T   a decoder call starts in interrupt N at time T
  H T     the test's own H.TIMI routine entered at time T
  C K     the test routine's own counter at the end of the run
  E T     a decoder call ends at time T
  F T     the cartridge's H.TIMI handler is entered at time T
  L T     it leaves for the hook it replaced at time T
Other lines are ignored.

usage: timing.py LOG [--period T] [--calls SECONDS EXPECTED] [--hook]
Always prints the interrupt rate measured while the song plays (in Hz and
in 1/3579545 s, the unit of the cartridge's frame length).
--period: the mean interrupt period must be T / 3579545 s, give or take one
  unit (T is the frame length the cartridge assumes for this machine).
--calls: the decoder calls that start within SECONDS of the first one must
  number EXPECTED, give or take 1 (the phase of the first call and of the
  window's end); the run must last past the window.
--hook: from the first decoder call on, every interrupt must run the test's
  routine exactly once before the next interrupt, and the routine's counter
  must equal the times it was entered.
Exits 1 when a check fails."""
import sys

SECOND = 3579545


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    log = args.pop(0)
    calls_check = hook_check = period_check = None
    while args:
        a = args.pop(0)
        if a == "--calls" and len(args) >= 2:
            calls_check = (float(args.pop(0)), int(args.pop(0)))
        elif a == "--period" and args:
            period_check = float(args.pop(0))
        elif a == "--hook":
            hook_check = True
        else:
            sys.exit(__doc__)
    events = []                     # (kind, time)
    counter = None
    with open(log) as f:
        for line in f:
            p = line.split()
            if not p:
                continue
            if p[0] in ("I", "P") and len(p) >= 3:
                events.append((p[0], float(p[2])))
            elif p[0] in ("H", "E", "F", "L"):
                events.append((p[0], float(p[1])))
            elif p[0] == "C":
                counter = int(p[1])
    calls = [t for k, t in events if k == "P"]
    if not calls:
        print("timing: FAILED, no decoder call")
        return 1
    t0 = calls[0]
    # interrupts from the one the first call is made in (the machine's
    # start-up takes some interrupts twice; that is over by then)
    irqs = [t for k, t in events if k == "I"]
    irqs = irqs[max(0, sum(1 for t in irqs if t <= t0) - 1):]
    status = 0
    if len(irqs) > 2:
        period = (irqs[-1] - irqs[0]) / (len(irqs) - 1)
        line = (f"timing: interrupt rate {1 / period:.3f} Hz "
                f"(every {period * SECOND:.1f} / {SECOND} s, over {len(irqs)} interrupts)")
        if period_check is not None and abs(period * SECOND - period_check) > 1:
            line += f"; FAILED, the cartridge assumes {period_check:g}"
            status = 1
        print(line)
    elif period_check is not None:
        print("timing: FAILED, too few interrupts to measure")
        status = 1
    # The handler's own cost: entry to exit less its decoder calls, by the
    # number of calls it made.
    own = {}
    entered = None
    for k, t in events:
        if k == "F":
            entered, inner, made, begun = t, 0.0, 0, None
        elif entered is None:
            continue
        elif k == "P":
            begun = t
        elif k == "E" and begun is not None:
            inner += t - begun
            made += 1
            begun = None
        elif k == "L":
            own.setdefault(made, []).append(round((t - entered - inner) * SECOND))
            entered = None
    for made in sorted(own):
        c = own[made]
        print(f"timing: handler without its decoder calls, {len(c)} interrupts with {made} "
              f"call{'s' if made != 1 else ''}: {min(c)} to {max(c)} cycles")
    if calls_check:
        seconds, expected = calls_check
        n = sum(1 for t in calls if t < t0 + seconds)
        line = f"timing: {n} decoder calls in {seconds:g} emulated seconds, {expected} +-1 expected"
        if calls[-1] < t0 + seconds:
            line += f"; FAILED, the run ended {t0 + seconds - calls[-1]:.2f} s early"
            status = 1
        elif abs(n - expected) > 1:
            line += "; FAILED"
            status = 1
        print(line)
    if hook_check:
        # From the interrupt of the first call on: count H after each I.
        start = max(i for i, (k, t) in enumerate(events) if k == "I" and t <= t0)
        runs, bad, ran = [], 0, 0
        seen = None
        for k, t in events[start:]:
            if k == "I":
                if seen is not None:
                    runs.append(seen)
                seen = 0
            elif k == "H":
                seen += 1
        bad = sum(1 for r in runs if r != 1)
        ran = sum(1 for k, t in events if k == "H")
        line = (f"timing: the test's H.TIMI routine ran in {sum(1 for r in runs if r == 1)} "
                f"of {len(runs)} interrupts while the song played; entered {ran} times, "
                f"its counter says {counter}")
        if not runs or bad or counter is None or counter != ran & 0xFFFF:
            line += "; FAILED"
            status = 1
        print(line)
    return status


if __name__ == "__main__":
    sys.exit(main())
