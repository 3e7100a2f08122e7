#!/usr/bin/env bash
# Proof of the 6502 replay routine: every test song meant for the 8-bit CPUs
# is decoded by players/6502/vornal_play.s inside sim65 (cc65's simulator)
# and each step is compared with the C decoder's reference.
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
[ "$failed" -eq 0 ]
