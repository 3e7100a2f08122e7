#!/usr/bin/env python3
"""Writes a packed song whose records use every mask byte, for vp_frame.

Usage: every_mask.py OUT.pk

vp_frame has a body of its own for each of the 256 values of each mask byte;
the songs of player-songs reach about a hundred of them. Here frames 1-256
have low mask bytes 0-255 and high mask bytes (37 k + 11) mod 256, every
value once, and a second round (frames 259-514) pairs them differently.
Values are pseudo-random, with 0xFF in every other frame's register 13 that
changes, so the envelope-shape test meets every pairing of register 13.
Frames 0 and 257 are full key frames; the song loops at frame 257."""
import struct
import sys

FRAMES, LOOP = 515, 257


def masks():
    out = [0xFFFF]
    out += [k | ((37 * k + 11) & 255) << 8 for k in range(256)]
    out += [0xFFFF]
    out += [((101 * k + 3) & 255) | k << 8 for k in range(256)]
    out += [0x0000]
    return out


def main():
    seed = 12345
    records, offsets = [], []
    pos = 0
    for frame, mask in enumerate(masks()):
        values = []
        for reg in range(16):
            if mask >> reg & 1:
                seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
                value = seed >> 16 & 255
                if reg == 13 and frame % 2:
                    value = 0xFF
                values.append(value)
        offsets.append(pos)
        record = struct.pack("<H", mask) + bytes(values)
        records.append(record)
        pos += len(record)
    assert len(records) == FRAMES
    header = bytearray(b"YM6!LeOnArD!")
    header += struct.pack(">I", FRAMES)         # 12-15: frame count
    header += struct.pack(">I", 1)              # 16-19: attributes (interleaved)
    header += struct.pack(">H", 0)              # 20-21: no digidrums
    header += struct.pack(">I", 2000000)        # 22-25: chip clock
    header += struct.pack(">H", 50)             # 26-27: frame rate
    header += struct.pack(">H", offsets[LOOP] & 0xFFFF)  # 28-29: loop offset field
    header += struct.pack(">H", LOOP)           # 30-31: loop frame
    header += struct.pack(">H", 0)              # 32-33: no extra data
    assert len(header) == 34
    strings = b"every mask byte\0vornal tests\0\0"
    with open(sys.argv[1], "wb") as f:
        f.write(bytes(header) + strings + b"".join(records))


if __name__ == "__main__":
    main()
