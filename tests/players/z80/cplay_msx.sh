#!/usr/bin/env bash
# The MSX's compact-song routine, vornal_cplay_frame (cplay_msx.s), on a
# whole emulated MSX: openMSX with C-BIOS (an MSX1 at 3.58 MHz, one wait
# state per M1 cycle). A cartridge (cplay_msx_bench.s) opens the song at
# 0x8000 and calls the routine STEPS times, interrupts off; openMSX puts each
# song in place in turn and logs the emulated time at each CALL and at its
# return address, and every write to the PSG's ports. The writes must be,
# call by call, the ones the chip rule gives for the C decoder's frames
# (register 7 with bit 7 set and bit 6 clear), and the figures are T-states
# of the MSX's Z80 clock, wait states included: the CALL, the routine and
# its RET.
#
# Usage: tests/players/z80/cplay_msx.sh BUILD_DIR
#   The songs are cplay.sh's (BUILD_DIR holds player-songs and vornal-frames),
#   or with CPLAY_SONGS=DIR, DIR's. Songs
#   of up to 28672 bytes fit (0x8000 to 0xF000); the others are listed as
#   left out. The T-states are given over all songs, then for lib.sh's
#   songs apart for player-songs' and the path songs. With CPLAY_TICKS=DIR
#   every call's figure goes to DIR/msx.ticks.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/cplay_msx.XXXXXX")
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# shellcheck source=./lib.sh
. "$here/lib.sh"

if [ -n "${CPLAY_SONGS:-}" ]; then
  songs=$(cd "$CPLAY_SONGS" && pwd)
else
  songs=$work/songs
  mkdir "$songs"
  z80_compact_songs "$build" "$songs"
fi

z80_asm "$work" vornal_cplay
z80_asm "$work" cplay_msx
sdasz80 -plosgff -o "$work/bench.rel" "$here/cplay_msx_bench.s"
sdcc -mz80 --no-std-crt0 --code-loc 0x4020 --data-loc 0xF000 "$work/bench.rel" \
  "$work/vornal_cplay.rel" "$work/cplay_msx.rel" -o "$work/bench.ihx"
makebin -s 32768 "$work/bench.ihx" "$work/full.bin"
tail -c 16384 "$work/full.bin" >"$work/bench.rom"
at() { awk -v l="$1" '$2 == l { print "0x" $1 }' "$work/bench.map"; }

awk '$3 <= 45040' "$songs/compact.txt" >"$work/all.txt"
awk '$3 <= 28672' "$work/all.txt" >"$work/list.txt"
left=$(($(wc -l <"$work/all.txt") - $(wc -l <"$work/list.txt")))
cat >"$work/settings.xml" <<XML
<?xml version="1.0" ?>
<!DOCTYPE settings SYSTEM 'settings.dtd'>
<settings><settings><setting id="sound_driver">null</setting></settings></settings>
XML
# Two openMSXes at a time, on alternate songs: a script for each.
awk 'NR % 2 == 1' "$work/list.txt" >"$work/list.0"
awk 'NR % 2 == 0' "$work/list.txt" >"$work/list.1"
for k in 0 1; do
  {
    echo 'set renderer none'
    echo 'set throttle off'
    printf 'set ::songs {'
    awk -v d="$songs" '{ printf " {%s/%s.vc %d %s}", d, $1, $2, $1 }' "$work/list.$k"
    echo ' }'
    cat <<TCL
set ::i 0
set ::reg -1
set ::log [open {$work/log.$k} w]
proc load_song {} {
  if {\$::i >= [llength \$::songs]} { close \$::log; exit }
  lassign [lindex \$::songs \$::i] path steps name
  set f [open \$path rb]
  fconfigure \$f -translation binary
  set data [read \$f]
  close \$f
  debug write_block memory 0x8000 \$data
  debug write memory 0xF100 [expr {\$steps & 255}]
  debug write memory 0xF101 [expr {\$steps >> 8}]
  puts \$::log "S \$name"
  incr ::i
}
debug set_bp $(at msx_load) {} { load_song }
debug set_bp $(at msx_call) {} { puts \$::log "C [machine_info time]" }
debug set_bp $(at msx_ret) {} { puts \$::log "R [machine_info time]" }
debug set_watchpoint write_io 0xA0 {} { set ::reg \$::wp_last_value }
debug set_watchpoint write_io 0xA1 {} { puts \$::log "W \$::reg \$::wp_last_value" }
TCL
  } >"$work/run.$k.tcl"
  timeout -s KILL 3600 openmsx -setting "$work/settings.xml" -machine C-BIOS_MSX1 \
    -cart "$work/bench.rom" -script "$work/run.$k.tcl" >"$work/openmsx.$k.txt" 2>&1 &
done
wait
# The BIOS's own PSG writes at start-up come before the first song's line.
awk 'FNR == 1 { on = 0 } $1 == "S" { on = 1 } on' "$work/log.0" "$work/log.1" >"$work/log.txt"

# Per song: the writes, a "call" line before each call's, against the rule;
# and each call's T-states: the time between its two stops in clock cycles.
: >"$work/msx.ticks"
pass=0
fail=0
while read -r name steps _; do
  awk -v s="$name" '$1 == "S" { on = ($2 == s); next } on' "$work/log.txt" >"$work/$name.log"
  awk '$1 == "C" { print "call" } $1 == "W" { printf "%02x %02x\n", $2, $3 }' "$work/$name.log" \
    >"$work/$name.got"
  awk "$z80_awk_hex"'
    { print "call"; mask = hex($1)
      for (r = 0; r < 14; r++) {
        if (int(mask / 2 ^ r) % 2 == 0) continue
        v = hex(substr($2, 2 * r + 1, 2))
        if (r == 13 && v == 255) continue
        if (r == 7) v = v % 64 + 128
        printf "%02x %02x\n", r, v } }' "$songs/$name.cref" >"$work/$name.want"
  awk -v s="$name" '$1 == "C" { c = $2 } $1 == "R" { printf "%s %.0f\n", s, ($2 - c) * 3579545 }' \
    "$work/$name.log" >>"$work/msx.ticks"
  if cmp -s "$work/$name.want" "$work/$name.got" &&
    [ "$(awk -v s="$name" '$1 == s' "$work/msx.ticks" | wc -l)" = "$steps" ]; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    echo "FAIL msx (openMSX) $name ($steps calls)"
    diff "$work/$name.want" "$work/$name.got" | head -n 6 || true
  fi
done <"$work/list.txt"
echo "msx (openMSX): $pass songs' PSG writes as the rule gives, $fail differ"
[ -z "${CPLAY_TICKS:-}" ] || cp "$work/msx.ticks" "$CPLAY_TICKS/msx.ticks"
awk '{ if (NR == 1 || $2 < lo) lo = $2; if ($2 > hi) { hi = $2; at = $1 } s += $2 }
  END { printf "msx (openMSX): T-states per call, wait states included: min %d, mean %.1f, worst %d (%s), over %d calls\n",
    lo, s / NR, hi, at, NR }' "$work/msx.ticks"
z80_summary "msx (openMSX): T-states per call" "$work/msx.ticks" "$songs"
[ "$left" = 0 ] || echo "  ($left songs of more than 28672 bytes left out: they do not fit from 0x8000)"
[ "$fail" = 0 ] && [ "$pass" -gt 0 ]
