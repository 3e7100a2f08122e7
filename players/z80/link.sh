#!/bin/bash
# Links a Z80 player program: its own start-up and frame handler, the song
# (as the symbol _vornal_song, in the code area after the player), the
# replay routine and one machine's chip output. Shared by the machine
# players' build scripts.
#   players/z80/link.sh FORM CHIP MAIN.s CODE_LOC DATA_LOC SONG OUT.ihx [PAGES.s]
# FORM: plain (a packed song: vornal_play.s and chip_CHIP.s), compact (a
# compact song in one piece: vornal_cplay.s and the fused cplay_CHIP.s) or
# banked (SONG is only the compact song's prefix and compact header, its
# last 8 bytes, which get the symbol _vornal_chead; its pages lie in banks
# that PAGES.s maps in). CHIP: msx or zx128.
# For banked, the routine's two marked pieces that know where pages lie
# (PAGES and WRAP in cplay_items.inc) become calls of PAGES.s's bank_next
# and bank_wrap, in a copy of the routine's sources made here.
# Everything is assembled in a temporary folder of its own, so no file in
# the folder it runs from can stand in for a source or an include.
# Needs sdcc (sdcc, sdasz80).
set -euo pipefail
if [ $# -lt 7 ] || [ $# -gt 8 ]; then
  echo "usage: link.sh FORM CHIP MAIN.s CODE_LOC DATA_LOC SONG OUT.ihx [PAGES.s]" >&2
  exit 2
fi
form=$1 chip=$2 main=$3 code=$4 data=$5 song=$6 out=$7 pages=${8:-}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# db LABEL FILE: the file's bytes as .db lines under a global label.
db() {
  printf '%s::\n' "$1"
  od -An -v -tu1 "$2" | awk 'NF { printf "\t.db"; for (i = 1; i <= NF; ++i) printf "%s%s", (i > 1 ? "," : " "), $i; print "" }'
}
{
  printf '\t.module song\n\t.area _CODE\n'
  if [ "$form" = banked ]; then
    size=$(wc -c <"$song")
    head -c $((size - 8)) "$song" >"$tmp/prefix.bin"
    tail -c 8 "$song" >"$tmp/chead.bin"
    db _vornal_song "$tmp/prefix.bin"
    db _vornal_chead "$tmp/chead.bin"
  else
    db _vornal_song "$song"
  fi
} >"$tmp/song.s"

case $form in
  plain) cp "$here/vornal_play.s" "$here/chip_$chip.s" "$tmp/" ;;
  compact | banked) cp "$here/vornal_cplay.s" "$here/cplay_$chip.s" "$here"/cplay_*.inc "$tmp/" ;;
  *)
    echo "link.sh: FORM is plain, compact or banked" >&2
    exit 2
    ;;
esac
if [ "$form" = banked ]; then
  awk '
    /^cw_next_page:/ { print; print "\tcall\tbank_next"; skip = 1; pages++; next }
    skip && /^;; HL = a page/ { skip = 0 }
    skip { next }
    /^cw_end:/ { print; print "\tcall\tbank_wrap"; wraps++; next }
    { print }
    END { exit !(pages == 1 && wraps == 1 && !skip) }' "$here/cplay_items.inc" >"$tmp/cplay_items.inc" || {
    echo "link.sh: cplay_items.inc no longer has the PAGES and WRAP pieces build.sh replaces" >&2
    exit 1
  }
fi

rels=()
asm() { (cd "$tmp" && sdasz80 -plosgff "$2.rel" "$1"); rels+=("$tmp/$2.rel"); }
# The song last: in a 32 KiB cartridge it runs on past 0x8000, which the
# code must not.
asm "$main" main
if [ "$form" = plain ]; then
  asm "$tmp/vornal_play.s" vornal_play
  asm "$tmp/chip_$chip.s" chip
else
  asm "$tmp/vornal_cplay.s" vornal_cplay
  asm "$tmp/cplay_$chip.s" chip
fi
[ -z "$pages" ] || asm "$pages" pages
asm "$tmp/song.s" song

(cd "$tmp" && sdcc -mz80 --no-std-crt0 --code-loc "$code" --data-loc "$data" "${rels[@]}" -o prog.ihx)
cp "$tmp/prog.ihx" "$out"
