#!/usr/bin/env bash
# Cycles per call of the 6502 compact routine (players/6502/vornal_cplay.s,
# vornal_cplay_next), measured, and its code and RAM bytes.
#
# A song's calls are many more than sim65 can time one run per call (real
# songs have up to tens of thousands of frames; sim65 reports only the total
# of a run), so cplay_time.c times them on the cycle-counting 6502 of
# cpu6502.c: it runs the routine of the sim65 timing program (timing.c and
# timeloop.s with CALL_CASM) at the addresses it has there, checks every
# call's mask and registers against the C decoder and counts its cycles,
# + 4 for the caller's LDA #, LDX #. First, every call of three songs is
# timed in sim65 as cycles.sh does (T(K) - T(K-1) - 51 + 16), and each must
# cost on that CPU exactly what sim65 gives.
#
# Then every call of each compact test song (player-songs' compact songs,
# the songs of tests/players/m68k/compact_cases.py that drive every path of
# a compact routine, the song of this routine's longest path), at each of
# the 256 song offsets within a page with the register array at offset 0
# and at 255, and with the array at each of its 256 offsets and the song at
# 0. (The array's offset changes a call only when the store pointer, which
# moves on one byte per register skipped, crosses a page: at 255 it does at
# the first.) Real songs, when ../shared/realsongs is there: vornal-ym, then
# vornal-compact without and with --page 8192, every call, song and array
# at the start of a page. And the test songs with the routine at each of
# 256 places in memory.
#
# Usage: tests/players/6502/compact-cycles.sh BUILD_DIR [all]   (BUILD_DIR
# holds player-songs, and vornal-ym and vornal-compact for the real songs)
# With "all", the real songs are timed at each of the 256 song offsets, the
# array at offset 255 (which costs each call as much as any other or more):
# about 30 minutes on one core.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
if [ "${2:-}" = all ]; then real_offsets=0-255 real_array=255; else real_offsets=0 real_array=0; fi
export real_offsets real_array
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/songs"
"$build/player-songs" "$work/songs" >/dev/null
cd "$work"
cc=(cl65 -t sim6502 -O -I "$src/include")
"${cc[@]}" -c -o timing-stub.o "$here/timing.c"
"${cc[@]}" -c -o timeloop-stub.o "$here/timeloop.s"
"${cc[@]}" -m stub.map -o stub.prg timing-stub.o timeloop-stub.o
measure() { # PROGRAM SONG K: as cycles.sh
  local bits="" n=$3 i cycles
  for ((i = 0; i < 16; ++i)); do
    bits=$((n & 1))$bits
    n=$((n >> 1))
  done
  cycles=$(sim65 -c "$1.prg" "songs/$2.pk" "$bits" 00000000 00000000 | awk '/ cycles$/ { print $1 }')
  [ -n "$cycles" ] || { echo "sim65 gave no cycle count for $*" >&2; exit 255; }
  echo "$1 $2 $3 $cycles"
}
export -f measure
"${cc[@]}" -c -o vornal_cplay.o "$src/players/6502/vornal_cplay.s"
"${cc[@]}" -DCALL_CASM --asm-define CALL_CASM -c -o timing-casm.o "$here/timing.c"
"${cc[@]}" -DCALL_CASM --asm-define CALL_CASM -c -o timeloop-casm.o "$here/timeloop.s"
"${cc[@]}" -m casm.map -Ln casm.lbl -o casm.prg timing-casm.o timeloop-casm.o vornal_cplay.o
host=(cc -std=c99 -O2 -Wall -Wextra -Werror -I "$src/include")
"${host[@]}" "$here/cplay_time.c" "$here/cpu6502.c" "$src/src/replay/compact.c" \
  "$src/src/replay/replay.c" -o cplay-time
"${host[@]}" "$here/worst_song.c" -o worst-song
mkdir cases
python3 "$src/tests/players/m68k/compact_cases.py" cases >/dev/null
./worst-song cases/worst.vc

