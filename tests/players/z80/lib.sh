# shellcheck shell=bash
# Helpers shared by the Z80 test scripts (sourced, not run).
# Memory map of the test programs: code from 0x0200, simulator interface
# byte at 0x3FF0, step count and song size (16-bit, little-endian) at
# 0x3FE0 and 0x3FE2, the song at
# 0x4000 (16 KiB at most), data from 0x8000, stack below 0x10000.

# An awk function: hex("0x1f") or hex("1F") is 31 (mawk has no strtonum).
# shellcheck disable=SC2034
z80_awk_hex='function hex(s,  i, n) { n = 0; s = tolower(s); sub(/^0x/, "", s)
  for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
  return n }'

# z80_asm WORKDIR NAME: assembles players/z80/NAME.s to WORKDIR/NAME.rel
# (with its .lst and .sym beside it).
z80_asm() {
  local lib
  lib=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../players/z80" && pwd)
  sdasz80 -plosgff -o "$1/$2.rel" "$lib/$2.s"
}

# z80_song_hex SONG.pk STEPS OUT.ihx [AT]: the song at AT (default 0x4000),
# the step count and its size 0x20 bytes before, as one Intel HEX file.
z80_song_hex() {
  local tmp=$3.tmp size at=$((${4:-0x4000}))
  size=$(wc -c <"$1")
  printf '%b' "$(printf '\\x%02x' $(($2 & 255)) $(($2 >> 8)) $((size & 255)) $((size >> 8)))" \
    >"$tmp.steps"
  objcopy -I binary -O ihex --change-addresses $((at - 0x20)) "$tmp.steps" "$tmp.1"
  objcopy -I binary -O ihex --change-addresses "$at" "$1" "$tmp.2"
  # Data records only, then one end-of-file record (objcopy adds a start
  # address record, which the simulator does not take).
  { grep -h '^:......00' "$tmp.1" "$tmp.2"; echo ':00000001FF'; } >"$3"
  rm -f "$tmp.steps" "$tmp.1" "$tmp.2"
}

# z80_snapshot IMAGE.bin PC OUT.z80: a 48K Spectrum snapshot (.z80, first
# version, uncompressed) of the 64 KiB IMAGE's RAM, starting at PC with
# interrupts off.
z80_snapshot() {
  local b=(0 0 0 0 0 0 $(($2 & 255)) $(($2 >> 8)) 0xf0 0xff 0x3f 0 0 0 0 0 0 0 0 0 0 0 0 0x3a 0x5c 0 0 0 0 1)
  {
    printf '%b' "$(printf '\\x%02x' "${b[@]}")"
    tail -c 49152 "$1"
  } >"$3"
}

# z80_compact_songs BUILD_DIR OUTDIR: the compact songs the Z80 compact
# routines are checked with, in OUTDIR, listed in OUTDIR/compact.txt as
# player-songs lists its own (NAME STEPS SIZE FITS8 NUMFRAMES LOOPFRAME
# PAGEBYTES), each with NAME.vc and NAME.cref: player-songs' songs, and the
# path songs of the other CPUs' tests: tests/players/m68k/compact_cases.py
# (every mask from the dictionary and given, every kind of reference at
# both depths replaying full frames, full pages) and the 6502's longest-path
# song (two runs open, a frame of 14 registers, the inner run's end), and
# scattered_cases.py's song (the same paths before the frames of scattered
# registers that cost the fused routines most), their .cref from
# vornal-frames, through the loop and one frame into the next wrap.
z80_compact_songs() {
  local tests name n l steps
  tests=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  "$1/player-songs" "$2" >/dev/null || return 1
  mkdir "$2/cases"
  python3 "$tests/m68k/compact_cases.py" "$2/cases" >/dev/null || return 1
  python3 "$tests/z80/scattered_cases.py" "$2/cases" || return 1
  cc -O2 -o "$2/worst-song" "$tests/6502/worst_song.c" || return 1
  "$2/worst-song" "$2/cases/worst-6502.vc" >/dev/null || return 1
  for f in "$2"/cases/*.vc; do
    name=$(basename "$f" .vc)
    cp "$f" "$2/$name.vc"
    n=$(od -An -tu1 -j 12 -N 4 "$f" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }')
    l=$(od -An -tu1 -j 28 -N 4 "$f" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }')
    if [ "$l" -lt "$n" ]; then steps=$((2 * n - l + 1)); else steps=$((2 * n + 1)); fi
    "$1/vornal-frames" "$f" 0 "$steps" |
      awk '{ printf "%s ", tolower($2); for (i = 3; i <= 18; i++) printf "%s", $i; print "" }' \
        >"$2/$name.cref"
    [ "$(wc -l <"$2/$name.cref")" = "$steps" ] || return 1
    echo "$name $steps $(wc -c <"$f") 1 $n $l 0" >>"$2/compact.txt"
    echo "$name" >>"$2/paths.txt"
  done
}

# z80_summary LABEL TICKS SONGS: when SONGS (a z80_compact_songs folder)
# lists path songs in paths.txt, min / mean / worst of TICKS's calls ("SONG
# T" lines) apart for player-songs' songs (those vornal-compact made) and
# for the path songs (any valid song), a line each: "LABEL, WHICH: min M,
# mean A, worst W (SONG), over N calls". Nothing for other folders.
z80_summary() {
  awk -v label="$1" '
    FILENAME != ARGV[2] { path[$1] = 1; paths++; next }
    function add(k) { if (!(k in n) || $2 < lo[k]) lo[k] = $2
      if ($2 > hi[k]) { hi[k] = $2; at[k] = $1 } s[k] += $2; n[k]++ }
    { add(($1 in path) ? "path" : "made") }
    function line(k, what) { if (k in n)
      printf "%s%s: min %d, mean %.1f, worst %d (%s), over %d calls\n", label, what, lo[k], s[k] / n[k], hi[k], at[k], n[k] }
    END { if (paths == 0) exit
      line("made", ", vornal-compact'"'"'s songs (player-songs)")
      line("path", ", path songs") }
  ' "$([ -f "$3/paths.txt" ] && echo "$3/paths.txt" || echo /dev/null)" "$2"
}
