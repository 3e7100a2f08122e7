#!/usr/bin/env bash
# Cycles of the 68000 replay routine on a cycle-exact Atari ST (Hatari, no
# TOS), per frame: vornal_play_next alone, vornal_play_next + the ST's
# vornal_chip_write, vp_frame (vornal_play_st.s: decode and chip writes in one
# pass), and the C decoder's vornal_replay_next (src/replay/replay.c, gcc -Os
# -mcpu=68000) for comparison. Each call is timed between two breakpoints
# reading Hatari's cycle counter; wait states of the ST's bus and of the
# sound chip are included. The same programs check, step by step, that the
# routines agree with the C decoder on the real 68000 core, with the song at
# an even or an odd address (where a word read of song data is an address
# error: the C decoder is also run built with -O2 there), and that vp_frame's
# chip writes, traced by Hatari, are the ones each frame asks for; any
# difference fails the script. vp_frame is also checked, untimed, on the
# songs whose frame count or loop frame is a multiple of 256. Prints a table,
# then code and RAM sizes.
# Usage: tests/players/m68k/cycles.sh BUILD_DIR   (BUILD_DIR holds player-songs
# and vornal-frames)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/songs"
"$build/player-songs" "$work/songs" >/dev/null
python3 "$here/every_mask.py" "$work/songs/every-mask.pk"
as=(m68k-linux-gnu-as -mcpu=68000)
cc=(m68k-linux-gnu-gcc -std=c99 -Wall -Wextra -Werror -Os -mcpu=68000 -ffreestanding
    -fno-asynchronous-unwind-tables -I"$src/include")
"${as[@]}" "$src/players/m68k/vornal_play.s" -o "$work/vornal_play.o"
"${as[@]}" "$src/players/m68k/chip_st.s" -o "$work/chip_st.o"
"${as[@]}" -I "$src/players/m68k" "$src/players/m68k/vornal_play_st.s" -o "$work/vornal_play_st.o"
# Plain -Os, as a user would build it: half of the songs lie at an odd
# address, where a word read of song data is an address error on the 68000,
# so these runs also prove that the C decoder reads the song a byte at a time.
"${cc[@]}" -fstack-usage -c "$src/src/replay/replay.c" -o "$work/replay.o"
"${cc[@]}" -c "$here/bench_check.c" -o "$work/bench_check.o"

# Songs: the example song through two wraps and more, every frame changing
# every register (the worst case), sparse frames, all kinds of masks, a
# prefix of odd length, digidrums (4-byte lengths at odd addresses), a loop
# record past 64 KiB, and every value of both mask bytes (every body of
# vp_frame; every_mask.py).
# NAME STEPS ODD DESCRIPTION
songs="s00 700 0 example-song
s17 601 1 all-random
s22 801 0 sparse-3-per-frame
s25 182 1 mask-patterns
s26 91 0 odd-prefix
s28 301 1 digidrums-long-strings
s30 7001 1 loop-record-past-64KiB
every-mask 1100 1 every-mask-byte"

