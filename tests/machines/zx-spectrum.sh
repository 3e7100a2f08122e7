#!/bin/bash
# Plays the example song on an emulated ZX Spectrum (Fuse: a 48K with the AY
# interface at the 128's ports, and the free opense ROM), checks every AY
# write frame by frame against vornal-frames over two loop wraps, measures
# the frame call in T-states and records 5 seconds of sound.
#   tests/machines/zx-spectrum.sh BUILD_DIR OUTDIR
# Exits non-zero on any difference, or when the recording is silent.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: zx-spectrum.sh BUILD_DIR OUTDIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
rom=/usr/share/spectrum-roms/opense.rom
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# Frame call addresses, fixed in players/zx-spectrum/zx.s.
frame_call=0x8003
frame_done=0x800f

# The value of an AY data write. Fuse stops on a port write inside the
# instruction, with PC past it and HL not yet stepped: decode the instruction
# (fuselog.py refuses any other than these) and read its source.
op='[z80:pc - 1]'
value="($op == 0x79) * z80:a + ($op == 0x41) * z80:b + ($op == 0x49) * z80:c"
value+=" + ($op == 0x51) * z80:d + ($op == 0x59) * z80:e + ($op == 0x61) * z80:h"
value+=" + ($op == 0x69) * z80:l + ($op == 0xA3 || $op == 0xAB || $op == 0xB3 || $op == 0xBB) * [z80:hl]"

fuse() {
  # Fuse's debugger waits for input when a breakpoint has no `continue`:
  # the time limit ends such a run instead of hanging the test.
  timeout -s KILL 120 fuse-sdl --machine 48 --melodik --rom-48 "$rom" \
    --no-confirm-actions --debugger-command "$@"
}

# Frame count and loop frame from the packed header (big-endian words).
header_word() { od -An -tu1 -j "$2" -N 2 "$1" | awk '{ print $1 * 256 + $2 }'; }

check_song() { # name, packed song
  local name=$1 packed=$2 frames loop count
  frames=$(header_word "$packed" 14)
  loop=$(header_word "$packed" 30)
  if [ "$loop" -lt "$frames" ]; then
    count=$((frames + 2 * (frames - loop) + 6))
  else
    count=$((3 * frames + 6))
  fi
  sh "$root/players/zx-spectrum/build.sh" "$packed" "$out/$name.z80"
  fuse "base 10
break $frame_call
commands 1
print 1000000 + spectrum:frames
print 2000000 + ula:tstates
continue
end
break $frame_done
commands 2
print 3000000 + ula:tstates
continue
end
break port write 0xbffd
commands 3
print 4000000 + ay:current * 256 + $value
print 5000000 + [z80:pc - 2] * 256 + [z80:pc - 1]
continue
end
break $frame_call if spectrum:frames > $((count + 60))
commands 4
exit 0
end" --no-sound --speed 5000 --snapshot "$out/$name.z80" >"$out/$name-fuse.txt" 2>&1
  python3 "$here/zx-spectrum/fuselog.py" "$out/$name-fuse.txt" "$out/$name-writes.log"
  python3 "$here/msx/chipwrites.py" zx "$out/$name-writes.log" "$build/vornal-frames" \
    "$packed" "$count" 1 | tee "$out/$name-check.txt"
}

status=0
"$build/vornal" "$root/examples/tune.ym" "$out/tune.pk" >/dev/null
check_song tune "$out/tune.pk" || status=1
# Songs made for the corner cases (see edgesong.py): one that wraps to
# frame 0 (loop frame past the end), one whose loop is its last frame.
for song in "edge-wrap 90 200" "edge-loop 40 39"; do
  set -- $song
  python3 "$here/msx/edgesong.py" "$2" "$3" "$out/$1.ym"
  "$build/vornal" "$out/$1.ym" "$out/$1.pk" >/dev/null
  check_song "$1" "$out/$1.pk" || status=1
done

# Sound: 5 seconds of the example song, recorded in real time (Fuse records
# silence at other speeds).
rm -f "$out/zx-spectrum.fmf" "$out/zx-spectrum.wav"
fuse "break $frame_call if spectrum:frames > 300
commands 1
exit 0
end" --sound --speed 100 --movie-compr None --movie-start "$out/zx-spectrum.fmf" \
  --snapshot "$out/tune.z80" >"$out/zx-spectrum-sound.txt" 2>&1
fmfconv --sound-only -y -w "$out/zx-spectrum.fmf" "$out/zx-spectrum.wav" 2>/dev/null
rms=$(sox "$out/zx-spectrum.wav" -n remix 1 trim 0 5 stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')
echo "zx: RMS amplitude of the first 5 s: $rms"
if ! awk -v r="$rms" 'BEGIN { exit !(r > 0.01) }'; then
  echo "zx: FAILED, the recording is silent" >&2
  status=1
fi
sox "$out/zx-spectrum.wav" -n remix 1 rate 22050 trim 0 5 spectrogram -x 800 -y 257 \
  -t "ZX Spectrum" -o "$out/sound-zx-spectrum.png"
exit $status
