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
z80=$root/players/z80
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The song as assembly source, in the code area after the player.
{
  printf '\t.module song\n\t.globl _vornal_song\n\t.area _CODE\n_vornal_song:\n'
  od -An -v -tu1 "$packed" | awk 'NF { printf "\t.db"; for (i = 1; i <= NF; ++i) printf "%s%s", (i > 1 ? "," : " "), $i; print "" }'
} >"$tmp/song.s"

rels=()
asm() { sdasz80 -plosgff "$tmp/$2.rel" "$1"; rels+=("$tmp/$2.rel"); }

asm "$here/zx.s" zx
asm "$tmp/song.s" song
asm "$z80/vornal_play.s" vornal_play
asm "$z80/chip_zx128.s" chip_zx128

# Code and song from 0x8000, C data at 0xF000, stack down from 0xFDFD,
# vectors at 0xFE00.
sdcc -mz80 --no-std-crt0 --code-loc 0x8020 --data-loc 0xF000 "${rels[@]}" -o "$tmp/zx.ihx"
makebin -s 65536 -p "$tmp/zx.ihx" "$tmp/all.bin"
end=$(wc -c <"$tmp/all.bin")
if [ "$end" -gt $((0xF000)) ]; then
  echo "build.sh: song too large: the program would end at $end, past 0xF000" >&2
  exit 1
fi
tail -c +$((0x8000 + 1)) "$tmp/all.bin" >"$tmp/prog.bin"
python3 "$here/z80snap.py" "$tmp/prog.bin" "$out"
echo "$out: program 0x8000-$(printf '0x%04X' $((end - 1)))" >&2
