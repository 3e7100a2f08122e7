#!/usr/bin/env bash
# T-states per call of the Z80 compact-song routines on the Spectrum 128:
# vornal_cplay_next (vornal_cplay.s), vornal_cplay_frame (cplay_zx128.s) and
# vornal_cplay_frame_fixed (cplay_zx128_fixed.s), measured in Fuse, whose Z80 timing is exact: a 48K
# Spectrum with code, data, stack and song above 0x8000, where the ULA does
# not contend, interrupts off. The debugger prints the frame's T-state
# counter (ula:tstates, 69888 a frame) at each CALL and at its return
# address, so a figure is the CALL, the routine and its RET. Each song is
# played through vornal_cplay_next, then from the start again through the
# fused routine, and again through the constant-time one.
#
# Usage: tests/players/z80/cplay_fuse.sh BUILD_DIR
#   The songs are cplay.sh's (BUILD_DIR holds player-songs and vornal-frames),
#   or with CPLAY_SONGS=DIR, DIR's. Songs
#   of up to 24320 bytes fit (0xA000 to 0xFF00); the others are listed as
#   left out. Prints min / mean / worst per routine (over all songs, then
#   for lib.sh's songs apart for player-songs' and the path songs) and the constant-time
#   routine's spread (worst - min), which must be 0; with CPLAY_TICKS=DIR
#   also writes every call's figure to DIR/fuse_ROUTINE.ticks (ROUTINE:
#   next, zx128, zx128_fixed).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/cplay_fuse.XXXXXX")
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

for m in vornal_cplay vornal_play cplay_zx128 cplay_zx128_fixed; do z80_asm "$work" "$m"; done
sdasz80 -plosgff -o "$work/zx_crt.rel" "$here/zx_crt.s"
sdasz80 -plosgff -o "$work/keep.rel" "$here/keep.s"
sdasz80 -plosgff -o "$work/cplay_keep.rel" "$here/cplay_keep.s"
sdcc -mz80 -I"$src/include" -DFRAME -DFIXED -DBOTH -DSONG_AT=0xA000 -c "$here/cplay_harness.c" \
  -o "$work/harness.rel"
sdcc -mz80 --no-std-crt0 --code-loc 0x8010 --data-loc 0x9000 "$work/zx_crt.rel" "$work/harness.rel" \
  "$work/keep.rel" "$work/cplay_keep.rel" "$work/vornal_cplay.rel" "$work/cplay_zx128.rel" \
  "$work/cplay_zx128_fixed.rel" "$work/vornal_play.rel" -o "$work/zx.ihx"
at() { awk -v l="$1" '$2 == l { print "0x" $1 }' "$work/zx.map"; }
[ $(($(awk '$2 == "s__DATA" { print "0x" $1 }' "$work/zx.map") + 0x100)) -lt $((0xA000 - 0x20)) ]
fuse_cmds="break $(at zx_done)
commands 1
exit
end"
n=1
for l in cplay_call cplay_ret fixed_call fixed_ret cnext_call cnext_ret; do
  n=$((n + 1))
  fuse_cmds="$fuse_cmds
break $(at $l)
commands $n
print $n * 0x100000 + ula:tstates
continue
end"
done

# fuse_songs LIST K: runs Fuse on each song of LIST, appending each call's
# figure to $work/ROUTINE.ticks.K; a song that gives too few stops fails.
fuse_songs() {
  local name steps r
  while read -r name steps _; do
    z80_song_hex "$songs/$name.vc" "$steps" "$work/$name.ihx" 0xA000
    { grep -h '^:......00' "$work/zx.ihx" "$work/$name.ihx"; echo ':00000001FF'; } >"$work/$name.all.ihx"
    makebin -s 65536 "$work/$name.all.ihx" "$work/$name.bin"
    z80_snapshot "$work/$name.bin" "$(at zx_start)" "$work/$name.z80"
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 900 fuse-sdl --machine 48 \
      --rom-48 /usr/share/spectrum-roms/opense.rom --no-sound --speed 5000 --no-confirm-actions \
      --snapshot "$work/$name.z80" --debugger-command "$fuse_cmds" >"$work/$name.fuse" 2>&1 || true
    # One number per stop: breakpoint N reached at T-state T of the frame,
    # printed as N * 0x100000 + T.
    awk -v song="$name" -v dir="$work" "$z80_awk_hex"'
      /^0x[0-9a-f]+$/ { v = hex($1); b = int(v / 1048576); t = v % 1048576
        if (b % 2 == 0) start = t
        else { d = (t - start + 69888) % 69888
          print song, d >(dir "/" song "." (b == 3 ? "zx128" : b == 5 ? "zx128_fixed" : "next")) } }
    ' "$work/$name.fuse"
    for r in next zx128 zx128_fixed; do
      touch "$work/$name.$r"
      if [ "$(wc -l <"$work/$name.$r")" != "$steps" ]; then
        echo "FAIL Fuse: $name gave $(wc -l <"$work/$name.$r") calls of $r, not $steps"
        return 1
      fi
      cat "$work/$name.$r" >>"$work/$r.ticks.$2"
    done
    rm -f "$work/$name".*
  done <"$1"
}

# Two Fuses at a time, on alternate songs.
awk '$3 <= 45040' "$songs/compact.txt" >"$work/all.txt"
awk '$3 <= 24320' "$work/all.txt" >"$work/list.txt"
left=$(($(wc -l <"$work/all.txt") - $(wc -l <"$work/list.txt")))
awk 'NR % 2 == 1' "$work/list.txt" >"$work/list.0"
awk 'NR % 2 == 0' "$work/list.txt" >"$work/list.1"
for r in next zx128 zx128_fixed; do : >"$work/$r.ticks.0"; : >"$work/$r.ticks.1"; done
status=0
fuse_songs "$work/list.0" 0 &
p0=$!
fuse_songs "$work/list.1" 1 &
p1=$!
wait "$p0" || status=1
wait "$p1" || status=1
for r in next zx128 zx128_fixed; do cat "$work/$r.ticks.0" "$work/$r.ticks.1" >"$work/$r.ticks"; done

echo "T-states per call (Fuse, 48K Spectrum, uncontended RAM; CALL and RET included)"
for r in next zx128 zx128_fixed; do
  [ -z "${CPLAY_TICKS:-}" ] || cp "$work/$r.ticks" "$CPLAY_TICKS/fuse_$r.ticks"
  awk -v r="$r" '{ if (NR == 1 || $2 < lo) lo = $2; if ($2 > hi) { hi = $2; at = $1 } s += $2 }
    END { printf "  %-12s min %d, mean %.1f, worst %d (%s), spread %d, over %d calls\n",
      r, lo, s / NR, hi, at, hi - lo, NR }' "$work/$r.ticks"
  z80_summary "  $r" "$work/$r.ticks" "$songs"
done
[ "$left" = 0 ] || echo "  ($left songs of more than 24320 bytes left out: they do not fit above 0xA000)"
if [ "$(awk '{ print $2 }' "$work/zx128_fixed.ticks" | sort -u | wc -l)" != 1 ]; then
  echo "FAIL zx128_fixed: calls of $(awk '{ print $2 }' "$work/zx128_fixed.ticks" | sort -un | tr '\n' ' ')T-states"
  status=1
fi
exit $status
