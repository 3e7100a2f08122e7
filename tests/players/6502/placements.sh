#!/usr/bin/env bash
# Worst-case cycles of the 6502 replay routine over where the song and the
# register array lie. A read through (pos),y that crosses a page costs a
# cycle more, and so does stepping the record pointer into the next page;
# where the song starts decides which records do that, where the array
# starts decides what patching the stores costs in the first call. So the
# figures of cycles.sh, for one placement, are not bounds.
#
# Measured in sim65 as cycles.sh does (call K costs T(K) - T(K-1), less the
# loop's 51 cycles, plus the 16 an assembly caller pays), with timing.c
# placing the song at each of the 256 offsets within a page and the array at
# each of the 256:
# - every call of the song for its reference step count (through the song,
#   the loop again and the next wrap; after that the routine's state repeats
#   that of the first wrap, and so do the calls) at every song offset, array
#   at the start of a page;
# - its first call at every song offset with every array offset;
# - checks: what comes before the first call (open, the set-up) costs the
#   same for every array offset, and the array offset changes no later call.
# The song is by default the all-random one (s17: nearly every frame sets
# all 16 registers, the worst case).
# Usage: tests/players/6502/placements.sh BUILD_DIR [SONG]   (BUILD_DIR holds
# player-songs, SONG is one of its names; for s17 about 220,000 sim65 runs,
# 2 at a time)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
song=${2:-s17}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/songs"
"$build/player-songs" "$work/songs" >/dev/null
cd "$work"
cc -std=c99 -D_POSIX_C_SOURCE=200809L -O2 -Wall -Wextra -Werror "$here/sweep.c" -o sweep
cc65=(cl65 -t sim6502 -O -I "$src/include")
"${cc65[@]}" -c -o vornal_play.o "$src/players/6502/vornal_play.s"
for variant in asm stub; do
  if [ $variant = asm ]; then define=(-DCALL_ASM --asm-define CALL_ASM); else define=(); fi
  "${cc65[@]}" "${define[@]}" -c -o "timing-$variant.o" "$here/timing.c"
  "${cc65[@]}" "${define[@]}" -c -o "timeloop-$variant.o" "$here/timeloop.s"
done
"${cc65[@]}" -m asm.map -o asm.prg timing-asm.o timeloop-asm.o vornal_play.o
"${cc65[@]}" -m stub.map -o stub.prg timing-stub.o timeloop-stub.o
# timing.c puts the song at $8000 and the array at $C200: the program must
# end below them (its stack is at the top of memory).
for map in asm.map stub.map; do
  end=$(awk '/^Segment list:/ { on = 1 } on && $1 == "BSS" { print $3; exit }' "$map")
  [ -n "$end" ] && [ $((0x$end)) -lt $((0x8000)) ] ||
    { echo "$map: the program reaches \$$end" >&2; exit 1; }
done

steps=$(awk -v s="$song" '$1 == s && $4 == 1 { print $2 }' songs/list.txt)
[ -n "$steps" ] || { echo "no song $song for the 8-bit CPUs" >&2; exit 1; }
{
  for ((o = 0; o < 256; ++o)); do
    for ((a = 0; a < 256; ++a)); do echo "songs/$song.pk 1 $o $a"; done
    for ((k = 0; k <= steps; ++k)); do echo "songs/$song.pk $k $o 0"; done
  done
  for ((a = 0; a < 256; ++a)); do echo "songs/$song.pk 0 0 $a"; echo "songs/$song.pk 0 255 $a"; done
  for ((k = 0; k <= steps; ++k)); do echo "songs/$song.pk $k 0 248"; done
} | sort -u >jobs.txt
split -n r/2 jobs.txt part.
./sweep asm.prg <part.aa >runs.aa &
first=$!
./sweep asm.prg <part.ab >runs.ab &
second=$!
wait $first && wait $second || { echo "a sim65 run failed" >&2; exit 1; }
[ "$(cat runs.aa runs.ab | wc -l)" -eq "$(wc -l <jobs.txt)" ] || { echo "runs missing" >&2; exit 1; }
# The loop without the routine: 51 cycles a pass, wherever the song and array.
printf "songs/$song.pk %s\n" "0 0 0" "1 0 0" "0 255 248" "1 255 248" | ./sweep stub.prg >stub.txt
awk '{ t[$3 " " $4, $2] = $5 }
  END { if (t["0 0", 1] - t["0 0", 0] != 51 || t["255 248", 1] - t["255 248", 0] != 51) exit 1 }' \
  stub.txt || { echo "stub loop pass: not 51 cycles" >&2; exit 1; }

cat runs.aa runs.ab | awk -v steps="$steps" -v song="$song" '
  { t[$2, $3, $4] = $5 }
  function call(k, o, a) { return t[k, o, a] - t[k - 1, o, a] - 51 + 16 }
  END {
    for (a = 0; a < 256; ++a)
      if (t[0, 0, a] != t[0, 0, 0] || t[0, 255, a] != t[0, 255, 0]) {
        print "what comes before the first call costs differ with the array offset"; bad = 1
      }
    for (k = 2; k <= steps; ++k)
      if (call(k, 0, 248) != call(k, 0, 0)) { print "call " k " costs differ with the array offset"; bad = 1 }
    for (o = 0; o < 256; ++o)
      for (a = 0; a < 256; ++a) {
        c = t[1, o, a] - t[0, o, 0] - 51 + 16
        if (n++ == 0 || c > hi) { hi = c; hio = o; hia = a }
        if (n == 1 || c < lo) lo = c
      }
    for (o = 0; o < 256; ++o) {
      pw = 0
      for (k = 2; k <= steps; ++k) {
        c = call(k, o, 0); sum += c
        if (cnt++ == 0 || c < m) m = c
        if (cnt == 1 || c > w) { w = c; wo = o; wk = k }
        if (c > pw) pw = c
      }
      if (o == 0 || pw < pl) pl = pw
    }
    print "6502 vornal_play_next, song " song ", cycles per call as an assembly"
    print "caller pays (arguments, JSR, routine, RTS), measured at every placement:"
    printf "  first call, %d placements (256 song offsets x 256 array offsets): best %d, worst %d\n", n, lo, hi
    printf "    (worst with the song %d bytes into a page, the array %d)\n", hio, hia
    printf "  calls 2-%d, 256 song offsets (array at a page start): min %d, mean %.1f, worst %d\n", steps, m, sum / cnt, w
    printf "    (worst: call %d with the song %d bytes into a page; the worst call of each\n", wk, wo
    printf "    placement ranges from %d to %d)\n", pl, w
    exit bad
  }'
