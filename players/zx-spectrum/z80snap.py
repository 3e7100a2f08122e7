#!/usr/bin/env python3
"""Writes a .z80 snapshot (version 3) holding a program loaded at 0x8000,
started there with interrupts off.

usage: z80snap.py PROGRAM.bin OUT.z80
       z80snap.py --128 PROGRAM.bin OUT.z80 [PAGE...]

Without --128, a 48K snapshot with the "AY in use" flag set, so that
emulators of a 48K machine turn on their AY interface at the 128's ports.
With --128, a Spectrum 128 snapshot in 48K BASIC's ROM (port 0x7FFD holds
0x10: ROM 1, RAM bank 0 at 0xC000), its own AY at the same ports; the
program lies in bank 2 (and on in bank 0 without PAGEs). With PAGEs, the
program lies in 0x8000-0x9FFF, and the files PAGE, at most 8 KiB each and
at most 14, go where players/zx-spectrum/pages.s looks for them: two to a
bank in banks 0, 1, 3, 4, 6 and 7, then 0xA000 (bank 2), then 0x6000
(bank 5).
The program returns through the word at the top of the stack, 0x0000 here:
the ROM then starts BASIC afresh. The few system variables the ROM's frame
routine reads (the keyboard's state and repeat times) are set as BASIC
sets them, and IY points at them."""
import sys

BASE = 0x8000


def main():
    args = sys.argv[1:]
    is128 = bool(args) and args[0] == "--128"
    if is128:
        args = args[1:]
    if len(args) < 2 or (len(args) > 2 and not is128) or len(args) > 16:
        sys.exit(__doc__)
    pages = [open(p, "rb").read() for p in args[2:]]
    if any(len(p) > 0x2000 for p in pages) or (pages and len(open(args[0], "rb").read()) > 0x2000):
        sys.exit("z80snap.py: a page or, with pages, the program is larger than 8 KiB")
    program = open(args[0], "rb").read()
    if len(program) > 0x10000 - BASE:
        sys.exit("z80snap.py: program too large")
    ram = bytearray(0xC000)                      # 0x4000-0xFFFF
    ram[0x1800:0x1B00] = bytes([0x38]) * 0x300  # attributes: black ink on white paper
    ram[BASE - 0x4000:BASE - 0x4000 + len(program)] = program
    sysvar = lambda addr: addr - 0x4000
    ram[sysvar(23552)] = 0xFF                   # KSTATE: both key sets free
    ram[sysvar(23556)] = 0xFF
    ram[sysvar(23561)] = 35                     # REPDEL, REPPER
    ram[sysvar(23562)] = 5

    header = bytearray(30)
    header[8:10] = (0xFFFE).to_bytes(2, "little")  # SP: the return address 0x0000
    header[10] = 0x3F                            # I, as the ROM leaves it
    header[12] = 7 << 1                          # border white
    header[23:25] = (0x5C3A).to_bytes(2, "little")  # IY: the system variables
    header[29] = 1                               # IM 1, IFF1 = IFF2 = 0
    # PC 0 in the first header: the extra header follows.
    extra = bytearray(54)
    extra[0:2] = BASE.to_bytes(2, "little")      # PC
    extra[29] = 0xFF                             # 0x0000-0x1FFF is ROM
    extra[30] = 0xFF                             # 0x2000-0x3FFF is ROM
    if is128:
        extra[2] = 4                             # hardware: 128
        extra[3] = 0x10                          # last OUT to 0x7FFD
        # Banks 5, 2 and 0 at 0x4000, 0x8000 and 0xC000; a bank is stored as
        # page bank + 3; 0xFFFF = stored as is.
        mapped = {5: 0x0000, 2: 0x4000, 0: 0x8000}
        image = {bank: bytes(ram[at:at + 0x4000]) for bank, at in mapped.items()}
        places = [(bank, half) for bank in (0, 1, 3, 4, 6, 7) for half in (0, 0x2000)]
        places += [(2, 0x2000), (5, 0x2000)]
        for (bank, at), page in zip(places, pages):
            data = bytearray(image.get(bank, bytes(0x4000)))
            data[at:at + len(page)] = page
            image[bank] = bytes(data)
        banks = [(bank + 3, image.get(bank, bytes(0x4000))) for bank in range(8)]
    else:
        extra[2] = 0                             # hardware: 48K
        extra[5] = 0x04                          # AY in use
        # 48K pages: 8 at 0x4000, 4 at 0x8000, 5 at 0xC000.
        banks = [(page, bytes(ram[start:start + 0x4000]))
                 for page, start in ((8, 0x0000), (4, 0x4000), (5, 0x8000))]
    out = header + len(extra).to_bytes(2, "little") + extra
    for page, data in banks:
        out += (0xFFFF).to_bytes(2, "little") + bytes([page]) + data
    open(args[1], "wb").write(out)


if __name__ == "__main__":
    main()