# run_bench DIR PROGRAM LABEL...: runs PROGRAM in Hatari with a breakpoint on
# each label; DIR/PROGRAM.log gets the breakpoint log. Extra Hatari options
# come from the array `extra`.
echo 'e pc' >"$work/hit.ini"
echo 'e CycleCounter' >>"$work/hit.ini"
run_bench() {
  local dir=$1 prog=$2 label offset status=0
  shift 2
  for label in "$@"; do
    offset=$(awk -v l="$label" '$2 == l { print $1 }' "$dir/$prog.sym")
    # Hatari without TOS loads the text segment at 0x1100.
    printf 'b pc = $%x :trace :quiet :file hit.ini\n' $((0x1100 + 0x$offset))
  done >"$work/breaks.ini"
  (cd "$work" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 600 hatari --log-level error \
    --sound off --fast-forward on --run-vbls 20000 --tos none "${extra[@]}" --parse breaks.ini \
    "$dir/$prog" >"$dir/$prog.log" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$name ($prog): the 68000 stopped on an exception, or a routine disagreed with the C decoder (exit $status)"
    tail -n 5 "$dir/$prog.log"
    exit 1
  fi
}

# frame_check: the fused routine on $dir/song.pk, for $steps steps ($odd as
# in bench.s), timed, checked against the C decoder step by step, and its chip
# writes checked against the song's frames; sets `checked`.
frame_check() {
  "${as[@]}" --defsym STEPS="$steps" --defsym ODD="$odd" --defsym FRAME=1 -I "$dir" "$here/bench.s" \
    -o "$dir/frame.o"
  python3 "$src/players/atari-st/mkprg.py" "$dir/FRAME.PRG" "$dir/frame.o" "$work/vornal_play_st.o" \
    "$work/replay.o" "$work/bench_check.o" >/dev/null
  extra=(--trace psg_write --trace-file "$dir/psg.log")
  run_bench "$dir" FRAME.PRG t_frame t_frame_end t_c t_c_end
  "$build/vornal-frames" "$dir/song.pk" 0 "$steps" >"$dir/frames.txt"
  sym() { printf %x $((0x1100 + 0x$(awk -v l="$1" '$2 == l { print $1 }' "$dir/FRAME.PRG.sym"))); }
  if ! checked=$(python3 "$here/check_chip.py" "$dir/psg.log" "$dir/frames.txt" "$steps" \
    "$(sym vp_frame)" "$(sym vp_frame_end)"); then
    echo "$name: vp_frame's chip writes differ from the song's frames"
    echo "$checked"
    exit 1
  fi
  rm "$dir/psg.log"
}

logs=() chips=()
while read -r name steps odd what; do
  dir="$work/$name"
  mkdir "$dir"
  cp "$work/songs/$name.pk" "$dir/song.pk"
  "${as[@]}" --defsym STEPS="$steps" --defsym ODD="$odd" --defsym FRAME=0 -I "$dir" "$here/bench.s" \
    -o "$dir/bench.o"
  python3 "$src/players/atari-st/mkprg.py" "$dir/BENCH.PRG" "$dir/bench.o" "$work/vornal_play.o" \
    "$work/chip_st.o" "$work/replay.o" "$work/bench_check.o" >/dev/null
  extra=()
  run_bench "$dir" BENCH.PRG t_next t_next_end t_chip t_chip_end t_c t_c_end

  frame_check
  logs+=("$dir/BENCH.PRG.log" "$dir/FRAME.PRG.log" "$name $what")
  chips+=("$name: vp_frame wrote $checked")
done <<<"$songs"

# vp_frame, the ST player's routine, also on the songs whose frame count or
# loop frame is a multiple of 256 (its own event path, vp_open's loop test):
# checked, not timed.
while read -r name steps _size _fits8 frames loop; do
  dir="$work/$name"
  mkdir "$dir"
  cp "$work/songs/$name.pk" "$dir/song.pk"
  odd=$((frames & 1)) # both alignments among them
  frame_check
  chips+=("$name ($frames frames, loop $loop): vp_frame wrote $checked")
done < <(awk '$4 == 1 && ($5 % 256 == 0 || ($6 % 256 == 0 && $6 > 0))' "$work/songs/list.txt")

# The C decoder built with -O2 too, on the songs at odd addresses: no word
# read of song data there either.
"${cc[@]/-Os/-O2}" -c "$src/src/replay/replay.c" -o "$work/replay-O2.o"
while read -r name steps odd what; do
  [ "$odd" = 1 ] || continue
  dir="$work/$name"
  python3 "$src/players/atari-st/mkprg.py" "$dir/BENCH-O2.PRG" "$dir/bench.o" "$work/vornal_play.o" \
    "$work/chip_st.o" "$work/replay-O2.o" "$work/bench_check.o" >/dev/null
  extra=()
  run_bench "$dir" BENCH-O2.PRG t_c
done <<<"$songs"

python3 "$here/cycles_table.py" "$work/s00/BENCH.PRG.sym" "$work/s00/FRAME.PRG.sym" 1100 "${logs[@]}"
echo
printf '%s\n' "${chips[@]}"
echo
echo "Code and data bytes (m68k-linux-gnu-size):"
m68k-linux-gnu-size "$work/vornal_play.o" "$work/chip_st.o" "$work/vornal_play_st.o" "$work/replay.o" | sed "s|$work/||"
echo "RAM: vornal_play.s keeps $(m68k-linux-gnu-size -A "$work/vornal_play.o" | awk '$1 == ".bss" { print $2 }') bytes of state in .bss;" \
  "the C decoder's state (vornal_replay) is 34 bytes, held by the caller."
echo "C decoder stack per function (bytes, gcc -fstack-usage):"
sed 's/^.*://' "$work/replay.su"
