#!/usr/bin/env bash
# The Atari ST player program on a whole emulated ST (Hatari without TOS;
# tos_stub.s stands in for the TOS the program lives with: a VBL routine
# counting like TOS's, and the BIOS console calls from the keyboard ACIA).
# 0. build.sh builds the song it is given whatever the folder it runs from
#    holds (build-folder.sh: a decoy song.pk or player source there);
# 1. the example song, built from its YM file, for two loop wraps and more on
#    a 50 Hz ST: every chip write, call by call, is what the song's frames ask
#    for (vornal-frames) under the ST's chip output rule, and the program
#    ends by itself after silencing the chip; each vp_frame call is timed
#    with Hatari's cycle counter;
# 2. held notes made in code (ymgen notes) at 2,000,000 and 1,000,000 Hz and
#    at 50, 60 and 200 Hz, built by build.sh (retuned to the ST, resampled
#    to 50 Hz): the same write check against the song in the program, the
#    pitch of every note in the recorded sound against the ST's chip clock,
#    and the decoder calls in 10 emulated seconds: 500 +- 1;
# 3. a 50 Hz song on a 60 Hz ST and on a 71 Hz monochrome ST: 500 +- 1 calls
#    in 10 s there too, and 6400 +- 1 in 128 s on the three; a real song
#    (when ../shared/realsongs is there) through its loop wrap;
# 4. good citizen: the VBL routine in place before the program keeps being
#    called on every VBL while the song plays, a key pressed on the
#    emulated keyboard ends the program, and the exception vectors, the sync
#    mode and the status register are back as they were afterwards;
# 5. the spectrograms: OUTDIR/sound-atari-st.png (example song) and
#    OUTDIR/notes-atari-st.png (held notes from a 1 MHz, 200 Hz song).
# Prints a table of the measured figures (OUTDIR/figures.md).
# Usage: tests/machines/atari-st.sh BUILD_DIR OUTDIR   (BUILD_DIR holds
# vornal, vornal-ym, vornal-frames and ymgen; KEEP_WORK=1 keeps the working
# folder with every log, listing and recording)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
work=$(mktemp -d)
hatari_pid=
trap '[ -z "$hatari_pid" ] || kill "$hatari_pid" 2>/dev/null || true; [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy VORNAL_BIN_DIR=$build
hatari=(timeout 600 hatari --log-level error --fast-forward on --tos none)
base=0x1100      # where Hatari without TOS loads a program's text segment
chip_hz=2005312  # the ST's chip clock in Hatari: 8,021,247 Hz / 4
cd "$work"

# The stand-in for TOS, linked at $C00.
m68k-linux-gnu-as -mcpu=68000 "$here/atari-st/tos_stub.s" -o stub.o
m68k-linux-gnu-ld -N -nostdlib -static -e 0 --no-warn-rwx-segments -z noexecstack \
  -Ttext=0xc00 stub.o -o stub.elf
m68k-linux-gnu-objcopy -O binary stub.elf stub.bin
# Before the program's first instruction: the stub in memory, its entries
# in the VBL and BIOS vectors, the state of the machine printed; a 50 Hz ST
# also gets sync mode 50 Hz (Hatari's TOS-less start is 60 Hz).
printf 'l stub.bin $c00\nw $70 $00 $00 $0c $00\nw $b4 $00 $00 $0c $04\n' >stub.ini
printf 'e VBL\nr\nm $0-$400\nm $ff820a-$ff820b\nm $c10-$c18\nm $462-$466\n' >state.ini
cat stub.ini state.ini >setup60.ini
{ cat stub.ini; printf 'w $ff820a $02\n'; cat state.ini; } >setup50.ini
printf 'e pc\ne CycleCounter\n' >hit.ini

