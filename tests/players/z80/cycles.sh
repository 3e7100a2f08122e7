#!/usr/bin/env bash
# T-states per frame of the Z80 replay routine, measured in sdcc's Z80
# simulator: the simulator stops on each CALL of the timing loop (bench.s)
# and on its return address, and the ticks between the two are the call's,
# CALL and RET included. Prints min / mean / worst for vornal_play_next
# alone, with the Spectrum 128, the MSX and the Amstrad CPC chip output,
# and for the C
# decoder's vornal_replay_next (src/replay/replay.c, sdcc -mz80, default
# optimisation), over the example song (two loop wraps) and over every 8-bit
# test song (each through its wrap); then code and RAM bytes, and the
# instructions whose simulator ticks differ from the Z80's T-states.
# Usage: tests/players/z80/cycles.sh BUILD_DIR   (BUILD_DIR holds player-songs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=./lib.sh
. "$here/lib.sh"

mkdir "$work/songs"
"$build/player-songs" "$work/songs" >/dev/null

z80_asm "$work" vornal_play
sdasz80 -plosgff -o "$work/bench.rel" "$here/bench.s"
sdcc -mz80 -I"$src/include" -c "$here/cycles_harness.c" -o "$work/cycles_harness.rel"
sdcc -mz80 -I"$src/include" -c "$src/src/replay/replay.c" -o "$work/replay.rel"

# One line per frame: SONG play chip c (T-states of each call).
for machine in zx128 msx cpc; do
  z80_asm "$work" "chip_$machine"
  sdcc -mz80 --code-loc 0x200 --data-loc 0x8000 "$work/cycles_harness.rel" "$work/bench.rel" \
    "$work/vornal_play.rel" "$work/chip_$machine.rel" "$work/replay.rel" -o "$work/$machine.ihx"
  labels="bench_next bench_next_ret bench_chip bench_chip_ret bench_c_call bench_c_ret"
  for l in $labels; do
    awk -v l="$l" '$2 == l { print "break 0x" $1 }' "$work/$machine.map"
  done >"$work/$machine.bp"
  [ "$(wc -l <"$work/$machine.bp")" = 6 ]
  while read -r name steps size fits8 frames loop; do
    [ "$fits8" = 1 ] || continue
    # The example song twice through its loop, and one frame more.
    if [ "$name" = s00 ]; then steps=$((frames + 2 * (frames - loop) + 1)); fi
    z80_song_hex "$work/songs/$name.pk" "$steps" "$work/$name.ihx"
    {
      cat "$work/$machine.bp"
      awk -v n="$((6 * steps + 1))" 'BEGIN { for (i = 0; i < n; i++) print "run" }'
      echo quit
    } | sz80 -q -I 'if=rom[0x3ff0]' "$work/$machine.ihx" "$work/$name.ihx" >"$work/$name.raw" 2>&1
    grep -q '(110) Program stopped itself' "$work/$name.raw"
    # A stop's "Simulated N ticks" line gives the ticks since the previous stop.
    awk -v song="$name" -v map="$work/$machine.map" '
      BEGIN { n = 0; m = 0; while ((getline line < map) > 0) { split(line, f, " "); at[tolower(f[1])] = f[2] } }
      /^Stop at 0x[0-9a-f]+: \(104\)/ { pc = substr($3, 3, length($3) - 3); sub(/^0+/, "", pc)
        while (length(pc) < 8) pc = "0" pc; label = at[pc]; next }
      /^Simulated [0-9]+ ticks/ { t = $2
        if (label == "bench_next_ret") play[n] = t
        else if (label == "bench_chip_ret") chip[n++] = t
        else if (label == "bench_c_ret") c[m++] = t
        label = "" }
      END { if (n != m) { print "unpaired frames in " song > "/dev/stderr"; exit 1 }
        for (i = 0; i < n; i++) print song, play[i], chip[i], c[i] }
    ' "$work/$name.raw" >>"$work/$machine.frames"
    [ "$(awk -v s="$name" '$1 == s' "$work/$machine.frames" | wc -l)" = "$steps" ]
  done <"$work/songs/list.txt"
done

stats='function show(what, n, lo, sum, hi) { printf "%-34s %6d %6d %8.1f %6d\n", what, n, lo, sum / n, hi }
  function add(k, v) { if (!(k in n) || v < lo[k]) lo[k] = v; if (!(k in n) || v > hi[k]) hi[k] = v; n[k]++; sum[k] += v }'
