#!/usr/bin/env bash
# Proves the Z80 replay routine in sdcc's Z80 simulator: every 8-bit test
# song, and a few songs whose frame counts are edge cases for the routine's
# counters, is decoded through vornal_play_next and each step's mask and
# registers must equal the C decoder's, over the whole song and past its
# wrap. Then the MSX, ZX Spectrum 128 and Amstrad CPC chip outputs are
# checked (chip.sh).
# Usage: tests/players/z80/run.sh BUILD_DIR
#   (BUILD_DIR holds player-songs, ymgen, vornal and vornal-frames)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=./lib.sh
. "$here/lib.sh"

mkdir "$work/songs"
"$build/player-songs" "$work/songs" >/dev/null

# Frame counts where the routine's two 8-bit frame counters start at or
# reload with a low byte of 0 (256 frames to go), made with ymgen and packed;
# the reference is vornal-frames' listing (the C decoder) through two wraps.
mkdir "$work/edge"
for tune in "256 0" "512 256" "257 1" "300 44" "300 300"; do
  read -r n l <<<"$tune"
  name=t$n-$l
  "$build/ymgen" tune "$n" "$l" "$work/edge/$name.ym"
  "$build/vornal" "$work/edge/$name.ym" "$work/edge/$name.pk" >/dev/null
  if [ "$l" -lt "$n" ]; then steps=$((n + 2 * (n - l) + 1)); else steps=$((3 * n + 1)); fi
  "$build/vornal-frames" "$work/edge/$name.pk" 0 "$steps" |
    awk '{ printf "%s ", tolower($2); for (i = 3; i <= 18; i++) printf "%s", $i; print "" }' \
      >"$work/edge/$name.ref"
  echo "$name $steps $(wc -c <"$work/edge/$name.pk") 1 $n $l" >>"$work/edge/list.txt"
done
z80_asm "$work" vornal_play
sdcc -mz80 -I"$src/include" -c "$here/harness.c" -o "$work/harness.rel"
sdasz80 -plosgff -o "$work/keep.rel" "$here/keep.s"
sdcc -mz80 --code-loc 0x200 --data-loc 0x8000 "$work/harness.rel" "$work/keep.rel" \
  "$work/vornal_play.rel" -o "$work/harness.ihx"

pass=0
fail=0
while read -r dir name steps size fits8 frames loop; do
  [ "$fits8" = 1 ] || continue
  z80_song_hex "$work/$dir/$name.pk" "$steps" "$work/$name.ihx"
  printf 'run\nquit\n' | sz80 -q -I 'if=rom[0x3ff0]' "$work/harness.ihx" "$work/$name.ihx" \
    >"$work/$name.raw" 2>&1
  grep -E '^[0-9a-f]{4} [0-9a-f]{32}$' "$work/$name.raw" >"$work/$name.out" || true
  guard=$(grep -E '^g[0-9a-f]{4} [0-9a-f]{4}$' "$work/$name.raw" || true)
  if cmp -s "$work/$name.out" "$work/$dir/$name.ref" && [ "$guard" = "ga55a 0000" ]; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    echo "FAIL $name ($frames frames, loop $loop, $size bytes): guard bytes, calls that changed IX/IY/alternates: '$guard'"
    diff "$work/$dir/$name.ref" "$work/$name.out" | head -n 6 || true
  fi
done < <(sed 's/^/songs /' "$work/songs/list.txt"; sed 's/^/edge /' "$work/edge/list.txt")
echo "z80 decoder: $pass songs as the C decoder, $fail differ"

chip_rc=0
"$here/chip.sh" "$build" "$work/songs" >"$work/chip.txt" 2>&1 || chip_rc=$?
cat "$work/chip.txt"
chip_pass=$(grep -c 'as the rule gives$' "$work/chip.txt" || true)
chip_fail=$(grep -c '^FAIL' "$work/chip.txt" || true)
# Each song through the decoder, each song and machine through a chip output
# (a chip check that stopped short counts as one failure).
[ "$chip_rc" = 0 ] || [ "$chip_fail" != 0 ] || chip_fail=1
echo "z80: $((pass + chip_pass)) passed, $((fail + chip_fail)) failed"
[ "$fail" = 0 ] && [ "$pass" -gt 0 ] && [ "$chip_fail" = 0 ] && [ "$chip_pass" -gt 0 ]