# sim65 against cpu6502, call by call. measure() reads songs/NAME.pk: the
# cases go there under NAME-c.
csteps() { ./cplay-time casm.prg casm.lbl 0 0 "$1" | awk '{ print $2 }'; }
for song in worst refs-paged every-mask refs; do ln -s "$work/cases/$song.vc" "songs/$song-c.pk"; done
{
  for song in worst refs-paged every-mask; do
    n=$(csteps "cases/$song.vc")
    for ((k = 0; k <= n; ++k)); do echo "casm $song-c $k"; done
  done
  echo "stub refs-c 0"
  echo "stub refs-c 1"
} >cjobs.txt
xargs -P 2 -n 3 bash -c 'measure "$@"' _ <cjobs.txt >cruns.txt
[ "$(wc -l <cruns.txt)" -eq "$(wc -l <cjobs.txt)" ] || { echo "runs missing" >&2; exit 1; }
awk '$1 == "stub" { s[$3] = $4 }
  END { if (s[1] - s[0] != 51) { print "stub loop pass: " s[1] - s[0] " cycles, not 51" > "/dev/stderr"; exit 1 } }' cruns.txt
checked=0
for song in worst refs-paged every-mask; do
  ./cplay-time -c casm.prg casm.lbl 0 0 "cases/$song.vc" | awk '$1 != "calls" { print $3, $4 }' >cpu.txt
  awk -v s="$song-c" '$1 == "casm" && $2 == s { t[$3] = $4; if ($3 > n) n = $3 }
    END { for (k = 1; k <= n; ++k) print k, t[k] - t[k - 1] - 51 + 16 }' cruns.txt >sim.txt
  if ! cmp -s sim.txt cpu.txt; then
    echo "cpu6502 and sim65 differ on $song:"
    diff sim.txt cpu.txt | head -n 6
    exit 1
  fi
  checked=$((checked + $(wc -l <sim.txt)))
done