sym() { awk -v n="$2" '$2 == n { print $1 }' "$1.sym"; }
addr() { printf '%x' $((base + 0x$(sym "$1" "$2"))); }
# song PRG: the packed song linked into the program, as PRG.pk.
song() {
  local from=$((28 + 0x$(sym "$1" song))) to=$((28 + 0x$(sym "$1" song_end)))
  tail -c +$((from + 1)) "$1" | head -c $((to - from)) >"$1.pk"
}
# breaks PRG SETUP: breakpoints for a traced run into PRG.ini.
breaks() {
  printf 'b pc = $%x :once :trace :file %s\n' $base "$2"
  for label in vbl vbl_play vbl_played; do
    printf 'b pc = $%s :trace :quiet :file hit.ini\n' "$(addr "$1" $label)"
  done
  printf 'b pc = $%s :trace :file state.ini\n' "$(addr "$1" quit)"
} >"$1.ini"
# traced NAME PRG SETUP VBLS [hatari options]: one run, every chip write,
# VBL and call in NAME.log; the program must end by itself.
traced() {
  local name=$1 prg=$2 setup=$3 vbls=$4 status=0
  shift 4
  breaks "$prg" "$setup"
  "${hatari[@]}" --run-vbls "$vbls" "$@" --trace psg_write,video_vbl --trace-file stderr \
    --parse "$prg.ini" "$prg" >"$name.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || ! grep -q "^Reading debugger commands from 'state.ini'" "$name.log"; then
    echo "$name: the program did not end by itself (Hatari exit $status)"
    tail -n 5 "$name.log"
    exit 1
  fi
}
# check NAME PRG FRAMES [SPEED]: the writes of run NAME against the song in PRG.
check() {
  "$build/vornal-frames" "$2.pk" 0 "$3" >"$1.frames"
  python3 "$here/atari-st/check_writes.py" "$1.log" "$1.frames" "$3" "$(addr "$2" vbl)" \
    "$(addr "$2" vbl_play)" "$(addr "$2" vbl_played)" ${4:+"$4"} | tee "$1.check"
}
rows=()

# 0. The song given, not one in the folder build.sh runs from.
bash "$here/build-folder.sh" "$src/players/atari-st/build.sh" PRG "$build"

# 1. The example song: 250 frames looping at frame 48; 14 s = 700 frames
# make two wraps.
bash "$src/players/atari-st/build.sh" "$src/examples/tune.ym" TUNE.PRG 14 >/dev/null
song TUNE.PRG
traced tune TUNE.PRG setup50.ini 900
check tune TUNE.PRG 700
rows+=("example song, 50 Hz ST | $(sed -n 's/^VBL: \([0-9.]*\) Hz.*/\1/p' tune.check) | 700 frames of 700 | — | $(sed -n 's/.*worst \([0-9]*\) cycles/\1/p' tune.check)")

# 2. Held notes: 7 notes of 1 s each, 11 s played (10 s of calls counted).
for clock in 2000000 1000000; do
  for rate in 50 60 200; do
    name=notes-$clock-$rate
    "$build/ymgen" notes $clock $rate $name.ym
    bash "$src/players/atari-st/build.sh" $name.ym $name.PRG 11 >/dev/null
    song $name.PRG
    traced $name $name.PRG setup50.ini 700 --sound 44100 --frameskips 0 \
      --avirecord --avi-vcodec png --avi-file $name.avi
    check $name $name.PRG 550 10:500:1
    python3 "$here/atari-st/avi_audio.py" $name.avi $name.wav 500 >/dev/null
    "$build/vornal-frames" $name.PRG.pk >$name.song
    python3 "$here/pitch.py" $name.wav 5 --held $name.song 50 $chip_hz 2000000 | tee $name.pitch
    read -r _ notes worst scale low high < <(grep '^pitch:' $name.pitch)
    read -r _ calls hz < <(grep '^speed:' $name.check)
    rows+=("$clock Hz, $rate Hz song, 50 Hz ST | $hz | $calls | $notes notes: worst $worst; $low to $high against 2 MHz; at most $scale from the scale | $(sed -n 's/.*worst \([0-9]*\) cycles/\1/p' $name.check)")
  done
done

# 3. The 50 Hz song on a 60 Hz ST and a 71 Hz monochrome one.
for machine in "60 Hz ST:setup60.ini:" "71 Hz monochrome ST:setup60.ini:--monitor mono"; do
  IFS=: read -r what setup option <<<"$machine"
  name=speed-${what%% *}
  traced $name notes-2000000-50.PRG $setup 900 $option
  check $name notes-2000000-50.PRG 550 10:500:1
  read -r _ calls hz < <(grep '^speed:' $name.check)
  rows+=("2000000 Hz, 50 Hz song, $what | $hz | $calls | — | $(sed -n 's/.*worst \([0-9]*\) cycles/\1/p' $name.check)")
done

