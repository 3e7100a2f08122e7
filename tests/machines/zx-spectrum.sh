#!/bin/bash
# Plays songs on an emulated ZX Spectrum (Fuse: a 48K with the AY interface
# at the 128's ports, and a 128, with the free opense ROM):
# - every AY write, frame by frame, against vornal-frames: the example song
#   (packed, and compact from its YM file) and two corner-case songs over
#   two loop wraps, and songs of held notes made at 2,000,000 and 1,000,000
#   Hz and at 50, 60 and 200 Hz, built from the unconverted song (build.sh
#   retunes and resamples them); on the 128, a song made in code in 14
#   pages and a real song in 5 (when ../shared/realsongs is there), through
#   their page changes and the wrap;
# - speed: decoder calls in 10 emulated seconds, 500 +- 1 for 50 Hz songs,
#   1000 +- 1 for a packed 100 Hz song (two calls an interrupt); over 128
#   emulated seconds, 6400 +- 1 for a 50 Hz song on the 48K and on the 128;
# - pitch: the recorded fundamental of each held note within 5 cents of
#   what its retuned period gives at the 128's 1,773,400 Hz (pitch.py);
# - the machine's own work: FRAMES (23672) counts while the song plays, a
#   key fed to the ROM's keyboard scan ends the song with the chip silent,
#   and the ROM starts BASIC, on the 48K and on the 128;
# - build.sh builds the song it is given, whatever the folder it runs from
#   holds (build-folder.sh);
# then measures the frame call in T-states and records the example song.
#   tests/machines/zx-spectrum.sh BUILD_DIR OUTDIR
# Exits non-zero on any difference, or when a recording is silent.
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

# Each model's frame interrupt and CPU clock, in T-states.
tframe_48=69888 clock_48=3500000
tframe_128=70908 clock_128=3546900
model=48

fuse() {
  # Fuse's debugger waits for input when a breakpoint has no `continue`:
  # the time limit ends such a run instead of hanging the test (the longest,
  # a real song of 6,445 frames with every AY write logged, takes a few
  # minutes on a busy machine).
  if [ "$model" = 128 ]; then
    timeout -s KILL 900 fuse-sdl --machine 128 --rom-128-0 "$rom" --rom-128-1 "$rom" \
      --no-confirm-actions --debugger-command "$@"
  else
    timeout -s KILL 900 fuse-sdl --machine 48 --melodik --rom-48 "$rom" \
      --no-confirm-actions --debugger-command "$@"
  fi
}

# snapshot_word Z80 ADDR: the word at ADDR (0x8000-0xBFFF) in a snapshot
# z80snap.py wrote (pages stored as they are: 48K page 4, or the 128's
# bank 2, page 5).
snapshot_word() {
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
at = int(sys.argv[2], 0) - 0x8000
pos = 32 + int.from_bytes(data[30:32], "little")
while pos < len(data):
    if data[pos + 2] in (4, 5) and (data[pos + 2] == 5) == (data[34] == 4):
        print(int.from_bytes(data[pos + 3 + at:pos + 5 + at], "little"))
        break
    pos += 3 + 0x4000
PY
}

# Frame count and loop frame from the packed header (big-endian words).
header_word() { od -An -tu1 -j "$2" -N 2 "$1" | awk '{ print $1 * 256 + $2 }'; }

