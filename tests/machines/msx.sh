#!/bin/bash
# Plays songs on emulated MSX machines (openMSX with C-BIOS: an MSX1 at
# 50 Hz, an MSX1 and an MSX2+ at 60 Hz) from cartridges players/msx/build.sh
# makes, and checks:
# - chip writes: every PSG write, frame by frame, against vornal-frames of
#   the song converted as the build converts it, over two loop wraps, each
#   frame call in the interrupt the song's rate makes it due in;
# - pitch: held notes of songs made in code for 2,000,000 and 1,000,000 Hz
#   chips, at 50, 60 and 200 Hz, measured in the recording, within 5 cents
#   of what their retuned periods give at the MSX's PSG clock;
# - speed: decoder calls in 10 emulated seconds (500 +- 1 for a 50 Hz song
#   on a 50 Hz and on a 60 Hz MSX), and in 128 (6400 +- 1);
# - the cartridges build.sh chooses: a 16 KiB one for the small songs, a
#   32 KiB one (page 2 switched to its slot) and MegaROMs (ASCII16) through
#   page changes and the wrap back to an earlier page, for a song made in
#   code and a real song (when ../shared/realsongs is there);
# - H.TIMI: a routine put in the hook before the cartridge starts still runs
#   in every interrupt while the song plays;
# - build.sh's SECONDS: a song cut to 2 s plays as the test's own cut;
# - build.sh builds the song it is given, whatever the folder it runs from
#   holds (build-folder.sh);
# - the frame call's and the handler's cost in Z80 cycles (wait states
#   included).
# It also records 5 s of the example song and draws its spectrogram.
#   tests/machines/msx.sh BUILD_DIR OUTDIR
# Exits non-zero on any failed check, or when the recording is silent.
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
export VORNAL_BIN_DIR=$build
started=$(date +%s)

clock=3579545                   # MSX Z80, and the unit of the VDP frame
psg=1789772.5                   # PSG clock: the Z80's, halved
second=3579545
# The VDP frame in 1/3579545 s, as the cartridge takes it from the machine.
frame_of() { case $1 in C-BIOS_MSX1) echo 71364 ;; *) echo 59736 ;; esac; }
hook=0xE000                     # the test's own H.TIMI routine, counter at 0xE010

header_word() { od -An -tu1 -j "$2" -N 2 "$1" | awk '{ print $1 * 256 + $2 }'; }
rom_word() { od -An -tu1 -j "$2" -N 2 "$1" | awk '{ print $1 + 256 * $2 }'; }

cat >"$out/settings.xml" <<XML
<?xml version="1.0" ?>
<!DOCTYPE settings SYSTEM 'settings.dtd'>
<settings><settings><setting id="sound_driver">null</setting></settings></settings>
XML

# The song as build.sh converts a song that is not packed, packed here:
# the cartridge holds it compact, which writes the same registers.
convert() { # song, packed out
  "$build/vornal-ym" --machine msx --strip "$1" "$2.ym" >/dev/null
  if [ "$(header_word "$2.ym" 26)" -gt 50 ]; then
    "$build/vornal-ym" --machine msx --strip --rate 50 "$1" "$2.ym" >/dev/null
  fi
  "$build/vornal" "$2.ym" "$2" >/dev/null
}

