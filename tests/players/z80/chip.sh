#!/usr/bin/env bash
# Proves the MSX, ZX Spectrum 128 and Amstrad CPC chip outputs in sdcc's
# Z80 simulator. A harness decodes test songs and sends every frame to
# vornal_chip_write; the simulator stops at the routine's entry and at each
# of its OUT instructions, and the port and byte each would put on the bus
# are read from the registers there (OUT (C),r: port BC, byte r; OUTI: port
# (B-1)C, byte (HL); OUT (n),A: port n, byte A). The simulator's own port
# model is not used: it sends OUTI to port B. Those writes must be exactly
# the ones the chip rule gives for the C decoder's frames. On the CPC the
# writes go to the 8255 PPI, not to the chip: a model of the PPI's ports A
# and C and of the chip's bus control (BDIR/BC1 on port C bits 7-6) turns
# them into the register writes the chip would see.
# Usage: tests/players/z80/chip.sh BUILD_DIR [SONGS_DIR]
#   (BUILD_DIR holds player-songs; SONGS_DIR, when given, holds its output)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=./lib.sh
. "$here/lib.sh"

songs=${2:-}
if [ -z "$songs" ]; then
  songs=$work/songs
  mkdir "$songs"
  "$build/player-songs" "$songs" >/dev/null
fi

# The songs that exercise the rule: the example song (register 13 holds
# 0xFF in most frames), random frames (every value, register 7 included)
# static frames of 0xFF, sparse changes, single-register masks and mask
# patterns; each over its wrap.
checked="s00 s15 s17 s23 s24 s25"

z80_asm "$work" vornal_play
sdcc -mz80 -I"$src/include" -c "$here/chip_harness.c" -o "$work/chip_harness.rel"
sdasz80 -plosgff -o "$work/keep.rel" "$here/keep.s"
sdasz80 -plosgff -o "$work/keep_chip.rel" "$here/keep_chip.s"

