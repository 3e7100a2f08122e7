#!/usr/bin/env bash
# Proof of the 6502 replay routines: every test song meant for the 8-bit CPUs
# is decoded by players/6502/vornal_play.s inside sim65 (cc65's simulator)
# and each step is compared with the C decoder's reference; then the same
# for compact songs and players/6502/vornal_cplay.s.
# Usage: tests/players/6502/run.sh BUILD_DIR   (BUILD_DIR holds player-songs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/songs"
"$build/player-songs" "$work/songs" >/dev/null
# Objects go to the work folder (cl65 would put them beside the sources).
cl65 -t sim6502 -O -I "$src/include" -c -o "$work/harness.o" "$here/harness.c"
cl65 -t sim6502 -c -o "$work/vornal_play.o" "$src/players/6502/vornal_play.s"
cl65 -t sim6502 -o "$work/harness.prg" "$work/harness.o" "$work/vornal_play.o"

songs=0
failed=0
while read -r name steps size fits8 frames loop; do
  [ "$fits8" = 1 ] || continue
  songs=$((songs + 1))
  # The harness plays the song twice (two register arrays, reopened).
  cat "$work/songs/$name.ref" "$work/songs/$name.ref" >"$work/want.txt"
  if ! sim65 "$work/harness.prg" "$work/songs/$name.pk" "$steps" >"$work/got.txt"; then
    echo "FAIL $name: the harness reported a fault ($size bytes, $frames frames, loop $loop)"
    failed=$((failed + 1))
  elif ! cmp -s "$work/want.txt" "$work/got.txt"; then
    echo "FAIL $name: differs from the C decoder ($size bytes, $frames frames, loop $loop)"
    diff "$work/want.txt" "$work/got.txt" | head -n 6 || true
    failed=$((failed + 1))
  fi
done <"$work/songs/list.txt"

if [ "$songs" -eq 0 ]; then
  echo "no song for the 8-bit CPUs in the list"
  failed=$((failed + 1))
fi
echo "6502: $((songs - failed)) passed, $failed failed"

# The compact routine, players/6502/vornal_cplay.s: every compact song that
# player-songs writes (with and without pages), the songs that drive every
# path of the 68000 compact routines (every mask, references of every kind
# at both depths, full 1 KiB pages, runs ending on page ends) and the song
# of the 6502 routine's longest path, each played twice by the harness like
# the packed ones, against the C decoder's frames (compact-ref).
cc=(cc -std=c99 -O2 -Wall -Wextra -Werror -I "$src/include")
"${cc[@]}" "$here/compact_ref.c" "$src/src/replay/compact.c" "$src/src/replay/replay.c" -o "$work/compact-ref"
"${cc[@]}" "$here/worst_song.c" -o "$work/worst-song"
cl65 -t sim6502 -O -I "$src/include" -DCOMPACT -c -o "$work/charness.o" "$here/harness.c"
cl65 -t sim6502 -c -o "$work/vornal_cplay.o" "$src/players/6502/vornal_cplay.s"
cl65 -t sim6502 -o "$work/charness.prg" "$work/charness.o" "$work/vornal_cplay.o"
mkdir "$work/cases"
python3 "$src/tests/players/m68k/compact_cases.py" "$work/cases" >/dev/null
"$work/worst-song" "$work/cases/worst.vc"

csongs=0
cfailed=0
shopt -s nullglob
for song in "$work"/songs/*.vc "$work"/cases/*.vc; do
  name=${song#"$work"/}
  size=$(wc -c <"$song")
  if [ "$size" -gt 16384 ]; then
    echo "$name: $size bytes, more than the harness holds; skipped"
    continue
  fi
  csongs=$((csongs + 1))
  if ! "$work/compact-ref" "$song" >"$work/ref.txt"; then
    echo "FAIL $name: the C decoder rejects it"
    cfailed=$((cfailed + 1))
    continue
  fi
  steps=$(wc -l <"$work/ref.txt")
  cat "$work/ref.txt" "$work/ref.txt" >"$work/want.txt"
  if ! sim65 "$work/charness.prg" "$song" "$steps" >"$work/got.txt"; then
    echo "FAIL $name: the harness reported a fault ($size bytes, $steps steps)"
    cfailed=$((cfailed + 1))
  elif ! cmp -s "$work/want.txt" "$work/got.txt"; then
    echo "FAIL $name: differs from the C decoder ($size bytes, $steps steps)"
    diff "$work/want.txt" "$work/got.txt" | head -n 6 || true
    cfailed=$((cfailed + 1))
  fi
done
if [ "$csongs" -lt 2 ]; then
  echo "no compact songs to play"
  cfailed=$((cfailed + 1))
fi
echo "6502 compact: $((csongs - cfailed)) passed, $cfailed failed"
[ "$failed" -eq 0 ] && [ "$cfailed" -eq 0 ]