# play NAME SONG PACKED MACHINE RECORD_SECONDS [TIMING_OPTIONS...]
# Builds SONG into a cartridge (keeping $seconds seconds when set; the
# cartridge $container when set), runs it on MACHINE and checks its chip
# writes against PACKED (what the cartridge should hold; $frames_checked
# frames when set, else two loop wraps) and the H.TIMI routine.
seconds= container= frames_checked=
play() {
  local name=$1 song=$2 packed=$3 machine=$4 record=$5 frames loop count rate step rom
  shift 5
  frames=$(header_word "$packed" 14)
  loop=$(header_word "$packed" 30)
  rate=$(header_word "$packed" 26)
  if [ -n "$frames_checked" ]; then
    count=$frames_checked
  elif [ "$loop" -lt "$frames" ]; then
    count=$((frames + 2 * (frames - loop) + 6))
  else
    count=$((3 * frames + 6))
  fi
  step=$((rate * $(frame_of "$machine")))
  rom=$out/$name.rom
  sh "$root/players/msx/build.sh" ${container:+--container "$container"} "$song" "$rom" \
    ${seconds:+"$seconds"} | tee "$out/$name-build.txt" || return 1
  local init call done entry leave next wrap pages=()
  init=$(rom_word "$rom" 2)
  call=$(rom_word "$rom" 16)
  done=$(rom_word "$rom" 18)
  entry=$(rom_word "$rom" 20)
  leave=$(rom_word "$rom" 22)
  next=$(rom_word "$rom" 24)
  wrap=$(rom_word "$rom" 26)
  # With min_pages set: at least that many calls map a page, the wrap's too.
  [ -z "${min_pages:-}" ] || pages=(--pages "$min_pages")
  # Interrupts are logged at 0x0038, decoder calls with their emulated time,
  # the cartridge's handler's entry and exit, the PSG writes, and every run
  # of the test's H.TIMI routine, which is put
  # in the hook when the BIOS calls the cartridge's INIT. The recording
  # starts at the first decoder call.
  rm -f "$out/$name.wav"
  cat >"$out/$name.tcl" <<TCL
set renderer none
set throttle off
set ::log [open {$out/$name-writes.log} w]
set ::irq 0
set ::calls 0
set ::psgreg -1
set ::hooked 0
set ::stop 0
debug set_bp 0x0038 {} {
  incr ::irq
  set t [machine_info time]
  puts \$::log "I \$::irq \$t"
  if {\$::stop > 0 && \$t >= \$::stop} { record stop; set ::stop 0 }
}
debug set_bp $init {} {
  if {!\$::hooked} {
    set ::hooked 1
    # ld hl,(0xE010); inc hl; ld (0xE010),hl; ret  -- and JP 0xE000 in H.TIMI
    set a $hook
    foreach b {0x2A 0x10 0xE0 0x23 0x22 0x10 0xE0 0xC9} { debug write memory \$a \$b; incr a }
    debug write memory 0xE010 0
    debug write memory 0xE011 0
    set a 0xFD9F
    foreach b {0xC3 0x00 0xE0 0xC9 0xC9} { debug write memory \$a \$b; incr a }
  }
}
debug set_bp $hook {} { puts \$::log "H [machine_info time]" }
debug set_bp $call {} {
  incr ::calls
  set t [machine_info time]
  if {$record > 0 && \$::calls == 1} {
    record start -audioonly {$out/$name.wav}
    set ::stop [expr {\$t + $record}]
  }
  puts \$::log "P \$::irq \$t"
  if {\$::calls > $count + 5 && \$::stop == 0} {
    puts \$::log "C [peek16 0xE010]"
    close \$::log
    exit
  }
}
debug set_bp $done {} { puts \$::log "E [machine_info time]" }
if {$next != 0} {
  debug set_bp $next {} { puts \$::log "B" }
  debug set_bp $wrap {} { puts \$::log "B" }
}
debug set_bp $entry {} { puts \$::log "F [machine_info time]" }
debug set_bp $leave {} { puts \$::log "L [machine_info time]" }
debug set_watchpoint write_io 0xA0 {} { set ::psgreg \$::wp_last_value }
debug set_watchpoint write_io 0xA1 {} { puts \$::log "W \$::psgreg \$::wp_last_value" }
TCL
  # A run that stops early leaves too few frames, which the checks report.
  timeout -s KILL 600 openmsx -setting "$out/settings.xml" -machine "$machine" \
    -cart "$rom" -script "$out/$name.tcl" >"$out/$name-openmsx.txt" 2>&1 || true
  echo "msx: $name on $machine, a $rate Hz song"
  local st=0
  python3 "$here/msx/chipwrites.py" --due "$step/$second" "${pages[@]}" msx "$out/$name-writes.log" \
    "$build/vornal-frames" "$packed" "$count" "$clock" | tee "$out/$name-check.txt" || st=1
  python3 "$here/msx/timing.py" "$out/$name-writes.log" --period "$(frame_of "$machine")" \
    --hook "$@" | tee -a "$out/$name-check.txt" || st=1
  return $st
}