fail=0
for machine in msx zx128 cpc; do
  z80_asm "$work" "chip_$machine"
  sdcc -mz80 --code-loc 0x200 --data-loc 0x8000 "$work/chip_harness.rel" "$work/keep.rel" \
    "$work/keep_chip.rel" "$work/vornal_play.rel" "$work/chip_$machine.rel" -o "$work/chip_$machine.ihx"
  entry=$(awk '$2 == "_vornal_chip_write" { print $1 }' "$work/chip_$machine.map")
  # Breakpoints: the entry, then every OUT of the routine with its kind.
  awk -v entry="$entry" "$z80_awk_hex"'
    / _vornal_chip_write::/ { base = hex(entry) - hex($1) }
    /\[[0-9]+\] +[0-9]+ +([A-Za-z0-9_$]+: +)?out/ {
      text = $0; sub(/.*\] +[0-9]+ +([A-Za-z0-9_$]+: +)?/, "", text); sub(/ *;.*/, "", text)
      gsub(/[ #]/, "", text); addr[++n] = hex($1); kind[n] = text }
    END { printf "%d call\n", hex(entry); for (i = 1; i <= n; i++) printf "%d %s\n", base + addr[i], kind[i] }
  ' "$work/chip_$machine.lst" >"$work/$machine.bp"

  for name in $checked; do
    steps=$(awk -v n="$name" '$1 == n { print $2 }' "$songs/list.txt")
    z80_song_hex "$songs/$name.pk" "$steps" "$work/$name.ihx"
    # Expected: per frame "call", then select and data for each register
    # written under the chip rule.
    awk -v m="$machine" -v steps="$steps" "$z80_awk_hex"'
      NR > steps { exit }
      { print "call"; mask = hex($1)
        for (r = 0; r < 14; r++) {
          if (int(mask / 2 ^ r) % 2 == 0) continue
          v = hex(substr($2, 2 * r + 1, 2))
          if (r == 13 && v == 255) continue
          if (m == "msx") { if (r == 7) v = v % 64 + 128; printf "a0 %02x\na1 %02x\n", r, v }
          else if (m == "cpc") { if (r == 7 && int(v / 64) % 2) v -= 64; printf "%02x %02x\n", r, v }
          else printf "fffd %02x\nbffd %02x\n", r, v } }
    ' "$songs/$name.ref" >"$work/$name.$machine.want"
    stops=$(wc -l <"$work/$name.$machine.want")
    # The CPC: six port writes for each register write.
    [ "$machine" != cpc ] || stops=$(awk '{ n += ($1 == "call") ? 1 : 6 } END { print n }' \
      "$work/$name.$machine.want")
    {
      awk '{ printf "break 0x%04x\n", $1 }' "$work/$machine.bp"
      awk -v n="$((stops + 1))" 'BEGIN { for (i = 0; i < n; i++) print "run" }'
      echo quit
    } | sz80 -q -I 'if=rom[0x3ff0]' "$work/chip_$machine.ihx" "$work/$name.ihx" >"$work/$name.$machine.raw" 2>&1
    awk -v m="$machine" "$z80_awk_hex"'
      FILENAME == ARGV[1] { kind[$1] = $2; next }
      /^Stop at 0x[0-9a-f]+: \(104\)/ { pc = hex(substr($3, 1, length($3) - 1)); stop = 1; next }
      stop && / A= 0x/ { match($0, / A= 0x[0-9a-f]+/); a = hex(substr($0, RSTART + 4, RLENGTH - 4)) }
      stop && /^BC= / {
        match($0, /BC= 0x[0-9a-f]+/); bc = hex(substr($0, RSTART + 4, RLENGTH - 4))
        match($0, /DE= 0x[0-9a-f]+/); de = hex(substr($0, RSTART + 4, RLENGTH - 4))
        match($0, /\[HL\]= [0-9a-f]+/); mhl = hex(substr($0, RSTART + 6, RLENGTH - 6))
        stop = 0; k = kind[pc]; b = int(bc / 256); c = bc % 256
        if (k == "call") { print "call"; next }
        if (k == "outi") { port = ((b + 255) % 256) * 256 + c; v = mhl }
        else if (k == "out(c),e") { port = bc; v = de % 256 }
        else if (k == "out(c),d") { port = bc; v = int(de / 256) }
        else if (k == "out(c),c") { port = bc; v = c }
        else if (k == "out(c),a") { port = bc; v = a }
        else if (k ~ /^out\(0x[0-9a-f]+\),a$/) { port = a * 256 + hex(substr(k, 5, 4)); v = a }
        else { print "unknown stop at " pc " (" k ")"; next }
        if (m == "msx") printf "%02x %02x\n", port % 256, v; else printf "%04x %02x\n", port, v }
    ' "$work/$machine.bp" "$work/$name.$machine.raw" >"$work/$name.$machine.got"
    if [ "$machine" = cpc ]; then
      # The CPC's PPI and chip: port A (0xF4xx) holds the byte on the chip's
      # bus; port C (0xF6xx) bits 7-6 are BDIR/BC1: 11 latches the bus as
      # the register address, 10 writes it to the addressed register, 00
      # leaves the bus alone, 01 (read) would fight the PPI's output. While
      # latch or write is held, the chip follows the bus. An address above
      # 15 deselects the chip. Any other port, or port C left active at the
      # routine's entry, is an error.
      mv "$work/$name.$machine.got" "$work/$name.$machine.ports"
      awk "$z80_awk_hex"'
        BEGIN { fn = 0; addr = -1 }
        function reg(v) { if (addr >= 0 && addr < 16) printf "%02x %02x\n", addr, v }
        $1 == "call" { if (fn != 0) print "port C active at the call"; print; next }
        { hi = int(hex($1) / 256); v = hex($2) }
        hi == 244 { a = v; if (fn == 3) addr = a; else if (fn == 2) reg(a); next }
        hi == 246 { fn = int(v / 64)
          if (v % 64 != 0) print "port C bits 0-5 set: " $2
          if (fn == 3) addr = a; else if (fn == 2) reg(a); else if (fn == 1) print "chip read"
          next }
        { print "write to port " $1 }
      ' "$work/$name.$machine.ports" >"$work/$name.$machine.got"
    fi
    if ! grep -q '(110) Program stopped itself' "$work/$name.$machine.raw" \
      || ! grep -q '^k0000$' "$work/$name.$machine.raw" \
      || ! cmp -s "$work/$name.$machine.want" "$work/$name.$machine.got"; then
      fail=$((fail + 1))
      echo "FAIL $machine $name: port writes differ from the chip rule, or IX/IY/alternates changed" \
        "($(grep -E '^k[0-9a-f]{4}$' "$work/$name.$machine.raw" || echo 'no count') calls)"
      diff "$work/$name.$machine.want" "$work/$name.$machine.got" | head -n 6 || true
    else
      what="port writes"
      [ "$machine" != cpc ] || what="register writes through the PPI ($(wc -l <"$work/$name.$machine.ports") port writes)"
      echo "$machine $name: $steps frames, $(grep -vc call "$work/$name.$machine.want") $what as the rule gives"
    fi
  done
done
[ "$fail" = 0 ]