# check_song NAME PACKED [SOURCE [FRAMES]]: builds SOURCE (PACKED when not
# given) for $model and checks FRAMES frame calls (two loop wraps when not
# given) against PACKED, each in the interrupt the accumulator makes it due.
check_song() {
  local name=$1 packed=$2 source=${3:-$2} frames loop count tframe clock rate opts=()
  frames=$(header_word "$packed" 14)
  loop=$(header_word "$packed" 30)
  if [ -n "${4:-}" ]; then
    count=$4
  elif [ "$loop" -lt "$frames" ]; then
    count=$((frames + 2 * (frames - loop) + 6))
  else
    count=$((3 * frames + 6))
  fi
  [ "$model" = 48 ] || opts=(--container 128k)
  VORNAL_BIN_DIR=$build sh "$root/players/zx-spectrum/build.sh" "${opts[@]}" "$source" "$out/$name.z80" |
    tee "$out/$name-build.txt" || return 1
  tframe=tframe_$model clock=clock_$model
  rate=$(header_word "$packed" 26)
  # A 128 program's page mapping entries (words at 0x8018 and 0x801A), each
  # call logged.
  local banks="" pages=() at number=5
  for at in 0x8018 0x801A; do
    at=$(snapshot_word "$out/$name.z80" $at)
    [ "$at" != 0 ] || continue
    banks+="
break $at
commands $number
print 6000000
continue
end"
    number=$((number + 1))
  done
  # With min_pages set: at least that many calls map a page, the wrap's too.
  [ -z "${min_pages:-}" ] || pages=(--pages "$min_pages")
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
end$banks" --no-sound --speed 5000 --snapshot "$out/$name.z80" >"$out/$name-fuse.txt" 2>&1
  python3 "$here/zx-spectrum/fuselog.py" "$out/$name-fuse.txt" "$out/$name-writes.log"
  python3 "$here/msx/chipwrites.py" --due "$((rate * ${!tframe}))/${!clock}" "${pages[@]}" zx \
    "$out/$name-writes.log" "$build/vornal-frames" "$packed" "$count" 1 | tee "$out/$name-check.txt"
}

status=0
bash "$here/build-folder.sh" "$root/players/zx-spectrum/build.sh" z80 "$build" || status=1
"$build/vornal" "$root/examples/tune.ym" "$out/tune.pk" >/dev/null
check_song tune "$out/tune.pk" || status=1
# The example song from its YM file: converted and made compact by the build.
"$build/vornal-ym" --machine zx128 --strip "$root/examples/tune.ym" "$out/tune-zx.ym" >/dev/null
"$build/vornal" "$out/tune-zx.ym" "$out/tune-c.pk" >/dev/null
check_song tune-c "$out/tune-c.pk" "$root/examples/tune.ym" || status=1
# Songs made for the corner cases (see edgesong.py): one that wraps to
# frame 0 (loop frame past the end), one whose loop is its last frame.
for song in "edge-wrap 90 200" "edge-loop 40 39"; do
  set -- $song
  python3 "$here/msx/edgesong.py" "$2" "$3" "$out/$1.ym"
  "$build/vornal" "$out/$1.ym" "$out/$1.pk" >/dev/null
  check_song "$1" "$out/$1.pk" || status=1
done

# calls_in SECONDS LOG: the decoder calls (frame calls) that start within
# SECONDS emulated seconds of the first, the first included, on $model, out
# of a run's log; "short" when the run ends before.
calls_in() {
  local tframe=tframe_$model clock=clock_$model
  awk -v w="$(($1 * ${!clock}))" -v f="${!tframe}" '
    $1 == "P" { t = $2 * f + $3; if (!n++) t0 = t; if (t < t0 + w) k++; last = t }
    END { if (last < t0 + w) print "short"; else print k + 0 }' "$2"
}

# Channel A's tone period in frame F of a packed song.
period_at() {
  "$build/vornal-frames" "$1" "$2" 1 | awk '
    function hex(s,  i, n) { n = 0; s = tolower(s)
      for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return n }
    { print hex($3) + 256 * (hex($4) % 16) }'
}

# record NAME SNAPSHOT FRAMES: the sound of a run, in real time (Fuse
# records silence at other speeds), as OUTDIR/NAME.wav, on $model. The
# pitch recordings are made on the 128 (its AY at 1,773,400 Hz; Fuse's AY
# interface on the 48K runs at 1,750,000 Hz).
record() {
  rm -f "$out/$1.fmf" "$out/$1.wav"
  fuse "break $frame_call if spectrum:frames > $3
commands 1
exit 0
end" --sound --speed 100 --movie-compr None --movie-start "$out/$1.fmf" \
    --snapshot "$2" >"$out/$1-sound.txt" 2>&1
  fmfconv --sound-only -y -w "$out/$1.fmf" "$out/$1.wav" 2>/dev/null
}

