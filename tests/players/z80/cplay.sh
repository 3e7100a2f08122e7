#!/usr/bin/env bash
# Proves the Z80 compact-song routines in sdcc's Z80 simulator (sz80) and
# measures their T-states per call there.
#
# - vornal_cplay_next: every step's mask and registers must equal the C
#   decoder's (vornal_compact_next), over the song and past its wrap.
# - vornal_cplay_frame, for each machine: the simulator stops at each of the
#   routine's OUT instructions and the port and byte each puts on the bus
#   are read from the registers there (OUT (C),r: port BC, byte r; OUTI:
#   port (B-1)C, byte (HL); OUT (n),A: port A*256+n, byte A). A model of the
#   machine turns them into the register writes its chip sees, and those
#   must be, call by call, the ones the chip rule gives for the C decoder's
#   frames: on the Spectrum 128 the AY's ports as its decoder sees them
#   (A15, A14 and A1: 11x0 select, 10x0 data; A0 set, or the ULA would take
#   the write); on the MSX port 0xA0 selects and 0xA1 writes; on the CPC the
#   8255 PPI's ports A and C and the chip's bus control (as chip.sh).
# - Every call goes through a wrapper that checks IX, IY and the alternate
#   registers are kept.
#
# The simulator stops at the CALL and at its return address and prints its
# clock; sz80 counts OUTI one T-state high (17), so the figures here have
# one T-state taken off for each OUTI the call made (counted at the stops).
# cplay_fuse.sh measures the Spectrum's in Fuse, whose Z80 timing is exact.
#
# Usage: tests/players/z80/cplay.sh BUILD_DIR [MACHINE...]
#   BUILD_DIR holds player-songs and vornal-frames; MACHINE: next, zx128,
#   msx, cpc, zx128_fixed (default: all). The songs: player-songs' compact
#   songs and the other CPUs' path songs (lib.sh, z80_compact_songs); with
#   CPLAY_SONGS=DIR, DIR's instead (its compact.txt, NAME.vc and NAME.cref,
#   as player-songs writes them).
# Songs of up to 45040 bytes are played (from 0x4000 to 0xEFF0), through
# their loop and one frame into the next wrap (as compact.txt gives STEPS).
# Prints one line per routine ("N songs as the C decoder, M differ", every
# difference above it), then its T-states per call, over all songs and
# (when the songs are lib.sh's) apart for player-songs' songs and the path
# songs; with CPLAY_TICKS=DIR it
# also writes every call's figure to DIR/ROUTINE.ticks ("SONG T" lines).
# CPLAY_CHIP=0 leaves the fused routines' OUT instructions alone (the real
# songs' run: their many frames would take an hour of stops): only the
# calls are timed, the OUTIs counted from the frames (one for each register
# written, but for register 7 on the MSX and the CPC).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
shift
machines=${*:-next zx128 msx cpc zx128_fixed}
work=$(mktemp -d "${TMPDIR:-/tmp}/cplay.XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck source=./lib.sh
. "$here/lib.sh"

if [ -n "${CPLAY_SONGS:-}" ]; then
  songs=$(cd "$CPLAY_SONGS" && pwd)
else
  songs=$work/songs
  mkdir "$songs"
  z80_compact_songs "$build" "$songs"
fi
awk '$3 <= 45040' "$songs/compact.txt" >"$work/list.txt"

# Song from 0x4000, data and stack from 0xF000.
z80_asm "$work" vornal_cplay
z80_asm "$work" vornal_play             # keep.s also wraps vornal_play_next
sdasz80 -plosgff -o "$work/keep.rel" "$here/keep.s"
sdasz80 -plosgff -o "$work/cplay_keep.rel" "$here/cplay_keep.s"
sdcc -mz80 -I"$src/include" -c "$here/cplay_harness.c" -o "$work/next_harness.rel"
sdcc -mz80 -I"$src/include" -DFRAME -c "$here/cplay_harness.c" -o "$work/frame_harness.rel"
sdcc -mz80 -I"$src/include" -DFRAME -DFIXED -c "$here/cplay_harness.c" -o "$work/fixed_harness.rel"
z80_asm "$work" cplay_zx128             # the wrappers name every entry
z80_asm "$work" cplay_zx128_fixed

# play M LIST TICKS RES: plays each song of LIST through routine M's
# program, appending each call's T-states to TICKS ("SONG T") and a line
# per song to RES ("pass SONG", or FAIL and the first differences).
play() {
  local m=$1 ticks=$3 res=$4 name steps guard
  while read -r name steps _; do
    z80_song_hex "$songs/$name.vc" "$steps" "$work/$name.ihx"
    {
      awk '{ n++; print "break 0x" $1; $1 = ""; print "commands " n substr($0, 1) }' "$work/$m.bp"
      echo run
      echo quit
    } | sz80 -q -I 'if=rom[0x3ff0]' "$work/$m.ihx" "$work/$name.ihx" >"$work/$name.raw" 2>&1 || true
    guard=$(grep -E '^g[0-9a-f]{4} [0-9a-f]{4}$' "$work/$name.raw" || true)
    # Expected and actual, one block per call.
    if [ "$m" = next ]; then
      grep -E '^[0-9a-f]{4} [0-9a-f]{32}$' "$work/$name.raw" >"$work/$name.got" || true
      cp "$songs/$name.cref" "$work/$name.want"
    else
      awk -v m="$m" "$z80_awk_hex"'
        { print "call"; mask = hex($1)
          for (r = 0; r < 14; r++) {
            if (int(mask / 2 ^ r) % 2 == 0) continue
            v = hex(substr($2, 2 * r + 1, 2))
            if (r == 13 && v == 255) continue
            if (m == "msx" && r == 7) v = v % 64 + 128
            if (m == "cpc" && r == 7 && int(v / 64) % 2) v -= 64
            printf "%02x %02x\n", r, v } }' "$songs/$name.cref" >"$work/$name.want"
      awk -v m="$m" "$z80_awk_hex"'
        BEGIN { fn = 0; addr = -1; latch = -1 }
        function reg(v) { if (addr >= 0 && addr < 16) printf "%02x %02x\n", addr, v; else print "write to no register" }
        /^b[0-9a-f]+$/ { if (fn != 0) print "port C active at the call"; print "call"; next }
        !/^[ad][0-9a-f]+$/ { next }
        { w = hex(substr($0, 2)); port = int(w / 256); v = w % 256 }
        m ~ /^zx128/ {
          if (port % 2 == 0) { print "ULA write " port; next }
          if (int(port / 2) % 2) { print "write to port " port; next }
          top = int(port / 16384)
          if (top == 3) addr = v; else if (top == 2) reg(v); else print "paging write " port
          next }
        m == "msx" {
          if (port % 256 == 160) addr = v; else if (port % 256 == 161) reg(v); else print "write to port " port
          next }
        m == "cpc" {
          hi = int(port / 256)
          if (hi == 244) { a = v; if (fn == 3) addr = a; else if (fn == 2) reg(a); next }
          if (hi == 246) { fn = int(v / 64)
            if (v % 64 != 0) print "port C bits 0-5 set"
            if (fn == 3) addr = a; else if (fn == 2) reg(a); else if (fn == 1) print "chip read"
            next }
          print "write to port " port }' "$work/$name.raw" >"$work/$name.got"
    fi
    # T-states: return minus call, one off for each OUTI in between.
    if [ "$m" = next ] || [ "${CPLAY_CHIP:-1}" != 0 ]; then
      awk -v song="$name" "$z80_awk_hex"'
        /^b[0-9a-f]+$/ { t0 = hex(substr($0, 2)); n = 0; next }
        /^d[0-9a-f]+$/ { n++; next }
        /^c[0-9a-f]+$/ { print song, (hex(substr($0, 2)) - t0 + 268435456) % 268435456 - n }
      ' "$work/$name.raw" >"$work/$name.ticks"
    else
      : >"$work/$name.want"
      : >"$work/$name.got"
      awk -v song="$name" -v m="$m" "$z80_awk_hex"'
        FILENAME == ARGV[1] { mask = hex($1); n = 0
          for (r = 0; r < 14; r++) if (int(mask / 2 ^ r) % 2 && !(r == 7 && (m == "msx" || m == "cpc"))) n++
          outi[NR] = n; next }
        /^b[0-9a-f]+$/ { t0 = hex(substr($0, 2)); next }
        /^c[0-9a-f]+$/ { print song, (hex(substr($0, 2)) - t0 + 268435456) % 268435456 - outi[++k] }
      ' "$songs/$name.cref" "$work/$name.raw" >"$work/$name.ticks"
    fi
    if grep -q '(110) Program stopped itself' "$work/$name.raw" && [ "$guard" = "ga55a 0000" ] &&
      cmp -s "$work/$name.want" "$work/$name.got" &&
      [ "$(wc -l <"$work/$name.ticks")" = "$steps" ]; then
      echo "pass $name" >>"$res"
    else
      {
        echo "FAIL $m $name ($steps calls): not as the C decoder (the first differences below), stopped" \
          "short, or IX, IY or the alternates changed (guard bytes and such calls: '$guard')"
        diff "$work/$name.want" "$work/$name.got" | head -n 6 || true
      } >>"$res"
    fi
    cat "$work/$name.ticks" >>"$ticks"
    rm -f "$work/$name".*
  done <"$2"
}

status=0
for m in $machines; do
  # The harness, the routine's module, its entry, and the timing labels.
  case $m in
    next) harness=next entry=_vornal_cplay_next call=cnext_call ret=cnext_ret mod=cplay_zx128 ;;
    zx128_fixed) harness=fixed entry=_vornal_cplay_frame_fixed call=fixed_call ret=fixed_ret mod=cplay_zx128_fixed ;;
    *) harness=frame entry=_vornal_cplay_frame call=cplay_call ret=cplay_ret mod=cplay_$m
      z80_asm "$work" "$mod" ;;
  esac
  # vornal_cplay_frame_fixed and one vornal_cplay_frame, for the wrappers.
  extra=("$work/cplay_zx128_fixed.rel")
  [ "$mod" = cplay_zx128_fixed ] && extra=("$work/cplay_zx128.rel")
  [ "$m" = next ] && extra=("$work/cplay_zx128_fixed.rel")
  sdcc -mz80 --code-loc 0x200 --data-loc 0xF000 "$work/${harness}_harness.rel" "$work/$mod.rel" \
    "${extra[@]}" "$work/keep.rel" "$work/cplay_keep.rel" "$work/vornal_cplay.rel" \
    "$work/vornal_play.rel" -o "$work/$m.ihx"
  # Breakpoints: the CALL and its return address, each printing the clock
  # modulo 2^28 (prefixes b and c: a long song's run goes past 2^28
  # T-states, which would carry into the prefix), and for a fused routine every OUT instruction,
  # printing 0xA0000000 + port * 256 + byte (OUTI: prefix d).
  at() { awk -v l="$1" '$2 == l { print $1 }' "$work/$m.map"; }
  {
    echo "$(at "$call") expression /x 0xB0000000+(sim_ticks&0x0FFFFFFF);run"
    echo "$(at "$ret") expression /x 0xC0000000+(sim_ticks&0x0FFFFFFF);run"
    if [ "$m" != next ] && [ "${CPLAY_CHIP:-1}" != 0 ]; then
      awk -v entry="$(at "$entry")" -v name="$entry" "$z80_awk_hex"'
        $0 ~ " " name "::" { base = hex(entry) - hex($1) }
        /\[[0-9]+\] +[0-9]+ +([A-Za-z0-9_$]+: +)?out/ {
          t = $0; sub(/.*\] +[0-9]+ +([A-Za-z0-9_$]+: +)?/, "", t); sub(/ *;.*/, "", t)
          gsub(/[ #]/, "", t); a[++n] = hex($1); k[n] = t }
        END { for (i = 1; i <= n; i++) {
          t = k[i]
          if (t == "outi") e = "0xD0000000+(((B-1)&255)*256+C)*256+rom[HL]"
          else if (t ~ /^out\(c\),[a-e]$/) e = "0xA0000000+BC*256+" toupper(substr(t, 8, 1))
          else if (t ~ /^out\(0x[0-9a-f]+\),a$/) e = "0xA0000000+(A*256+" substr(t, 5, 4) ")*256+A"
          else { print "unknown OUT: " t > "/dev/stderr"; exit 1 }
          printf "%x expression /x %s;run\n", base + a[i], e } }
      ' "$work/$mod.lst"
    fi
  } >"$work/$m.bp"
  # Two programs at a time, on alternate songs.
  awk 'NR % 2 == 1' "$work/list.txt" >"$work/list.0"
  awk 'NR % 2 == 0' "$work/list.txt" >"$work/list.1"
  : >"$work/$m.ticks.0"
  : >"$work/$m.ticks.1"
  : >"$work/$m.res.0"
  : >"$work/$m.res.1"
  play "$m" "$work/list.0" "$work/$m.ticks.0" "$work/$m.res.0" &
  play "$m" "$work/list.1" "$work/$m.ticks.1" "$work/$m.res.1" &
  wait
  cat "$work/$m.ticks.0" "$work/$m.ticks.1" >"$work/$m.ticks"
  cat "$work/$m.res.0" "$work/$m.res.1" | grep -v '^pass ' || true
  pass=$(cat "$work/$m.res.0" "$work/$m.res.1" | grep -c '^pass ' || true)
  fail=$(cat "$work/$m.res.0" "$work/$m.res.1" | grep -c '^FAIL ' || true)
  if [ "$m" = next ] || [ "${CPLAY_CHIP:-1}" != 0 ]; then
    echo "$m: $pass songs as the C decoder, $fail differ"
  else
    echo "$m: $pass songs played through, every call timed (chip writes not read), $fail failed"
  fi
  [ "$fail" = 0 ] && [ "$pass" -gt 0 ] || status=1
  [ -z "${CPLAY_TICKS:-}" ] || cp "$work/$m.ticks" "$CPLAY_TICKS/$m.ticks"
  awk -v m="$m" '{ if (NR == 1 || $2 < lo) lo = $2; if ($2 > hi) { hi = $2; at = $1 } s += $2 }
    END { printf "%s: T-states per call (sz80, OUTI counted 16): min %d, mean %.1f, worst %d (%s), over %d calls\n",
      m, lo, s / NR, hi, at, NR }' "$work/$m.ticks"
  z80_summary "$m: T-states per call" "$work/$m.ticks" "$songs"
  # The constant-time routine: every call the same.
  if [ "$m" = zx128_fixed ] && [ "$(awk '{ print $2 }' "$work/$m.ticks" | sort -u | wc -l)" != 1 ]; then
    echo "FAIL zx128_fixed: calls of $(awk '{ print $2 }' "$work/$m.ticks" | sort -un | tr '\n' ' ')T-states"
    status=1
  fi
done
exit $status
