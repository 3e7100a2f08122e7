#!/usr/bin/env bash
# The 68000 compact-song routines on a cycle-exact Atari ST (Hatari, no TOS):
# vc_frame's chip writes, traced by Hatari, must be the C decoder's frames
# under the chip rule, call by call; no call may end in an exception (a word
# read at an odd address: half of the songs lie at one); on compact_cases.py's
# songs vornal_cplay_next must equal the C decoder, run beside it, at every
# step; and each call is timed between two breakpoints reading Hatari's
# cycle counter (the ST's bus and sound chip wait states included).
# vornal_cplay_next is timed on the test songs, vc_frame on all. Songs: compact_cases.py's (every mask byte, every kind of
# reference, pages of 256 bytes and 1 KiB) at an even and an odd address;
# every compact song player-songs writes; and, when ../shared/realsongs is
# there, its YM songs, converted for the ST by vornal-ym and made compact by
# vornal-compact: by default the few that compact_pick.py picks (those whose
# calls open nested runs, or a run before a frame of 12 registers or more,
# most often: all of them take 10 minutes of CPU), with `all` every one.
# Prints a table of cycles and the code and RAM sizes; fails on any
# difference, when a vc_frame call of a song vornal-compact made (test or
# real) takes more than 850 cycles, or one of compact_cases.py's songs more
# than 1020 (their worst, a run inside a run before a frame of all 14
# registers, is a path vornal-compact's songs do not take: docs/replay.md).
# Usage: tests/players/m68k/compact_cycles.sh BUILD_DIR [all]  (BUILD_DIR
# holds player-songs, vornal-ym and vornal-compact)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
budget=850 cases_budget=1020
# Real songs picked by compact_pick.py: this many by each of its counts.
pick=4

as=(m68k-linux-gnu-as -mcpu=68000)
# The interpreter itself, not a wrapper script: it runs three times a song.
py=$(python3 -c 'import sys; print(sys.executable)')
cc=(m68k-linux-gnu-gcc -std=c99 -Wall -Wextra -Werror -Os -mcpu=68000 -ffreestanding
    -fno-asynchronous-unwind-tables -I"$src/include" -I"$src/src/replay")
"${as[@]}" -I "$src/players/m68k" "$src/players/m68k/vornal_compact_st.s" -o "$work/vornal_compact_st.o"
"${as[@]}" "$src/players/m68k/vornal_compact.s" -o "$work/vornal_compact.o"
"${cc[@]}" -c "$src/src/replay/compact.c" -o "$work/compact.o"
"${cc[@]}" -c "$src/src/replay/replay.c" -o "$work/replay.o"
"${cc[@]}" -c "$here/bench_ccheck.c" -o "$work/bench_ccheck.o"
cc -std=c99 -O2 -I"$src/include" -I"$src/src/replay" "$here/compact_frames.c" "$src/src/replay/replay.c" \
  "$src/src/replay/compact.c" -o "$work/compact_frames"

# The songs: GROUP NAME FILE STEPS ODD.
mkdir "$work/cases" "$work/songs"
python3 "$here/compact_cases.py" "$work/cases"
while read -r name steps _frames _loop; do
  for odd in 0 1; do
    echo "cases $name.$odd $work/cases/$name.vc $steps $odd"
  done
done <"$work/cases/cases.txt" >"$work/list"
"$build/player-songs" "$work/songs" >/dev/null
n=0
while read -r name steps _rest; do
  n=$((n + 1))
  echo "test-songs $name $work/songs/$name.vc $steps $((n & 1))"
done <"$work/songs/compact.txt" >>"$work/list"
realsongs="$src/../shared/realsongs/ym"
if [ ! -d "$realsongs" ]; then
  echo "no real songs: $realsongs is absent"
elif [ ! -x "$build/vornal-compact" ]; then
  echo "no real songs: $build/vornal-compact is not built"