# Songs of held notes (A3 C4 E4 A4 C5 E5 A5, a second each, looping to frame
# 0), made at two chip clocks and three rates. The program is built from the
# unconverted song; the reference is the same song converted and packed
# here as build.sh says it does.
for clock in 2000000 1000000; do
  for rate in 50 60 200; do
    name=notes-$clock-$rate
    "$build/ymgen" notes "$clock" "$rate" "$out/$name.ym"
    opts=(--machine zx128 --strip)
    [ "$rate" -le 50 ] || opts+=(--rate 50)
    "$build/vornal-ym" "${opts[@]}" "$out/$name.ym" "$out/$name-zx.ym" >/dev/null
    "$build/vornal" "$out/$name-zx.ym" "$out/$name.pk" >/dev/null
    # Through the wrap to frame 0 and past 10 seconds.
    check_song "$name" "$out/$name.pk" "$out/$name.ym" $(($(header_word "$out/$name.pk" 14) + 160)) \
      || status=1
    calls=$(calls_in 10 "$out/$name-writes.log")
    echo "zx: $name: $calls decoder calls in 10 emulated seconds (song rate $(header_word "$out/$name.pk" 26) Hz)"
    if [ "$calls" = short ] || [ "$calls" -lt 499 ] || [ "$calls" -gt 501 ]; then
      echo "zx: FAILED, $name: $calls calls, 500 +- 1 expected" >&2
      status=1
    fi
    # Pitch: each note's period in the converted song (channel A, in the
    # middle of its second) and the frequency the source song meant.
    "$build/vornal" "$out/$name.ym" "$out/$name-source.pk" >/dev/null
    expect=()
    for k in 0 1 2 3 4 5 6; do
      p=$(period_at "$out/$name.pk" $((k * 50 + 25)))
      q=$(period_at "$out/$name-source.pk" $((k * rate + rate / 2)))
      # Note k sounds from k + 0.2 to k + 0.8 s after the first sound.
      expect+=("$(awk -v k="$k" -v p="$p" -v c="$clock" -v q="$q" 'BEGIN {
        printf "%.1f:%.1f:%.6f:%.6f:note %d, period %d", k + 0.2, k + 0.8, 1773400 / (16 * p),
          c / (16 * q), k, p }')")
    done
    VORNAL_BIN_DIR=$build sh "$root/players/zx-spectrum/build.sh" --container 128k "$out/$name.ym" \
      "$out/$name-128.z80"
    model=128 record "$name" "$out/$name-128.z80" 400
    python3 "$here/pitch.py" "$out/$name.wav" 5 --onset "${expect[@]}" \
      >"$out/$name-pitch.txt" || status=1
    sed "s/^/zx: $name: /" "$out/$name-pitch.txt"
  done
done

# A packed 100 Hz song, given as it is: two decoder calls an interrupt.
"$build/ymgen" notes 2000000 100 "$out/notes-100.ym"
"$build/vornal-ym" --machine zx128 "$out/notes-100.ym" "$out/notes-100-zx.ym" >/dev/null
"$build/vornal" "$out/notes-100-zx.ym" "$out/notes-100.pk" >/dev/null
VORNAL_BIN_DIR=$build sh "$root/players/zx-spectrum/build.sh" "$out/notes-100.pk" "$out/notes-100.z80"
fuse "break $frame_call
commands 1
print 1000000 + spectrum:frames
print 2000000 + ula:tstates
continue
end
break $frame_call if spectrum:frames > 560
commands 2
exit 0
end" --no-sound --speed 5000 --snapshot "$out/notes-100.z80" >"$out/notes-100-fuse.txt" 2>&1
python3 "$here/zx-spectrum/fuselog.py" "$out/notes-100-fuse.txt" "$out/notes-100-writes.log"
calls=$(calls_in 10 "$out/notes-100-writes.log")
echo "zx: notes-100 (packed, 100 Hz): $calls decoder calls in 10 emulated seconds"
if [ "$calls" = short ] || [ "$calls" -lt 999 ] || [ "$calls" -gt 1001 ]; then
  echo "zx: FAILED, notes-100: $calls calls, 1000 +- 1 expected" >&2
  status=1
