#!/usr/bin/env bash
# The Atari ST player program on a whole emulated ST (Hatari, no TOS):
# 1. plays the packed example song for two loop wraps and more, with every
#    chip write traced; the writes, grouped by VBL, must be exactly those the
#    song's frames ask for (vornal-frames) under the ST's chip output rule,
#    and the program must end by itself, after silencing the chip;
# 2. times each VBL's vp_frame (decode and chip writes in one pass, register
#    entry, ST wait states included) with breakpoints on Hatari's cycle counter;
# 3. records 5 s of the sound, checks that it is not silent, and draws its
#    spectrogram: OUTDIR/sound-atari-st.png (and .wav).
# Usage: tests/machines/atari-st.sh BUILD_DIR OUTDIR   (BUILD_DIR holds vornal
# and vornal-frames)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
hatari=(timeout 600 hatari --log-level error --fast-forward on --tos none)
base=0x1100 # where Hatari without TOS loads a program's text segment

"$build/vornal" "$src/examples/tune.ym" "$work/tune.pk" >/dev/null
# 250 frames looping at frame 48: 250 + 2 x 202 = 654 frames make two wraps.
frames=700
bash "$src/players/atari-st/build.sh" "$work/tune.pk" "$work/PLAY.PRG" "$frames" >/dev/null
"$build/vornal-frames" "$work/tune.pk" 0 "$frames" >"$work/frames.txt"

sym() { awk -v n="$1" '$2 == n { print $1 }' "$work/PLAY.PRG.sym"; }
# The song's chip writes come from vp_frame and its bodies, which end at
# vp_frame_end.
chip=$(sym vp_frame)
chip_end=$(sym vp_frame_end)
printf 'e pc\ne CycleCounter\n' >"$work/hit.ini"
for label in vbl_play vbl_played; do
  printf 'b pc = $%x :trace :quiet :file hit.ini\n' $((base + 0x$(sym "$label")))
done >"$work/breaks.ini"

status=0
(cd "$work" && "${hatari[@]}" --sound off --run-vbls $((frames + 200)) \
  --trace psg_write,video_vbl --trace-file trace.log --parse breaks.ini PLAY.PRG >hatari.log 2>&1) ||
  status=$?
last_vbl=$(grep -c '^VBL ' "$work/trace.log" || true)
if [ "$status" -ne 0 ] || [ "$last_vbl" -ge $((frames + 200)) ]; then
  echo "the program did not end by itself (Hatari exit $status after $last_vbl VBLs)"
  tail -n 5 "$work/hatari.log"
  exit 1
fi
python3 "$here/atari-st/check_writes.py" "$work/trace.log" "$work/frames.txt" "$frames" \
  "$(printf %x $((base + 0x$chip)))" "$(printf %x $((base + 0x$chip_end)))"

# Cycles of each VBL's call pair, from the breakpoint log.
grep -o '#[0-9]* (dec)' "$work/hatari.log" | tr -d '#' | awk '{ print $1 }' | paste - - - - |
  awk -v play=$((base + 0x$(sym vbl_play))) -v played=$((base + 0x$(sym vbl_played))) '
    $1 != play || $3 != played { bad = 1; exit }
    { c = $4 - $2; n++; s += c; if (n == 1 || c < lo) lo = c; if (c > hi) hi = c }
    END {
      if (bad || n == 0) { print "breakpoint log out of order"; exit 1 }
      printf "VBL call (jsr vp_frame: decode + chip writes, wait states included): %d frames, min %d, mean %.1f, worst %d cycles\n", n, lo, s / n, hi
    }'

# Sound: 300 frames (6 s) recorded; every frame must reach the recording, so
# no frame skipping.
bash "$src/players/atari-st/build.sh" "$work/tune.pk" "$work/SOUND.PRG" 300 >/dev/null
(cd "$work" && "${hatari[@]}" --sound 44100 --frameskips 0 --run-vbls 600 --avirecord \
  --avi-vcodec png --avi-file sound.avi SOUND.PRG >sound.log 2>&1)
python3 "$here/atari-st/avi_audio.py" "$work/sound.avi" "$out/sound-atari-st.wav" 500
sox "$out/sound-atari-st.wav" -n remix 1 rate 22050 trim 0 5 spectrogram -x 800 -y 257 \
  -t "Atari ST" -o "$out/sound-atari-st.png"
echo "spectrogram: $out/sound-atari-st.png"
