#!/usr/bin/env python3
"""Packed songs for build.sh.

  songkind.py packed SONG
      exits 0 when SONG is a packed song: it begins with YM5! or YM6!, and
      its frame records, from after the digidrums and three strings through
      the frame count of header bytes 12-15, frame 0 with mask FF FF, end
      exactly at the end of the file. Exits 1 otherwise (a YM song's frames
      are 16 bytes each and end with "End!").
  songkind.py cut PACKED SECONDS OUT
      writes the packed song's first SECONDS (frames at the rate of header
      bytes 26-27); a loop frame left past the end replays from frame 0."""
import sys


def be(data, at, n):
    return int.from_bytes(data[at:at + n], "big")


def stream(data):
    """Offset of the first frame record, or None."""
    if len(data) < 34 or data[:4] not in (b"YM5!", b"YM6!"):
        return None
    pos = 34
    for _ in range(be(data, 20, 2)):
        if pos + 4 > len(data):
            return None
        pos += 4 + be(data, pos, 4)
    for _ in range(3):
        end = data.find(b"\0", pos)
        if end < 0:
            return None
        pos = end + 1
    return pos


def records(data, pos, count):
    """End offsets of the first `count` records from pos, or None."""
    ends = []
    for _ in range(count):
        if pos + 2 > len(data):
            return None
        mask = data[pos] | data[pos + 1] << 8
        pos += 2 + bin(mask).count("1")
        if pos > len(data):
            return None
        ends.append(pos)
    return ends


def is_packed(data):
    pos = stream(data)
    if pos is None:
        return False
    count = be(data, 12, 4)
    if count == 0 or data[pos:pos + 2] != b"\xff\xff":
        return False
    ends = records(data, pos, count)
    return ends is not None and ends[-1] == len(data)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "packed":
        return 0 if is_packed(open(sys.argv[2], "rb").read()) else 1
    if len(sys.argv) == 5 and sys.argv[1] == "cut":
        data = bytearray(open(sys.argv[2], "rb").read())
        if not is_packed(data):
            sys.exit(f"songkind.py: {sys.argv[2]} is not a packed song")
        keep = int(float(sys.argv[3]) * be(data, 26, 2))
        count = be(data, 12, 4)
        if 0 < keep < count:
            ends = records(data, stream(data), keep)
            del data[ends[-1]:]
            data[12:16] = keep.to_bytes(4, "big")
        open(sys.argv[4], "wb").write(data)
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