fi

# Speed over 128 emulated seconds: a 50 Hz song on the 48K (50.08 Hz
# interrupt) and on the 128 (50.02 Hz), each built for its model, every
# call checked in the interrupt its accumulator makes it due.
for model in 48 128; do
  check_song "speed-$model" "$out/notes-2000000-50.pk" "$out/notes-2000000-50.ym" 6450 || status=1
  calls=$(calls_in 128 "$out/speed-$model-writes.log")
  echo "zx: a 50 Hz song on the ${model}K: $calls decoder calls in 128 emulated seconds"
  if [ "$calls" = short ] || [ "$calls" -lt 6399 ] || [ "$calls" -gt 6401 ]; then
    echo "zx: FAILED, the ${model}K: $calls calls, 6400 +- 1 expected" >&2
    status=1
  fi
done
model=48

# The machine's own work. The key: SPACE, fed to the ROM's keyboard scan
# from frame 150 on, at the instruction after its IN A,(C) (found in the ROM
# by its bytes: LD BC,0xFEFE; IN A,(C)) while it reads the row of SPACE.
scan=$(python3 -c '
import sys
rom = open(sys.argv[1], "rb").read()
at = rom.find(bytes.fromhex("01fefeed78"))
print(hex(at + 5) if at > 0 else "")' "$rom")
[ -n "$scan" ] || { echo "zx: FAILED, no keyboard scan found in the ROM" >&2; exit 1; }
# citizen SNAPSHOT: FRAMES counts while the song plays, SPACE ends it with
# the chip silent, and BASIC starts, on $model.
citizen() {
  fuse "break $frame_call if spectrum:frames == 20
commands 1
print 1000000 + [23672] + 256 * [23673]
continue
end
break $frame_call if spectrum:frames == 120
commands 2
print 2000000 + [23672] + 256 * [23673]
continue
end
break $scan if spectrum:frames >= 150 && z80:b == 0x7f
commands 3
set z80:a 0xfe
continue
end
break 0x8010
commands 4
print 4000000 + spectrum:frames
print 10000000 + [0x5B5C]
continue
end
break 0x0000
commands 5
print 5000000 + spectrum:frames
continue
end
break port write 0xbffd
commands 6
print 6000000 + ay:current * 256 + $value
continue
end
break time 1000 if spectrum:frames == 700
commands 7
print 7000000 + z80:im
print 8000000 + [23631] + 256 * [23632]
print 9000000 + [23635] + 256 * [23636]
exit 0
end" --no-sound --speed 5000 --snapshot "$1" >"$out/citizen-$model-fuse.txt" 2>&1
  python3 - "$out/citizen-$model-fuse.txt" "$model" <<'PY'
import sys
ev = []
for line in open(sys.argv[1], "rb"):
    w = line.strip().decode("ascii", "replace")
    if w.startswith("0x") or w.isdigit():
        ev.append(divmod(int(w, 0), 1000000))
first = [v for t, v in ev if t == 1]
second = [v for t, v in ev if t == 2]
leave = [v for t, v in ev if t == 4]
reset = [v for t, v in ev if t == 5]
ok = True
def check(cond, what):
    global ok
    print(("zx: " if cond else "zx: FAILED, ") + what)
    ok &= bool(cond)
check(first and second and second[0] - first[0] == 100,
      f"FRAMES over the 100 frames from frame 20: {first} -> {second}")
check(leave and 150 <= leave[0] <= 152, f"the key (from frame 150) ended the song in frame {leave}")
# AY writes up to the leave: the last ones silence it; none after it.
regs = {}
after = 0
seen_leave = False
for t, v in ev:
    if t == 4:
        seen_leave = True
    elif t == 6:
        if seen_leave:
            after += 1
        else:
            regs[v >> 8] = v & 0xFF
check(regs.get(7) == 0x3F and all(regs.get(r) == 0 for r in (8, 9, 10)) and after == 0,
      f"the chip at the end: mixer {regs.get(7, 0):#04x}, volumes "
      f"{[regs.get(r) for r in (8, 9, 10)]}, {after} writes after")
check(reset and leave and reset[0] == leave[0], f"back through 0x0000 (the ROM starts BASIC) in frame {reset}")
im = [v for t, v in ev if t == 7]
chans = [v for t, v in ev if t == 8]
prog = [v for t, v in ev if t == 9]
check(im == [1] and chans == [23734] and prog == [23755],
      f"frame 700: IM {im}, CHANS {chans}, PROG {prog} (BASIC's own)")
if sys.argv[2] == "128":
    bankm = [v for t, v in ev if t == 10]
    check(bankm == [0x10], f"the 128 left with port 0x7FFD at {bankm} (0x10: bank 0 and 48K BASIC's ROM)")
sys.exit(0 if ok else 1)
PY
}
citizen "$out/notes-2000000-50.z80" || status=1

# built NAME WHAT PATTERN: the build's line says it made WHAT.
built() {
  grep -q "$3" "$out/$1-build.txt" && return
  echo "zx: FAILED, $1 is not $2: $(tail -n 1 "$out/$1-build.txt")" >&2
  return 1
}

# Pages: a song made in code where every register changes every frame
# (edgesong.py dense: 7500 frames looping to frame 100, about 15 bytes a
# frame), too large for the 48K: a 128 snapshot of 14 pages of 8 KiB, in
# every place the 128 has for one (pages.s), through 13 page changes and
# the wrap back to page 0; then the 128's own work.
python3 "$here/msx/edgesong.py" 7500 100 "$out/dense.ym" dense
"$build/vornal-ym" --machine zx128 --strip "$out/dense.ym" "$out/dense-zx.ym" >/dev/null
"$build/vornal" "$out/dense-zx.ym" "$out/dense.pk" >/dev/null
model=128 min_pages=14 check_song dense "$out/dense.pk" "$out/dense.ym" 7800 || status=1
built dense "a 128 snapshot of 14 pages" "128 snapshot.* 14 pages of 8 KiB" || status=1
model=128 citizen "$out/dense.z80" || status=1

# A real song too large for the 48K (Platoon 6, 6145 frames): a 128
# snapshot of 5 pages, through its end and back to its loop frame (frame 0)
# in page 0.
real=$root/../shared/realsongs/ym/slippyex_ym2149-rs_Platoon6.ym
if [ -f "$real" ]; then
  "$build/vornal-ym" --machine zx128 --strip "$real" "$out/real-zx.ym" >/dev/null
  "$build/vornal" "$out/real-zx.ym" "$out/real.pk" >/dev/null
  model=128 min_pages=5 check_song real "$out/real.pk" "$real" \
    $(($(header_word "$out/real.pk" 14) + 300)) || status=1
  built real "a 128 snapshot of 5 pages" "128 snapshot.* 5 pages of 8 KiB" || status=1
else
  echo "zx: no $real (the real songs are not there): the real song's 128 snapshot not run"
fi

# Sound: 5 seconds of the example song, converted for the 128's clock from
# the unconverted song, on the 128.
VORNAL_BIN_DIR=$build sh "$root/players/zx-spectrum/build.sh" --container 128k "$root/examples/tune.ym" \
  "$out/tune-zx.z80"
model=128 record zx-spectrum "$out/tune-zx.z80" 300
rms=$(sox "$out/zx-spectrum.wav" -n remix 1 trim 0 5 stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')
echo "zx: RMS amplitude of the first 5 s: $rms"
if ! awk -v r="$rms" 'BEGIN { exit !(r > 0.01) }'; then
  echo "zx: FAILED, the recording is silent" >&2
  status=1
fi
sox "$out/zx-spectrum.wav" -n remix 1 rate 22050 trim 0 5 spectrogram -x 800 -y 257 \
  -t "ZX Spectrum" -o "$out/sound-zx-spectrum.png"
exit $status
