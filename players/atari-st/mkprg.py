#!/usr/bin/env python3
"""Builds an Atari ST .PRG from object files.

Usage: mkprg.py OUT.PRG OBJECT... [-- extra linker arguments]

The objects are linked twice, at two different base addresses, with
m68k-linux-gnu-ld; every long word that differs between the two images by
exactly the difference of the bases is an absolute address, and goes into
the relocation table. The two images must differ in nothing else: a 16-bit
absolute address of the program's own code, or a relocated long at an odd
offset, is refused, and the table is checked by relocating one image into
the other.

The .PRG is the 28-byte header (0x601A; text, data, bss and symbol sizes),
the linked code and data as one text segment, and the relocation table: the
offset of the first address as a long word, then one byte per further
address with the distance to it (1 = move on 254 bytes), then 0; a single
zero long word when there are no addresses. Also prints each symbol's offset
from the start of the text segment into OUT.PRG.sym ("OFFSET NAME", hex).
"""
import os
import subprocess
import sys
import tempfile

BASES = (0x0, 0x123400)  # two link addresses, both aligned alike


def link(objects, extra, base, work):
    elf = os.path.join(work, "prog-%x.elf" % base)
    binary = os.path.join(work, "prog-%x.bin" % base)
    # -N: text and data back to back, no page alignment; bss follows.
    subprocess.run(["m68k-linux-gnu-ld", "-N", "-nostdlib", "-static", "-e", "0",
                    "--no-warn-rwx-segments", "-z", "noexecstack", "-Ttext=0x%x" % base, "-o", elf] + objects + extra, check=True)
    subprocess.run(["m68k-linux-gnu-objcopy", "-O", "binary", "-R", ".comment", "-R", ".note*",
                    elf, binary], check=True)
    with open(binary, "rb") as f:
        image = f.read()
    symbols = subprocess.run(["m68k-linux-gnu-nm", elf], check=True, capture_output=True,
                             text=True).stdout
    table = {}
    for line in symbols.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16) - base
    return image, table


def be32(data, offset):
    return int.from_bytes(data[offset:offset + 4], "big")


def main():
    args = sys.argv[1:]
    extra = []
    if "--" in args:
        cut = args.index("--")
        args, extra = args[:cut], args[cut + 1:]
    if len(args) < 2:
        sys.exit(__doc__)
    out, objects = args[0], args[1:]
    with tempfile.TemporaryDirectory() as work:
        (image_a, symbols), (image_b, _) = (link(objects, extra, b, work) for b in BASES)
    if len(image_a) != len(image_b):
        sys.exit("mkprg: the two links differ in length")
    delta = BASES[1] - BASES[0]
    relocs = []
    offset = 0
    while offset + 4 <= len(image_a):
        if (be32(image_b, offset) - be32(image_a, offset)) & 0xFFFFFFFF == delta:
            if offset & 1:
                sys.exit("mkprg: an address at odd offset 0x%x" % offset)
            relocs.append(offset)
            offset += 4
        else:
            offset += 1
    # Relocating image A must give image B exactly, or something else moved.
    check = bytearray(image_a)
    for r in relocs:
        check[r:r + 4] = ((be32(check, r) + delta) & 0xFFFFFFFF).to_bytes(4, "big")
    if bytes(check) != image_b:
        first = next(i for i in range(len(check)) if check[i] != image_b[i])
        sys.exit("mkprg: the images differ at 0x%x in a way relocation does not explain "
                 "(a 16-bit absolute address?)" % first)

    text = image_a + (b"\0" if len(image_a) & 1 else b"")
    end = symbols.get("_end", len(image_a))
    bss = max(0, end - len(image_a))
    bss += bss & 1
    header = (b"\x60\x1a" + len(text).to_bytes(4, "big") + (0).to_bytes(4, "big") +
              bss.to_bytes(4, "big") + (0).to_bytes(4, "big") + (0).to_bytes(4, "big") +
              (0).to_bytes(4, "big") + (0).to_bytes(2, "big"))
    table = bytearray()
    if relocs:
        table += relocs[0].to_bytes(4, "big")
        for prev, cur in zip(relocs, relocs[1:]):
            gap = cur - prev
            while gap > 254:
                table.append(1)
                gap -= 254
            table.append(gap)
        table.append(0)
    else:
        table += bytes(4)
    with open(out, "wb") as f:
        f.write(header + text + bytes(table))
    with open(out + ".sym", "w") as f:
        for name, value in sorted(symbols.items(), key=lambda item: item[1]):
            f.write("%08x %s\n" % (value & 0xFFFFFFFF, name))
    print("%s: %d bytes of code and data, %d of bss, %d addresses relocated"
          % (out, len(text), bss, len(relocs)))


if __name__ == "__main__":
    main()
