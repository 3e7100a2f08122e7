#!/bin/bash
# Builds the ZX Spectrum program: a 48K .z80 snapshot (AY in use) that plays
# a packed song on the AY at the 128's ports.
#   sh players/zx-spectrum/build.sh PACKED OUT.z80
# Needs sdcc (sdcc, sdasz80, makebin) and python3.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: build.sh PACKED OUT.z80" >&2
  exit 2
fi
packed=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Code and song from 0x8000, C data at 0xF000, stack down from 0xFDFD,
# vectors at 0xFE00.
bash "$root/players/z80/link.sh" "$here/zx.s" "$root/players/z80/chip_zx128.s" 0x8020 0xF000 \
  "$packed" "$tmp/zx.ihx"
makebin -s 65536 -p "$tmp/zx.ihx" "$tmp/all.bin"
end=$(wc -c <"$tmp/all.bin")
if [ "$end" -gt $((0xF000)) ]; then
  echo "build.sh: song too large: the program would end at $end, past 0xF000" >&2
  exit 1
fi
tail -c +$((0x8000 + 1)) "$tmp/all.bin" >"$tmp/prog.bin"
python3 "$here/z80snap.py" "$tmp/prog.bin" "$out"
echo "$out: program 0x8000-$(printf '0x%04X' $((end - 1)))" >&2
