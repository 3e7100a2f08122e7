#!/usr/bin/env python3
"""Turns the values Fuse's debugger prints for the breakpoints of
zx-spectrum.sh into the event log chipwrites.py reads. Each event is one
printed number, tagged by its millions digit:
  1000000 + F   a frame call starts, Spectrum frame F
  2000000 + T   ... at T-state T of that frame
  3000000 + T   the frame call ends at T-state T
  4000000 + R * 256 + V   value V written to AY register R
  5000000 + I   ... by the instruction of opcode I (two bytes, 0xED xx)
  6000000       the frame call maps a page of the song in
usage: fuselog.py FUSE_OUTPUT LOG"""
import sys

# OUT (C),r for A B C D E H L, OUTI, OUTD, OTIR, OTDR
OUTPUTS = {0xED79, 0xED41, 0xED49, 0xED51, 0xED59, 0xED61, 0xED69,
           0xEDA3, 0xEDAB, 0xEDB3, 0xEDBB}

if len(sys.argv) != 3:
    sys.exit(__doc__)
with open(sys.argv[1], "rb") as src, open(sys.argv[2], "w") as log:
    frame = None
    for raw in src:
        word = raw.strip().decode("ascii", "replace")
        if not word.startswith("0x") and not word.isdigit():
            continue                      # Fuse's own messages
        value = int(word, 0)
        tag, rest = divmod(value, 1000000)
        if tag == 1:
            frame = rest
        elif tag == 2:
            log.write(f"P {frame} {rest}\n")
        elif tag == 3:
            log.write(f"E {rest}\n")
        elif tag == 4:
            log.write(f"W {rest >> 8} {rest & 0xFF}\n")
        elif tag == 6:
            log.write("B\n")
        elif tag == 5:
            if rest not in OUTPUTS:
                sys.exit(f"fuselog.py: AY written by opcode {rest:04X}, whose value "
                         "zx-spectrum.sh does not decode")
        else:
            sys.exit(f"fuselog.py: unexpected value {word}")
