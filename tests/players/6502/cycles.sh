#!/usr/bin/env bash
# Cycles per frame of the 6502 replay routine (players/6502/vornal_play.s)
# and of the C decoder (src/replay/replay.c, cl65 -O), measured in sim65, plus the
# code and RAM bytes of each.
#
# sim65 has no cycle counter a program can read, only the total it prints at
# exit (-c). So call K is timed as T(K) - T(K-1), T(K) being the cycles of a
# run that opens the song and makes K calls (timing.c, timeloop.s); the same
# difference for a routine that only returns is subtracted and its known 16
# cycles added back. A figure is thus the cost of one call as an assembly
# caller pays it: loading the arguments (for the C decoder also pushing the
# state pointer), JSR, the routine, RTS.
#
# Usage: tests/players/6502/cycles.sh BUILD_DIR   (BUILD_DIR holds player-songs)
# Songs: the example song (s00) for 655 calls, that is past its second wrap,
# and the all-random song s17 (nearly every frame sets all 16 registers) for
# its reference step count. About 30 s on 2 cores.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/songs"
"$build/player-songs" "$work/songs" >/dev/null
cd "$work"
# Objects go to the work folder (cl65 would put them beside the sources).
cc=(cl65 -t sim6502 -O -I "$src/include")
"${cc[@]}" -c -o vornal_play.o "$src/players/6502/vornal_play.s"
"${cc[@]}" -c -o replay.o "$src/src/replay/replay.c"
for variant in asm c stub; do
  case $variant in
    asm) define=(-DCALL_ASM --asm-define CALL_ASM) ;;
    c) define=(-DCALL_C --asm-define CALL_C) ;;
    stub) define=() ;;
  esac
  "${cc[@]}" "${define[@]}" -c -o "timing-$variant.o" "$here/timing.c"
  "${cc[@]}" "${define[@]}" -c -o "timeloop-$variant.o" "$here/timeloop.s"
done
"${cc[@]}" -m asm.map -o asm.prg timing-asm.o timeloop-asm.o vornal_play.o
"${cc[@]}" -m c.map -o c.prg timing-c.o timeloop-c.o replay.o
"${cc[@]}" -m stub.map -o stub.prg timing-stub.o timeloop-stub.o

# One line per run: PROGRAM SONG K CYCLES.
runs() { # SONG CALLS
  local k
  for ((k = 0; k <= $2; ++k)); do
    for prog in asm c stub; do
      echo "$prog $1 $k"
    done
  done
}
measure() { # PROGRAM SONG K
  local bits="" n=$3 i cycles
  for ((i = 0; i < 16; ++i)); do
    bits=$((n & 1))$bits
    n=$((n >> 1))
  done
  # Song and array at the start of their pages (placements.sh moves them).
  cycles=$(sim65 -c "$1.prg" "songs/$2.pk" "$bits" 00000000 00000000 | awk '/ cycles$/ { print $1 }')
  # 255 stops xargs at once.
  [ -n "$cycles" ] || { echo "sim65 gave no cycle count for $*" >&2; exit 255; }
  echo "$1 $2 $3 $cycles"
}
export -f measure

random_steps=$(awk '$1 == "s17" { print $2 }' songs/list.txt)
{ runs s00 655; runs s17 "$random_steps"; } |
  xargs -P 2 -n 3 bash -c 'measure "$@"' _ >runs.txt
[ "$(wc -l <runs.txt)" -eq $(((656 + random_steps + 1) * 3)) ] || { echo "runs missing" >&2; exit 1; }

# Per call: (T(K) - T(K-1)) - (Tstub(K) - Tstub(K-1)) + 16.
sort -k1,1 -k2,2 -k3,3n runs.txt | awk '
  { t[$1 " " $2 " " $3] = $4; if ($3 > n[$2]) n[$2] = $3 }
  END {
    for (song in n)
      for (k = 1; k <= n[song]; ++k) {
        stub = t["stub " song " " k] - t["stub " song " " (k - 1)]
        if (stub != 51) { print "stub loop pass: " stub " cycles, not 51" > "/dev/stderr"; exit 1 }
        for (p = 0; p < 2; ++p) {
          prog = p ? "c" : "asm"
          print prog, song, k, t[prog " " song " " k] - t[prog " " song " " (k - 1)] - stub + 16
        }
      }
  }' >calls.txt

echo "6502 cycles per call (sim65; arguments, JSR, routine, RTS):"
printf '%-34s %-22s %5s %6s %6s %8s %6s %9s\n' routine song calls first min mean worst "worst 2+"
for prog in asm c; do
  for song in s00 s17; do
    if [ "$prog" = asm ]; then name="vornal_play_next (ca65)"; else name="vornal_replay_next (C, cl65 -O)"; fi
    if [ "$song" = s00 ]; then what="example song"; else what="all-random song"; fi
    awk -v p="$prog" -v s="$song" -v name="$name" -v what="$what" '
      $1 == p && $2 == s {
        c = $4; ++n; sum += c
        if (n == 1) { first = c; min = c; max = c; max2 = 0 }
        if (c < min) min = c
        if (c > max) max = c
        if ($3 > 1 && c > max2) max2 = c
      }
      END { printf "%-34s %-22s %5d %6d %6d %8.1f %6d %9d\n", name, what " (" s ")", n, first, min, sum / n, max, max2 }
    ' calls.txt
  done
done
echo "(first: the first call after opening; the 6502 routine then also points its"
echo " stores at the register array. worst 2+: worst of the calls after the first.)"

# Bytes: segment sizes of each object as linked (map file module list,
# "Size=00007B").
hex='function hex(s,  i, n) { n = 0; s = tolower(substr(s, 6))
  for (i = 1; i <= length(s); ++i) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
  return n }'
segs() { # MAP MODULE
  awk -v m="$2:" "$hex"'
    $1 == m { on = 1; next }
    on && /^    / { s[$1] += hex($3); next }
    on { on = 0 }
    END { printf "code %d, data %d, rodata %d, bss %d, zero page %d", s["CODE"], s["DATA"], s["RODATA"], s["BSS"], s["ZEROPAGE"] }
  ' "$1"
}
modules() { awk '/^Segment list:/ { exit } /:$/ && !/^Modules list/ { print }' "$1" | sort; }
echo
echo "6502 routine, vornal_play.s: $(segs asm.map vornal_play.o) bytes"
echo "  (its code sits in DATA: the decoder, whose stores are patched; the rest in CODE)"
printf '#include "vornal/replay.h"\nunsigned char state_bytes[sizeof(vornal_replay)];\n' >size.c
"${cc[@]}" -c -o size.o size.c
state=$(od65 -S size.o | awk '$1 == "BSS:" { print $2 }')
echo "C decoder, replay.o: $(segs c.map replay.o) bytes (the whole object: also the"
echo "  streaming form and seek); its state, a vornal_replay, is $state bytes, besides cc65's C stack"
runtime=0
while read -r module; do
  bytes=$(awk -v m="$module" "$hex"'$1 == m { on = 1; next } on && /^    / { t += hex($3); next } on { exit } END { print t + 0 }' c.map)
  runtime=$((runtime + bytes))
done < <(comm -23 <(modules c.map) <(modules stub.map) | grep -F '.lib(')
echo "  plus cc65 runtime modules linked only for it: $runtime bytes"

# The routine is meant to cost at most 800 cycles for any frame.
over=$(awk '$1 == "asm" && $4 > 800' calls.txt | wc -l)
if [ "$over" -ne 0 ]; then
  echo "vornal_play_next: $over calls over 800 cycles"
  exit 1
fi
