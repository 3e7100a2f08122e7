#!/usr/bin/env python3
"""Writes compact songs that drive every path of the 68000 compact routines.

Usage: compact_cases.py OUTDIR

Writes OUTDIR/NAME.vc and a line "NAME STEPS FRAMES LOOP" per song to
OUTDIR/cases.txt (STEPS: through the song, the looped part again and one
frame into the next wrap). The songs are built item by item, so that each
kind of reference the format allows occurs, at both depths, where a full
frame (all of registers 0-13) is the one item replayed:

- every-mask: frame records whose masks take every value of the low mask
  byte and of bits 8-13, from the dictionary and given, in pages of 1 KiB
  full to their last byte, the loop frame in an earlier page than the end.
- refs, refs-paged: references of one item and of several, a reference as
  the one item or the first item of a top-level run, a run ending with a
  reference (of one item and of several), inner runs with the outer one
  going on after them, replayed frames with every register; in one page,
  and in pages of 256 bytes with runs ending on page boundaries.
The tests check every song with the C decoder's whole-song check before
using it."""
import os
import struct
import sys

FULL = 0x3FFF  # registers 0-13
KEY = 0x1FFF   # registers 0-12


class Rng:
    def __init__(self, seed):
        self.state = seed

    def byte(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return self.state >> 16 & 255


class Frame:
    def __init__(self, mask, rng, given=False):
        self.mask, self.given = mask, given
        self.values = [(rng.byte() & 15) if r == 13 else rng.byte()
                       for r in range(14) if mask >> r & 1]


class Ref:
    def __init__(self, target, count):
        self.target, self.count = target, count  # item index in the page


def encode_page(masks, items, page_bytes, last):
    """Bytes of one page: dictionary, items, next-page or end, padding."""
    out = bytearray([len(masks)])
    for m in masks:
        out += struct.pack("<H", m)
    offsets = []
    for item in items:
        offsets.append(len(out))
        if isinstance(item, Frame):
            if item.given or item.mask not in masks:
                out += bytes([0xF0]) + struct.pack("<H", item.mask)
            else:
                out.append(masks.index(item.mask))
            out += bytes(item.values)
        else:
            d = len(out) - offsets[item.target]
            out += bytes([0xFC]) + struct.pack("<H", d) + bytes([item.count])
    out.append(0xFE if last else 0xFD)
    if page_bytes:
        if len(out) > page_bytes:
            sys.exit("page of %d bytes overflows %d" % (len(out), page_bytes))
        out += bytes(page_bytes - len(out))
    return bytes(out), offsets


def play(pages):
    """Frames in order as (page, item index) of the frame records played,
    one pass from frame 0 to the end item; checks the nesting."""
    order = []

    def run(page, start, count, depth):
        k = start
        for _ in range(count):
            item = pages[page][1][k]
            if isinstance(item, Frame):
                order.append((page, k))
            else:
                assert depth < 2, "references nest two deep at most"
                assert item.target < k
                run(page, item.target, item.count, depth + 1)
            k += 1

    for p, (_, items) in enumerate(pages):
        run(p, 0, len(items), 0)
    return order


def song(name, pages, page_bytes, loop_at, out):
    """pages: [(masks, items)]; loop_at: (page, item) of the loop key frame."""
    stream, starts = b"", []
    for p, (masks, items) in enumerate(pages):
        data, offsets = encode_page(masks, items, page_bytes, p == len(pages) - 1)
        starts.append([len(stream) + o for o in offsets])
        stream += data
    order = play(pages)
    frames = len(order)
    loop = order.index(loop_at)
    assert pages[loop_at[0]][1][loop_at[1]].mask & KEY == KEY
    shift = page_bytes.bit_length() - 1 if page_bytes else 0
    header = bytearray(b"YM6!LeOnArD!")
    header += struct.pack(">I", frames)          # 12-15: frame count
    header += struct.pack(">I", 1)               # 16-19: attributes
    header += struct.pack(">H", 0)               # 20-21: no digidrums
    header += struct.pack(">I", 2000000)         # 22-25: chip clock
    header += struct.pack(">H", 50)              # 26-27: frame rate
    header += struct.pack(">I", loop)            # 28-31: loop frame
    header += struct.pack(">H", 0)               # 32-33: no extra data
    strings = (name + "\0vornal tests\0\0").encode()
    position = starts[loop_at[0]][loop_at[1]]
    compact = b"vcp\x01" + bytes([shift]) + struct.pack("<I", position)[:3]
    with open(os.path.join(out, name + ".vc"), "wb") as f:
        f.write(bytes(header) + strings + compact + stream)
    steps = frames + (frames - loop) + 1
    return "%s %d %d %d\n" % (name, steps, frames, loop)


def every_mask(out):
    rng = Rng(4321)
    todo = [(FULL, False)]
    for k in range(256):
        todo.append((k | ((37 * k + 11) & 63) << 8, k % 2 == 1))
        if k == 150:
            todo.append((FULL, False))  # the loop key frame, pages before the end
    for k in range(64):
        todo.append((((101 * k + 3) & 255) | k << 8, k % 2 == 0))
    pages, items, dictionary, size = [], [], [], 1
    for i, (mask, given) in enumerate(todo):
        frame = Frame(mask, rng, given)
        for _ in range(2):
            indexed = not given and (mask in dictionary or len(dictionary) < 240)
            grow = 2 if indexed and mask not in dictionary else 0
            length = (1 if indexed else 3) + len(frame.values)
            if size + grow + length + 1 <= 1024:  # room for the next-page item
                break
            pages.append((dictionary, items))
            items, dictionary, size = [], [], 1
        if grow:
            dictionary.append(mask)
        frame.given = not indexed
        items.append(frame)
        size += grow + length
        if i == 152:
            loop_at = (len(pages), len(items) - 1)
    pages.append((dictionary, items))
    return song("every-mask", pages, 1024, loop_at, out)


def ref_page(rng, first_key):
    """A page of references of every kind; item 0 is a key frame when asked."""
    masks = [FULL, KEY | 0x2000, 0x0081, 0x2100, 0x00FF]
    f = lambda m, given=False: Frame(m, rng, given)
    items = [
        f(FULL) if first_key else f(0x0003),  # 0
        f(FULL),                 # 1  full frame from the dictionary
        f(0x0081),               # 2
        f(FULL, True),           # 3  full frame, mask given
        Ref(1, 1),               # 4  one item: a full frame
        Ref(3, 1),               # 5  one item: a full frame, mask given
        Ref(1, 3),               # 6  a run of frames 1-3
        f(0x2100),               # 7
        Ref(4, 2),               # 8  run starting with a reference (one item), then another
        Ref(6, 1),               # 9  one item that is a run of three
        Ref(2, 4),               # 10 run 2,3,4,5 ending with a reference of one item
        Ref(5, 3),               # 11 run 5,6,7: an inner run (6) with the outer going on
        Ref(2, 5),               # 12 run 2..6: ends with a run of three (6)
        Ref(4, 1),               # 13 one item: a reference of one item
        f(0x00FF),               # 14
        Ref(14, 1),              # 15 one item: a frame of two registers
        Ref(6, 2),               # 16 run: inner run of three first, then a frame
        Ref(2, 6),               # 17 run 2..7: inner runs, then a frame
    ]
    return masks, items


def refs(out, page_bytes, name):
    rng = Rng(99 if page_bytes else 7)
    pages = []
    count = 3 if page_bytes else 1
    for p in range(count):
        masks, items = ref_page(rng, True)
        if not page_bytes:
            # one page: the same again further on, and more to loop over
            more_masks, more = ref_page(rng, True)
            base = len(items)
            for item in more:
                if isinstance(item, Ref):
                    item.target += base
            items += more
        pages.append((masks, items))
    loop_at = (1, 0) if page_bytes else (0, 18)
    return song(name, pages, page_bytes, loop_at, out)


def main():
    out = sys.argv[1]
    lines = [every_mask(out), refs(out, 0, "refs"), refs(out, 256, "refs-paged")]
    with open(os.path.join(out, "cases.txt"), "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