# pitch NAME SOURCE PACKED: the held notes of a "ymgen notes" song (one a
# second from the recording's start) against the periods PACKED gives them
# at the PSG clock; the source's own note is printed beside it.
pitch() {
  local name=$1 source=$2 packed=$3 srate srcclock rate i p q segs=()
  "$build/vornal" "$source" "$out/$name-source.pk" >/dev/null
  srate=$(header_word "$out/$name-source.pk" 26)
  srcclock=$(od -An -tu1 -j 22 -N 4 "$source" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }')
  rate=$(header_word "$packed" 26)
  period() { # packed song, frame: channel A's tone period
    local f
    read -r -a f < <("$build/vornal-frames" "$1" "$2" 1)
    echo $((0x${f[2]} + 256 * (0x${f[3]} & 15)))
  }
  for i in 0 1 2 3 4 5 6; do
    p=$(period "$packed" $(((2 * i + 1) * rate / 2)))
    q=$(period "$out/$name-source.pk" $(((2 * i + 1) * srate / 2)))
    segs+=("$(awk -v i="$i" -v p="$p" -v q="$q" -v c="$psg" -v sc="$srcclock" 'BEGIN {
      printf "%.2f:%.2f:%.6f:%.6f:note %d, period %d (source: %d at %d Hz)", i + 0.2, i + 0.8,
        c / (16 * p), sc / (16 * q), i + 1, p, q, sc }')")
  done
  echo "msx: $name, pitch of the held notes"
  python3 "$here/pitch.py" "$out/$name.wav" 5 "${segs[@]}" | tee "$out/$name-pitch.txt"
}

status=0
bash "$here/build-folder.sh" "$root/players/msx/build.sh" rom "$build" || status=1
"$build/vornal" "$root/examples/tune.ym" "$out/tune.pk" >/dev/null

# The example song, an Atari ST song, retuned by the build; 5 s recorded.
convert "$root/examples/tune.ym" "$out/tune-msx.pk"
play tune "$root/examples/tune.ym" "$out/tune-msx.pk" C-BIOS_MSX1 5 || status=1
# A packed song goes in as it is: on an MSX2+ at 60 Hz, another slot
# layout, the same hook; the 50 Hz song leaves one interrupt in six without
# a frame.
play tune-msx2p "$out/tune.pk" "$out/tune.pk" C-BIOS_MSX2+_JP 0 || status=1
# build.sh SONG OUT 2 keeps the first 2 s of the song it converts: 100
# frames, cut here on the test's side from the converted song, packed; the
# loop frame (48) stays inside.
python3 - "$out/tune-msx.pk" 100 "$out/tune-2s.pk" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
keep = int(sys.argv[2])
pos = 34
for _ in range(int.from_bytes(d[20:22], "big")):
    pos += 4 + int.from_bytes(d[pos:pos + 4], "big")
for _ in range(3):
    pos = d.index(0, pos) + 1
for _ in range(keep):
    pos += 2 + bin(d[pos] | d[pos + 1] << 8).count("1")
del d[pos:]
d[12:16] = keep.to_bytes(4, "big")
open(sys.argv[3], "wb").write(d)
PY
seconds=2 play tune-2s "$root/examples/tune.ym" "$out/tune-2s.pk" C-BIOS_MSX1 0 || status=1
# Songs made for the corner cases (see edgesong.py): one that wraps to
# frame 0 (loop frame past the end), one whose loop is its last frame.
for song in "edge-wrap 90 200" "edge-loop 40 39"; do
  set -- $song
  python3 "$here/msx/edgesong.py" "$2" "$3" "$out/$1.ym"
  "$build/vornal" "$out/$1.ym" "$out/$1.pk" >/dev/null
  play "$1" "$out/$1.pk" "$out/$1.pk" C-BIOS_MSX1 0 || status=1
done

