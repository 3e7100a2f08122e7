#!/usr/bin/env python3
"""Writes a 48K .z80 snapshot (version 3) holding a program loaded at 0x8000,
started there with interrupts off, with the "AY in use" flag set so that
emulators of a 48K machine turn on their AY interface at the 128's ports.
The program returns through the word at the top of the stack, 0x0000 here:
the ROM then starts BASIC afresh. The few system variables the ROM's frame
routine reads (the keyboard's state and repeat times) are set as BASIC
sets them, and IY points at them.
usage: z80snap.py PROGRAM.bin OUT.z80"""
import sys

BASE = 0x8000


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program = open(sys.argv[1], "rb").read()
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
    extra[2] = 0                                 # hardware: 48K
    extra[5] = 0x04                              # AY in use
    extra[29] = 0xFF                             # 0x0000-0x1FFF is ROM
    extra[30] = 0xFF                             # 0x2000-0x3FFF is ROM
    out = header + len(extra).to_bytes(2, "little") + extra
    # 48K pages: 8 at 0x4000, 4 at 0x8000, 5 at 0xC000; 0xFFFF = stored as is.
    for page, start in ((8, 0x0000), (4, 0x4000), (5, 0x8000)):
        out += (0xFFFF).to_bytes(2, "little") + bytes([page]) + ram[start:start + 0x4000]
    open(sys.argv[2], "wb").write(out)


if __name__ == "__main__":
    main()