echo "T-states per frame (sz80; CALL and RET included)"
printf "%-34s %6s %6s %8s %6s\n" "" frames min mean worst
for set in example all; do
  if [ "$set" = example ]; then echo "example song, two loop wraps:"; else echo "all 8-bit test songs:"; fi
  paste -d ' ' "$work/zx128.frames" "$work/msx.frames" "$work/cpc.frames" | awk -v set="$set" "$stats"'
    set == "example" && $1 != "s00" { next }
    { add("p", $2); add("z", $2 + $3); add("m", $6 + $7); add("a", $10 + $11); add("c", $4) }
    END { show("  vornal_play_next", n["p"], lo["p"], sum["p"], hi["p"])
      show("  + vornal_chip_write, Spectrum 128", n["z"], lo["z"], sum["z"], hi["z"])
      show("  + vornal_chip_write, MSX", n["m"], lo["m"], sum["m"], hi["m"])
      show("  + vornal_chip_write, Amstrad CPC", n["a"], lo["a"], sum["a"], hi["a"])
      show("  C vornal_replay_next", n["c"], lo["c"], sum["c"], hi["c"]) }'
done
echo "worst frame of each song (play_next, +Spectrum 128, +MSX, +CPC, C):"
paste -d ' ' "$work/zx128.frames" "$work/msx.frames" "$work/cpc.frames" | awk '
  { s = $1; if (!(s in p)) order[k++] = s
    if ($2 > p[s]) p[s] = $2; if ($2 + $3 > z[s]) z[s] = $2 + $3
    if ($6 + $7 > m[s]) m[s] = $6 + $7; if ($10 + $11 > a[s]) a[s] = $10 + $11; if ($4 > c[s]) c[s] = $4 }
  END { for (i = 0; i < k; i++) { s = order[i]; printf "  %s %5d %5d %5d %5d %5d\n", s, p[s], z[s], m[s], a[s], c[s] } }'

# Bytes: each module's areas, from the assembler's symbol files.
echo "bytes (code / RAM):"
for m in vornal_play chip_zx128 chip_msx chip_cpc replay; do
  awk -v m="$m" '
    function hex(s,  i, n) { n = 0; s = tolower(s)
      for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return n }
    $2 == "_CODE" && $3 == "size" { code = hex($4) }
    ($2 == "_DATA" || $2 == "_INITIALIZED") && $3 == "size" { ram += hex($4) }
    END { printf "  %-12s %5d / %d\n", m, code, ram }' "$work/$m.sym"
done
awk "$z80_awk_hex"'/ _vornal_replay_seek_loop::/ {
  printf "  (replay: all of src/replay/replay.c, with the streaming form; %d of them open, next and\n", hex($1)
  print "   their helpers, which come first; vornal_replay state is a caller'"'"'s 24-byte struct)" }' \
  "$work/replay.lst"

# The same timing loops on a 48K Spectrum in Fuse, whose Z80 keeps exact
# T-states: code, data, stack and song above 0x8000, where the ULA does not
# contend, interrupts off. The debugger prints the frame's T-state counter
# (ula:tstates, 69888 a frame) at each CALL and return address. The MSX
# output is left out: its OUT (0xA0) hits the Spectrum's ULA port, which
# adds I/O contention no MSX has.
sdasz80 -plosgff -o "$work/zx_crt.rel" "$here/zx_crt.s"
sdcc -mz80 -I"$src/include" -DSONG_AT=0xA000 -c "$here/cycles_harness.c" -o "$work/zx_harness.rel"
sdcc -mz80 --no-std-crt0 --code-loc 0x8010 --data-loc 0x9000 "$work/zx_crt.rel" "$work/zx_harness.rel" \
  "$work/bench.rel" "$work/vornal_play.rel" "$work/chip_zx128.rel" "$work/replay.rel" -o "$work/zx.ihx"
at() { awk -v l="$1" '$2 == l { print "0x" $1 }' "$work/zx.map"; }
[ $(($(awk '$2 == "s__DATA" { print "0x" $1 }' "$work/zx.map") + 0x100)) -lt $((0xA000 - 0x20)) ]
fuse_cmds="break $(at zx_done)
commands 1
exit
end"
n=1
for l in bench_next bench_next_ret bench_chip bench_chip_ret bench_c_call bench_c_ret; do
  n=$((n + 1))
  fuse_cmds="$fuse_cmds
