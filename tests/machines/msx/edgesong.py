#!/usr/bin/env python3
"""Writes a small YM song made to trip chip output routines: frames that
repeat the one before (empty change masks), register 13 alternating between
0xFF (no envelope write) and real shapes including 0x0F, register 7 with
every combination of its two I/O port bits, registers 14 and 15 changing
all the time (never to reach the chip), frames where every register
changes, and a song prefix of odd length.
With "dense", every register of every frame is new instead (a fixed
pseudo-random sequence, register 13 a new envelope shape or 0xFF): there
is nothing for a compact song to replay, so about 16 bytes a frame, and
its pages go by quickly.
usage: edgesong.py FRAMES LOOP_FRAME OUT.ym [dense]"""
import struct
import sys


def frame(f):
    if f % 5 == 4:
        f -= 1                               # same as the frame before
    r = [0] * 16
    r[0] = (f * 37) & 0xFF
    r[1] = (f // 3) & 0x0F
    r[2] = (f * 11) & 0xFF if f % 7 else 0
    r[3] = f & 0x0F
    r[4] = 0xFF - f if f % 9 < 3 else 0x20
    r[5] = (f >> 1) & 0x0F
    r[6] = f & 0x1F
    r[7] = ((f % 4) << 6) | (0x38 if f % 8 < 4 else 0x07)
    r[8] = 15 - f % 16
    r[9] = 0x10 if f % 6 == 0 else f % 16
    r[10] = (f * 3) % 16
    r[11] = (f * 29) & 0xFF
    r[12] = f // 16 & 0xFF
    r[13] = (0x0F, 0xFF, 0x08, 0xFF, 0xFF, 0x0E)[f % 6]
    r[14] = f & 0xFF
    r[15] = (f * 7) & 0xFF
    return r


def dense(f):
    r = []
    x = (f * 2654435761 + 12345) & 0xFFFFFFFF
    for _ in range(16):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        r.append(x >> 16 & 0xFF)
    r[13] = (r[13] & 0x0F) if f % 3 else 0xFF
    return r


def main():
    if len(sys.argv) not in (4, 5) or sys.argv[4:] not in ([], ["dense"]):
        sys.exit(__doc__)
    frames, loop = int(sys.argv[1]), int(sys.argv[2])
    make = dense if sys.argv[4:] else frame
    drum = bytes([0x80, 0x90, 0xA0, 0x90, 0x80])
    strings = [b"edge cases", b"vornal tests", b"odd prefix"]
    prefix = 34 + 4 + len(drum) + sum(len(s) + 1 for s in strings)
    if prefix % 2 == 0:
        strings[2] += b"!"
    song = b"YM6!LeOnArD!" + struct.pack(">IIHIHIH", frames, 1, 1, 2000000, 50, loop, 0)
    song += struct.pack(">I", len(drum)) + drum
    song += b"".join(s + b"\0" for s in strings)
    regs = [make(f) for f in range(frames)]
    song += bytes(regs[f][r] for r in range(16) for f in range(frames))
    song += b"End!"
    with open(sys.argv[3], "wb") as out:
        out.write(song)


if __name__ == "__main__":
    main()
