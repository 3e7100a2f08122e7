#!/usr/bin/env python3
"""Writes a compact song that takes the Z80 fused routines' dearest paths.

Usage: scattered_cases.py OUTDIR

Writes OUTDIR/scattered-z80.vc. The fused routines (players/z80/cplay_*.s)
test each mask bit, but write a mask byte of all ones without tests, so a
frame of scattered registers costs them more than a full one; the path
songs of compact_cases.py hold few such masks. Here each of the dearest
masks measured (a frame of all 14 registers is not among them) is replayed
by a reference whose run starts with a reference, from a dictionary entry
above 127 and given in the record, and the inner run ends on it; as the
one item of a top-level reference; and at the top level. Masks of 9
registers or fewer are among them: vornal-compact opens a run inside a run
only before such a frame."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "m68k"))
from compact_cases import FULL, Frame, Ref, Rng, song  # noqa: E402

# The dearest top-level frames of cplay_zx128.s, cplay_msx.s and
# cplay_cpc.s on the test songs, and of 9 registers or fewer on real songs.
DEAR = [0x2FCF, 0x37FC, 0x0FEE, 0x3EFF, 0x2FCC, 0x2D7A, 0x1DEA, 0x0FF4,
        0x2DBA, 0x3DCA, 0x2BBC, 0x03CF, 0x0DF3, 0x0EB4]


def main():
    out = sys.argv[1]
    rng = Rng(80)
    # 130 masks before the dear ones, so that theirs are entries above 127.
    masks = [FULL] + [0x0100 | k for k in range(1, 130)] + DEAR
    items = [Frame(FULL, rng)]
    for given in (False, True):
        for m in DEAR:
            a = len(items)
            items += [Frame(m, rng, given), Ref(a, 1), Frame(0x0001, rng)]
            items.append(Ref(a + 1, 2))  # its run: the reference above, a frame
    name = "scattered-z80"
    song(name, [(masks, items)], 0, (0, 0), out)


if __name__ == "__main__":
    main()
