#!/bin/bash
# Plays the example song on an emulated MSX (openMSX, C-BIOS MSX1 at 50 Hz,
# and MSX2+ at 60 Hz),
# checks every PSG write frame by frame against vornal-frames over two loop
# wraps, measures the frame call in Z80 cycles (wait states included) and
# records 5 seconds of sound.
#   tests/machines/msx.sh BUILD_DIR OUTDIR
# Exits non-zero on any difference, or when the recording is silent.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: msx.sh BUILD_DIR OUTDIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# Frame call addresses, fixed in players/msx/cart.s.
frame_call=0x4011
frame_done=0x401D
clock=3579545 # MSX1 Z80

header_word() { od -An -tu1 -j "$2" -N 2 "$1" | awk '{ print $1 * 256 + $2 }'; }

check_song() { # name, packed song, record sound (0 or 1), machine
  local name=$1 packed=$2 sound=$3 machine=$4 frames loop count
  frames=$(header_word "$packed" 14)
  loop=$(header_word "$packed" 30)
  if [ "$loop" -lt "$frames" ]; then
    count=$((frames + 2 * (frames - loop) + 6))
  else
    count=$((3 * frames + 6))
  fi
  sh "$root/players/msx/build.sh" "$packed" "$out/$name.rom"
  if [ "$sound" = 1 ]; then rm -f "$out/msx.wav"; fi
  # Interrupts are counted at 0x0038; frame calls, their emulated time and
  # the PSG writes are logged. Sound: 5 s from the first frame call on.
  cat >"$out/$name.tcl" <<TCL
set renderer none
set throttle off
set ::log [open {$out/$name-writes.log} w]
set ::irq 0
set ::calls 0
set ::psgreg -1
debug set_bp 0x0038 {} { incr ::irq; puts \$::log "I \$::irq" }
debug set_bp $frame_call {} {
  incr ::calls
  if {$sound && \$::calls == 1} { record start -audioonly {$out/msx.wav} }
  if {$sound && \$::calls == 260} { record stop }
  puts \$::log "P \$::irq [machine_info time]"
  if {\$::calls > $count + 5} { close \$::log; exit }
}
debug set_bp $frame_done {} { puts \$::log "E [machine_info time]" }
debug set_watchpoint write_io 0xA0 {} { set ::psgreg \$::wp_last_value }
debug set_watchpoint write_io 0xA1 {} { puts \$::log "W \$::psgreg \$::wp_last_value" }
TCL
  cat >"$out/settings.xml" <<XML
<?xml version="1.0" ?>
<!DOCTYPE settings SYSTEM 'settings.dtd'>
<settings><settings><setting id="sound_driver">null</setting></settings></settings>
XML
  # A run that stops early leaves too few frames, which the check reports.
  timeout -s KILL 120 openmsx -setting "$out/settings.xml" -machine "$machine" \
    -cart "$out/$name.rom" -script "$out/$name.tcl" >"$out/$name-openmsx.txt" 2>&1 || true
  echo "msx: $name on $machine"
  python3 "$here/msx/chipwrites.py" msx "$out/$name-writes.log" "$build/vornal-frames" \
    "$packed" "$count" "$clock" | tee "$out/$name-check.txt"
}

status=0
"$build/vornal" "$root/examples/tune.ym" "$out/tune.pk" >/dev/null
check_song tune "$out/tune.pk" 1 C-BIOS_MSX1 || status=1
# The same on an MSX2+ at 60 Hz: another slot layout, the same hook.
check_song tune-msx2p "$out/tune.pk" 0 C-BIOS_MSX2+_JP || status=1
# Songs made for the corner cases (see edgesong.py): one that wraps to
# frame 0 (loop frame past the end), one whose loop is its last frame.
for song in "edge-wrap 90 200" "edge-loop 40 39"; do
  set -- $song
  python3 "$here/msx/edgesong.py" "$2" "$3" "$out/$1.ym"
  "$build/vornal" "$out/$1.ym" "$out/$1.pk" >/dev/null
  check_song "$1" "$out/$1.pk" 0 C-BIOS_MSX1 || status=1
done

rms=$(sox "$out/msx.wav" -n remix 1 trim 0 5 stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')
echo "msx: RMS amplitude of the first 5 s: $rms"
if ! awk -v r="$rms" 'BEGIN { exit !(r > 0.01) }'; then
  echo "msx: FAILED, the recording is silent" >&2
  status=1
fi
sox "$out/msx.wav" -n remix 1 rate 22050 trim 0 5 spectrogram -x 800 -y 257 \
  -t "MSX" -o "$out/sound-msx.png"
exit $status