# Held notes made for an ST chip (2 MHz) and a CPC chip (1 MHz), at 50, 60
# and 200 Hz: converted by the build, retuned, 60 and 200 Hz resampled to 50.
for song in "2000000 50 C-BIOS_MSX1" "2000000 50 C-BIOS_MSX1_JP" "1000000 50 C-BIOS_MSX1" \
  "2000000 60 C-BIOS_MSX1_JP" "1000000 60 C-BIOS_MSX1" "2000000 200 C-BIOS_MSX1" \
  "1000000 200 C-BIOS_MSX1_JP"; do
  set -- $song
  name=notes-$(($1 / 1000000))m$2-${3#C-BIOS_}
  "$build/ymgen" notes "$1" "$2" "$out/$name.ym"
  convert "$out/$name.ym" "$out/$name.pk"
  speed=()
  if [ "$2" = 50 ] && [ "$1" = 2000000 ]; then speed=(--calls 10 500); fi
  play "$name" "$out/$name.ym" "$out/$name.pk" "$3" 7.5 "${speed[@]}" || status=1
  pitch "$name" "$out/$name.ym" "$out/$name.pk" || status=1
done

# A packed 60 Hz song played as it is on a 50 Hz MSX: two frames in some
# interrupts, 600 in 10 s.
"$build/ymgen" notes 2000000 60 "$out/notes60.ym"
"$build/vornal-ym" --machine msx "$out/notes60.ym" "$out/notes60-msx.ym" >/dev/null
"$build/vornal" "$out/notes60-msx.ym" "$out/notes60.pk" >/dev/null
play notes60-packed "$out/notes60.pk" "$out/notes60.pk" C-BIOS_MSX1 0 --calls 10 600 || status=1

# Speed over 128 emulated seconds: a 50 Hz song on a 50 Hz MSX (in the
# 16 KiB cartridge) and on a 60 Hz MSX (in a MegaROM): 6400 +- 1 calls.
frames_checked=6460 play speed-50hz "$out/notes-2m50-MSX1.ym" "$out/notes-2m50-MSX1.pk" \
  C-BIOS_MSX1 0 --calls 128 6400 || status=1
frames_checked=6460 container=megarom play speed-60hz "$out/notes-2m50-MSX1.ym" \
  "$out/notes-2m50-MSX1.pk" C-BIOS_MSX1_JP 0 --calls 128 6400 || status=1

# built NAME WHAT PATTERN: the build's line says it made WHAT.
built() {
  grep -q "$3" "$out/$1-build.txt" && return
  echo "msx: FAILED, $1 is not $2: $(tail -n 1 "$out/$1-build.txt")" >&2
  return 1
}

# Pages: a song made in code where every register changes every frame
# (edgesong.py dense: 3000 frames looping to frame 100, 16 bytes a frame),
# a MegaROM of 3 pages of 16 KiB: through two page changes and the wrap
# back to page 0. Its first 1500 frames fit a 32 KiB cartridge, whose INIT
# switches page 2 to the cartridge's slot: on an MSX2+, another slot layout.
python3 "$here/msx/edgesong.py" 3000 100 "$out/dense.ym" dense
convert "$out/dense.ym" "$out/dense.pk"
frames_checked=3300 min_pages=3 play dense "$out/dense.ym" "$out/dense.pk" C-BIOS_MSX1 0 || status=1
built dense "a MegaROM of 3 pages" "MegaROM.* 3 pages of 16 KiB" || status=1
python3 "$here/msx/edgesong.py" 1500 100 "$out/dense32.ym" dense
convert "$out/dense32.ym" "$out/dense32.pk"
frames_checked=1700 play dense32 "$out/dense32.ym" "$out/dense32.pk" C-BIOS_MSX2+_JP 0 || status=1
built dense32 "a 32 KiB cartridge" "32 KiB ROM" || status=1

# A real song (Platoon 6, 6145 frames) in a MegaROM of 3 pages, through its
# end and back to its loop frame (frame 0) in page 0.
real=$root/../shared/realsongs/ym/slippyex_ym2149-rs_Platoon6.ym
if [ -f "$real" ]; then
  convert "$real" "$out/real.pk"
  frames_checked=$(($(header_word "$out/real.pk" 14) + 300)) min_pages=3 play real "$real" "$out/real.pk" \
    C-BIOS_MSX1 0 || status=1
  built real "a MegaROM of 3 pages" "MegaROM.* 3 pages of 16 KiB" || status=1
else
  echo "msx: no $real (the real songs are not there): the real song's MegaROM not run"
fi

rms=$(sox "$out/tune.wav" -n remix 1 trim 0 5 stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }')
echo "msx: RMS amplitude of the first 5 s: $rms"
if ! awk -v r="$rms" 'BEGIN { exit !(r > 0.01) }'; then
  echo "msx: FAILED, the recording is silent" >&2
  status=1
fi
sox "$out/tune.wav" -n remix 1 rate 22050 trim 0 5 spectrogram -x 800 -y 257 \
  -t "MSX" -o "$out/sound-msx.png"
echo "msx: $(($(date +%s) - started)) s"
exit $status