break $(at $l)
commands $n
print $n * 0x100000 + ula:tstates
continue
end"
done
: >"$work/fuse.frames"
while read -r name steps _ fits8 frames loop; do
  [ "$fits8" = 1 ] || continue
  if [ "$name" = s00 ]; then steps=$((frames + 2 * (frames - loop) + 1)); fi
  z80_song_hex "$work/songs/$name.pk" "$steps" "$work/$name.zx.ihx" 0xA000
  { grep -h '^:......00' "$work/zx.ihx" "$work/$name.zx.ihx"; echo ':00000001FF'; } >"$work/$name.all.ihx"
  makebin -s 65536 "$work/$name.all.ihx" "$work/$name.bin"
  z80_snapshot "$work/$name.bin" "$(at zx_start)" "$work/$name.z80"
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 fuse-sdl --machine 48 \
    --rom-48 /usr/share/spectrum-roms/opense.rom --no-sound --speed 5000 --no-confirm-actions \
    --snapshot "$work/$name.z80" --debugger-command "$fuse_cmds" >"$work/$name.fuse" 2>&1 || true
  # One number per stop: breakpoint N reached at T-state T of the frame,
  # printed as N * 0x100000 + T.
  awk -v song="$name" "$z80_awk_hex"'
    BEGIN { n = 0; m = 0 }
    /^0x[0-9a-f]+$/ { v = hex($1); b = int(v / 1048576); t = v % 1048576
      if (b % 2 == 0) start = t; else { d = (t - start + 69888) % 69888
        if (b == 3) play[n] = d; else if (b == 5) chip[n++] = d; else c[m++] = d } }
    END { for (i = 0; i < n && i < m; i++) print song, play[i], chip[i], c[i] }
  ' "$work/$name.fuse" >>"$work/fuse.frames"
  got=$(awk -v s="$name" '$1 == s' "$work/fuse.frames" | wc -l)
  if [ "$got" != "$steps" ]; then
    echo "Fuse: $name gave $got frames of $steps" >&2
    exit 1
  fi
done <"$work/songs/list.txt"
echo "T-states per frame (Fuse, 48K Spectrum, uncontended RAM; CALL and RET included)"
printf "%-34s %6s %6s %8s %6s\n" "" frames min mean worst
for set in example all; do
  if [ "$set" = example ]; then echo "example song, two loop wraps:"; else echo "all 8-bit test songs:"; fi
  awk -v set="$set" "$stats"'
    set == "example" && $1 != "s00" { next }
    { add("p", $2); add("z", $2 + $3); add("c", $4) }
    END { show("  vornal_play_next", n["p"], lo["p"], sum["p"], hi["p"])
      show("  + vornal_chip_write, Spectrum 128", n["z"], lo["z"], sum["z"], hi["z"])
      show("  C vornal_replay_next", n["c"], lo["c"], sum["c"], hi["c"]) }' "$work/fuse.frames"
done

# The simulator's ticks against the Z80's T-states, instruction by
# instruction (timing.s): the figures above are the simulator's, and these
# are the instructions it counts differently.
sdasz80 -plosgff -o "$work/timing.rel" "$here/timing.s"
sdldz80 -i "$work/timing.ihx" "$work/timing.rel" >/dev/null
awk '/^ +[0-9A-F]+ .* i[0-9]+[a-z]?: / { t = $0; if (!sub(/.*; T=/, "", t)) next
  i = $0; sub(/.* i[0-9]+[a-z]?: +/, "", i); sub(/ *;.*/, "", i); gsub(/ +/, " ", i)
  print $1, t, i }' "$work/timing.lst" >"$work/timing.tbl"
{
  awk '{ print "break 0x" $1 }' "$work/timing.tbl"
  echo "break 0x$(awk '/ halt$/ { print $1 }' "$work/timing.lst")"
  awk '{ print "run" } END { print "run"; print "quit" }' "$work/timing.tbl"
} | sz80 -q "$work/timing.ihx" >"$work/timing.raw" 2>&1
# Ticks between the stop at an instruction and the next stop are its own.
awk 'FILENAME == ARGV[1] { t[NR] = $2; $1 = ""; $2 = ""; text[NR] = substr($0, 3); n = NR; next }
  /^Simulated [0-9]+ ticks/ { k++; if (k >= 2 && k - 1 <= n) got[k - 1] = $2 }
  END { bad = 0
    for (i = 1; i <= n; i++) if (got[i] != t[i]) {
      list = list sprintf("  %-18s sz80 %s, Z80 %s\n", text[i], got[i], t[i]); bad++ }
    printf "sz80 clock: %d of the %d instructions these routines use take the Z80'"'"'s T-states%s\n",
      n - bad, n, bad ? "; these do not:" : ""
    printf "%s", list }
' "$work/timing.tbl" "$work/timing.raw"