# 3b. Over 128 emulated seconds: 6400 +- 1 calls of the 50 Hz song on the
# 50, 60 and 71 Hz STs.
bash "$src/players/atari-st/build.sh" notes-2000000-50.ym LONG.PRG 130 >/dev/null
song LONG.PRG
for machine in "50 Hz ST:setup50.ini:6600" "60 Hz ST:setup60.ini:8000" \
  "71 Hz monochrome ST:setup60.ini:9500:--monitor mono"; do
  IFS=: read -r what setup vbls option <<<"$machine"
  name=long-${what%% *}
  traced $name LONG.PRG $setup $vbls $option
  check $name LONG.PRG 6500 128:6400:1
  read -r _ calls hz < <(grep '^speed:' $name.check)
  rows+=("2000000 Hz, 50 Hz song, $what, 128 s | $hz | $calls in 128 s | — | $(sed -n 's/.*worst \([0-9]*\) cycles/\1/p' $name.check)")
done

# 3c. A real song (when ../shared/realsongs is there), through its end and
# back to its loop frame, 96: 1450 frames of its 1248.
real=$src/../shared/realsongs/ym/deater_dos33fsprogs_lemm5.ym
if [ -f "$real" ]; then
  bash "$src/players/atari-st/build.sh" "$real" REAL.PRG 29 >/dev/null
  song REAL.PRG
  traced real REAL.PRG setup50.ini 1700
  check real REAL.PRG 1450
  rows+=("a real song (lemm5, 1248 frames, loop frame 96), 50 Hz ST | $(sed -n 's/^VBL: \([0-9.]*\) Hz.*/\1/p' real.check) | 1450 frames of 1450 | — | $(sed -n 's/.*worst \([0-9]*\) cycles/\1/p' real.check)")
else
  echo "no $real (the real songs are not there): the real song not run"
fi

# 4. Citizenship: a song of 600 s; a key pressed once 250 frames have played.
bash "$src/players/atari-st/build.sh" notes-2000000-50.ym KEY.PRG 600 >/dev/null
breaks KEY.PRG setup50.ini
"${hatari[@]}" --sound off --run-vbls 30000 --cmd-fifo "$work/key.cmd" --trace psg_write \
  --trace-file stderr --parse KEY.PRG.ini KEY.PRG >key.log 2>&1 &
hatari_pid=$!
for _ in $(seq 600); do
  [ "$(grep -c "\$$(addr KEY.PRG vbl_play) (hex)" key.log || true)" -lt 250 ] || break
  sleep 0.1
done
[ -p key.cmd ] || { echo "Hatari's command FIFO is missing"; exit 1; }
echo "hatari-event keypress a" >key.cmd
status=0
wait "$hatari_pid" || status=$?
hatari_pid=
python3 "$here/atari-st/citizen.py" key.log "$(addr KEY.PRG vbl_play)" 30000 "$status" | tee key.check
rows+=("$(grep '^row:' key.check | cut -d' ' -f2-)")

# 5. Sound of the example song, and the held notes (1 MHz, 200 Hz song).
bash "$src/players/atari-st/build.sh" "$src/examples/tune.ym" SOUND.PRG 6 >/dev/null
printf 'b pc = $%x :once :trace :file setup50.ini\n' $base >sound.ini
"${hatari[@]}" --sound 44100 --frameskips 0 --run-vbls 600 --avirecord --avi-vcodec png \
  --avi-file sound.avi --parse sound.ini SOUND.PRG >sound.log 2>&1
python3 "$here/atari-st/avi_audio.py" sound.avi "$out/sound-atari-st.wav" 500
sox "$out/sound-atari-st.wav" -n remix 1 rate 22050 trim 0 5 spectrogram -x 800 -y 257 \
  -t "Atari ST" -o "$out/sound-atari-st.png"
sox notes-1000000-200.wav -n remix 1 rate 8000 trim 0 8 spectrogram -x 800 -y 257 -z 90 \
  -t "Atari ST: held notes, song made at 1 MHz and 200 Hz" -o "$out/notes-atari-st.png"
echo "spectrograms: $out/sound-atari-st.png $out/notes-atari-st.png"

{
  echo "| run | VBL rate (Hz) | decoder calls in 10 s | pitch error (cents) against the chip's clock | worst call (cycles) |"
  echo "|---|---|---|---|---|"
  printf '| %s |\n' "${rows[@]}"
} | tee "$out/figures.md"
