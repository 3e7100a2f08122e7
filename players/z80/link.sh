#!/bin/bash
# Links a Z80 player program: its own start-up and frame handler, a packed
# song (as the symbol _vornal_song, in the code area after the player), the
# replay routine and one machine's chip output. Shared by the machine
# players' build scripts.
#   players/z80/link.sh MAIN.s CHIP.s CODE_LOC DATA_LOC PACKED OUT.ihx
# Needs sdcc (sdcc, sdasz80).
set -euo pipefail
if [ $# -ne 6 ]; then
  echo "usage: link.sh MAIN.s CHIP.s CODE_LOC DATA_LOC PACKED OUT.ihx" >&2
  exit 2
fi
main=$1 chip=$2 code=$3 data=$4 packed=$5 out=$6
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

{
  printf '\t.module song\n\t.globl _vornal_song\n\t.area _CODE\n_vornal_song:\n'
  od -An -v -tu1 "$packed" | awk 'NF { printf "\t.db"; for (i = 1; i <= NF; ++i) printf "%s%s", (i > 1 ? "," : " "), $i; print "" }'
} >"$tmp/song.s"

rels=()
asm() { sdasz80 -plosgff "$tmp/$2.rel" "$1"; rels+=("$tmp/$2.rel"); }
asm "$main" main
asm "$tmp/song.s" song
asm "$here/vornal_play.s" vornal_play
asm "$chip" chip

sdcc -mz80 --no-std-crt0 --code-loc "$code" --data-loc "$data" "${rels[@]}" -o "$tmp/prog.ihx"
cp "$tmp/prog.ihx" "$out"
