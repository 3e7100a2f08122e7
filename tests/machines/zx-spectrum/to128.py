#!/usr/bin/env python3
"""Turns the 48K .z80 snapshot (version 3) that build.sh writes into one of
a Spectrum 128 in 48K BASIC's ROM, so that the AY runs at the 128's clock
(1,773,400 Hz; the 48K's AY interface in Fuse runs at 1,750,000 Hz). The
RAM at 0x4000, 0x8000 and 0xC000 becomes the 128's pages 5, 2 and 0; port
0x7FFD holds 0x10 (ROM 1, page 0 at 0xC000).
usage: to128.py IN.z80 OUT.z80"""
import sys

if len(sys.argv) != 3:
    sys.exit(__doc__)
data = bytearray(open(sys.argv[1], "rb").read())
extra = int.from_bytes(data[30:32], "little")
head = data[:32 + extra]
head[34] = 4                 # hardware: 128
head[35] = 0x10              # last OUT to 0x7FFD
head[37] &= ~0x04            # the 128's own AY, no interface flag needed
pages = {8: 5, 4: 2, 5: 0}
out = bytes(head)
pos = 32 + extra
while pos < len(data):
    length = int.from_bytes(data[pos:pos + 2], "little")
    page = data[pos + 2]
    if length != 0xFFFF or page not in pages:
        sys.exit("to128.py: expected the uncompressed 48K pages of build.sh")
    out += data[pos:pos + 2] + bytes([pages[page] + 3]) + data[pos + 3:pos + 3 + 0x4000]
    pos += 3 + 0x4000
# the 128's other pages, empty
for page in (1, 3, 4, 6, 7):
    out += (0xFFFF).to_bytes(2, "little") + bytes([page + 3]) + bytes(0x4000)
open(sys.argv[2], "wb").write(out)
