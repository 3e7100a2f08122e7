#!/bin/bash
# Builds the MSX cartridge: a 16 KiB ROM image that plays a packed song.
#   sh players/msx/build.sh PACKED OUT.rom
# Needs sdcc (sdcc, sdasz80, makebin). The song must fit in the cartridge
# beside the player (the build says so when it does not).
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: build.sh PACKED OUT.rom" >&2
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

asm "$here/cart.s" cart
asm "$tmp/song.s" song
asm "$z80/vornal_play.s" vornal_play
asm "$z80/chip_msx.s" chip_msx

sdcc -mz80 --no-std-crt0 --code-loc 0x4020 --data-loc 0xC000 "${rels[@]}" -o "$tmp/cart.ihx"

# Everything must lie in 0x4000-0x7FFF.
end=$(makebin -s 65536 -p "$tmp/cart.ihx" - | wc -c)
if [ "$end" -gt 32768 ]; then
  echo "build.sh: song too large: the cartridge would need $((end - 16384)) bytes of 16384" >&2
  exit 1
fi
makebin -s 32768 -o 16384 "$tmp/cart.ihx" "$out"
echo "$out: $((end - 16384)) of 16384 bytes used" >&2