else
  mkdir "$work/real"
  n=0
  # The whole list first (vornal-ym and vornal-compact on every song take a
  # minute), then the songs to time.
  for song in "$realsongs"/*.ym; do
    n=$((n + 1))
    base="$work/real/r$n"
    "$build/vornal-ym" --machine st "$song" "$base.ym" >/dev/null 2>&1 || continue
    "$build/vornal-compact" "$base.ym" "$base.vc" >/dev/null || { echo "vornal-compact fails on $song"; exit 1; }
    frames=$(od -A n -t u1 -j 12 -N 4 "$base.ym" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
    loop=$(od -A n -t u1 -j 28 -N 4 "$base.ym" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
    [ "$loop" -lt "$frames" ] || loop=0
    echo "real-songs $(basename "$song" .ym) $base.vc $((2 * frames - loop + 1)) $((n & 1))"
  done >"$work/real.list"
  if [ "${2:-}" = all ]; then
    cat "$work/real.list" >>"$work/list"
  else
    python3 "$here/compact_pick.py" "$pick" "$work/real.list" >"$work/picked"
    cat "$work/picked" >>"$work/list"
    echo "real songs: $(wc -l <"$work/picked") of $(wc -l <"$work/real.list") timed, those compact_pick.py picks (every one: \`$0 BUILD_DIR all\`)"
  fi
fi

# run_bench DIR PROGRAM LABEL...: runs PROGRAM in Hatari with a breakpoint on
# each label that tracks the cycle counter, so that Hatari prints it at every
# hit without stopping (much faster than a command file per hit);
# DIR/PROGRAM.log gets the values. Extra Hatari options come from the array
# `extra`. Fails when the program ends with an exception or a difference.
run_bench() {
  local dir=$1 prog=$2 label offset status=0
  shift 2
  for label in "$@"; do
    offset=$(awk -v l="$label" '$2 == l { print $1 }' "$dir/$prog.sym")
    # Hatari without TOS loads the text segment at 0x1100.
    printf 'b pc = $%x && CycleCounter ! CycleCounter :trace :quiet\n' $((0x1100 + 0x$offset))
  done >"$dir/$prog.ini"
  (cd "$dir" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 900 hatari --log-level error \
    --sound off --fast-forward on --run-vbls 200000 --tos none "${extra[@]}" --parse "$prog.ini" \
    "$dir/$prog" >"$dir/$prog.log" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$prog: the 68000 stopped on an exception, or a routine disagreed with the C decoder (exit $status)"
    tail -n 5 "$dir/$prog.log"
    return 1
  fi
}

# run_song DIR GROUP NAME FILE STEPS ODD: for the test songs,
# vornal_cplay_next timed; for every song, vc_frame timed, its chip writes
# traced and checked. Leaves DIR/checked (the check's line).
run_song() {
  local dir=$1 group=$2 name=$3 file=$4 steps=$5 odd=$6 cdec frame object checked extra
  mkdir "$dir"
  cp "$file" "$dir/song.vc"
  "$work/compact_frames" "$dir/song.vc" "$steps" >"$dir/frames.txt"
  # The C decoder beside vornal_cplay_next on compact_cases.py's songs only:
  # compact.sh compares the two on every song; here a real 68000 core
  # faults on any word read at an odd address, which ends the program.
  cdec=$([ "$group" = cases ] && echo 1 || echo 0)
  frame0=$([ "$group" = real-songs ] && echo 1 || echo 0)
  for frame in $frame0 1; do
    "${as[@]}" --defsym STEPS="$steps" --defsym ODD="$odd" --defsym FRAME=$frame \
      --defsym CDEC=$((cdec & (1 - frame))) -I "$dir" "$here/bench_compact.s" -o "$dir/bench$frame.o"
    object=$([ $frame = 1 ] && echo vornal_compact_st.o || echo vornal_compact.o)
    "$py" "$src/players/atari-st/mkprg.py" "$dir/B$frame.PRG" "$dir/bench$frame.o" "$work/$object" \
      "$work/compact.o" "$work/replay.o" "$work/bench_ccheck.o" >/dev/null
  done
  extra=()
  if [ "$cdec" = 1 ]; then
    run_bench "$dir" B0.PRG t_next t_next_end t_c t_c_end || return 1
  elif [ "$frame0" = 0 ]; then
    run_bench "$dir" B0.PRG t_next t_next_end || return 1
  fi
  extra=(--trace psg_write --trace-file "$dir/psg.log")
  run_bench "$dir" B1.PRG t_frame t_frame_end || return 1
  sym() { printf %x $((0x1100 + 0x$(awk -v l="$1" '$2 == l { print $1 }' "$dir/B1.PRG.sym"))); }
  if ! checked=$("$py" "$here/check_chip.py" "$dir/psg.log" "$dir/frames.txt" "$steps" \
    "$(sym vc_frame)" "$(sym vc_frame_end)"); then
    echo "vc_frame's chip writes differ from the C decoder's frames"
    echo "$checked"
    return 1
  fi
  rm "$dir/psg.log"
  echo "$checked" >"$dir/checked"
}

# Two songs at a time, one per core.
i=0
while read -r group name file steps odd; do
  i=$((i + 1))
  (run_song "$work/run$i" "$group" "$name" "$file" "$steps" "$odd" >"$work/run$i.out" 2>&1 ||
    touch "$work/run$i.failed") &
  while [ "$(jobs -rp | wc -l)" -ge 2 ]; do wait -n || true; done
done <"$work/list"
wait
rows=() checks=() i=0 failed=0
while read -r group name file steps odd; do
  i=$((i + 1))
  if [ -e "$work/run$i.failed" ]; then
    echo "$name ($group):"
    sed 's/^/  /' "$work/run$i.out"
    failed=$((failed + 1))
    continue
  fi
  checks+=("$(cat "$work/run$i/checked")")
  rows+=("$group" "$name" "$work/run$i/B$([ "$group" = real-songs ] && echo 1 || echo 0).PRG" \
    "$work/run$i/B1.PRG")
done <"$work/list"
if [ "$failed" -ne 0 ]; then
  echo "68000 compact routines: $failed of $i songs failed"
  exit 1
fi

python3 "$here/compact_table.py" "$budget" "${rows[@]}" | tee "$work/table"
echo
printf '%s\n' "${checks[@]}" | awk '{ n++; w += $1 } END { printf "vc_frame wrote every frame as the C decoder: %d songs, %d chip writes\n", n, w }'
echo
echo "Code and data bytes (m68k-linux-gnu-size):"
m68k-linux-gnu-size "$work/vornal_compact.o" "$work/vornal_compact_st.o" "$work/compact.o" | sed "s|$work/||"
echo "RAM: $(m68k-linux-gnu-size -A "$work/vornal_compact.o" | awk '$1 == ".bss" { print $2 }') bytes of state in .bss"
# vornal-compact's songs (test and real) stay within the aim; compact_cases.py's
# songs put full frames behind every kind of reference on purpose, paths
# vornal-compact avoids, and have a bound of their own against slower code.
over=$(awk -v b="$budget" -v c="$cases_budget" '$1 == "worst" &&
  $4 > ($3 == "cases" ? c : b) { print $3 ": " $4 " (" $5 " calls over " b ")" }' "$work/table")
if [ -n "$over" ]; then
  echo "vc_frame takes more than $budget cycles on a song vornal-compact made, or more than"
  echo "$cases_budget on compact_cases.py's:"
  echo "$over"
  exit 1
fi