# Every call at every placement.
shopt -s nullglob
placed() { # LABEL SONG...: min, mean and worst over every call of the songs
  local label=$1 song
  shift
  if [ $# -eq 0 ]; then
    printf '%-44s %6d\n' "$label" 0
    return
  fi
  {
    ./cplay-time casm.prg casm.lbl 0-255 0 "$@"
    ./cplay-time casm.prg casm.lbl 0-255 255 "$@"
    ./cplay-time casm.prg casm.lbl 0 0-255 "$@"
  } | awk -v label="$label" -v songs=$# '
    { n += $2; sum += $6 * $2; if (NR == 1 || $4 < lo) lo = $4; if ($8 > hi) hi = $8 }
    END { printf "%-44s %6d %9d %5d %7.1f %5d\n", label, songs, n, lo, sum / n, hi }'
}
echo
echo "6502 compact routine, vornal_cplay_next: cycles per call as an assembly caller"
echo "pays them (arguments, JSR, routine, RTS), on cpu6502.c, which gave each of"
echo "$checked calls timed in sim65 the same figure. Test songs: every call at every"
echo "placement of song and array; real songs: song and array at the start of a page."
printf '%-44s %6s %9s %5s %7s %5s\n' songs songs calls min mean worst
# player-songs' compact songs meant for the 8-bit CPUs (FITS8 in compact.txt).
psongs=()
if [ -f songs/compact.txt ]; then
  while read -r name _ _ fits8 _; do
    [ "$fits8" = 1 ] && psongs+=("songs/$name.vc")
  done <songs/compact.txt
fi
placed "player-songs' compact songs" "${psongs[@]}" | tee ctable.txt
placed "68000 path songs (masks, references)" cases/every-mask.vc cases/refs.vc cases/refs-paged.vc | tee -a ctable.txt
placed "the 6502 routine's longest path" cases/worst.vc | tee -a ctable.txt

# Where the linker puts the routine moves its branches across pages (a
# branch taken into another page costs a cycle more): the routine after a
# pad of 0 to 255 bytes of CODE, every call of the test songs above, song
# and array at the start of a page; the longest path's song at each of the
# 256 song offsets.
for ((pad = 0; pad < 256; ++pad)); do
  printf '.segment "CODE"\n.res %d\n' "$pad" >pad.s
  "${cc[@]}" -c -o pad.o pad.s
  "${cc[@]}" -Ln pad.lbl -o pad.prg timing-casm.o timeloop-casm.o pad.o vornal_cplay.o
  ./cplay-time pad.prg pad.lbl 0 0 "${psongs[@]}" cases/*.vc | sed "s/^/$pad /"
  ./cplay-time pad.prg pad.lbl 0-255 0 cases/worst.vc | sed "s/^/$pad /"
done | awk '{ n += $3; sum += $7 * $3; if (NR == 1 || $5 < lo) lo = $5; if ($9 > hi) { hi = $9; at = $1 } }
  END { printf "%-44s %6s %9d %5d %7.1f %5d\n", "the test songs, the routine at 256 places", "", n, lo, sum / n, hi
        printf "  (worst with %d bytes before the routine)\n", at }' | tee -a ctable.txt

# Real songs.
real="$src/../shared/realsongs"
if [ ! -d "$real/ym" ]; then
  echo "real songs: none at $real; not timed"
elif [ ! -x "$build/vornal-compact" ]; then
  echo "real songs: $build holds no vornal-compact; not timed"
else
  export build
  real_one() { # SONG: one line per form, "PAGE calls N min M mean X worst W", or why not
    local song=$1 name page out status
    name=$(basename "$song")
    out=$(mktemp -d)
    if ! "$build/vornal-ym" "$song" "$out/song.ym" >/dev/null 2>&1; then
      echo "- refused $name"
    else
      for page in 0 8192; do
        if [ "$page" = 0 ]; then opts=(); else opts=(--page "$page"); fi
        "$build/vornal-compact" "${opts[@]}" "$out/song.ym" "$out/song.vc" >/dev/null
        status=0
        ./cplay-time casm.prg casm.lbl "$real_offsets" "$real_array" "$out/song.vc" \
          >"$out/line" 2>"$out/err" || status=$?
        case $status in
          0) echo "$page $(cat "$out/line") $name" ;;
          3) echo "$page large $name" ;;
          *) echo "FAIL $page $name: $(cat "$out/err")" ;;
        esac
      done
    fi
    rm -rf "$out"
  }
  export -f real_one
  printf '%s\n' "$real"/ym/* | xargs -P 2 -I{} bash -c 'real_one "$@"' _ {} >real.txt
  if grep -q '^FAIL' real.txt; then
    grep '^FAIL' real.txt
    exit 1
  fi
  refused=$(grep -c '^- refused' real.txt || true)
  echo "real songs: song offsets $real_offsets, array offset $real_array"
  for page in 0 8192; do
    if [ "$page" = 0 ]; then label="real songs, one page"; else label="real songs, pages of $page bytes"; fi
    awk -v p="$page" -v label="$label" '
      $1 == p && $2 == "calls" { ++songs; n += $3; sum += $7 * $3; if (songs == 1 || $5 < lo) lo = $5; if ($9 > hi) { hi = $9; at = $NF } }
      $1 == p && $2 == "large" { ++large }
      END { printf "%-44s %6d %9d %5d %7.1f %5d\n", label, songs, n, lo, sum / n, hi
            printf "  (worst in %s; %d songs too large for the 6502 to hold whole)\n", at, large }' real.txt | tee -a ctable.txt
  done
  echo "  ($refused real songs refused by vornal-ym: damaged, or sample and tracker forms)"
fi

# Bytes: the routine's segments, and the 700-cycle bound.
echo
echo "6502 compact routine, vornal_cplay.s: $(od65 -S vornal_cplay.o | awk '
  $1 == "CODE:" { c = $2 } $1 == "BSS:" { b = $2 } $1 == "ZEROPAGE:" { z = $2 }
  END { printf "code %d (read-only: it runs from ROM), bss %d, zero page %d bytes", c, b, z }')"
if awk '$NF ~ /^[0-9]+$/ && $NF > 700 { bad = 1 } END { exit !bad }' ctable.txt; then
  echo "vornal_cplay_next: calls over 700 cycles"
  exit 1
fi
