# shellcheck shell=bash
# Helpers shared by the Z80 test scripts (sourced, not run).
# Memory map of the test programs: code from 0x0200, simulator interface
# byte at 0x3FF0, step count and song size (16-bit, little-endian) at
# 0x3FE0 and 0x3FE2, the song at
# 0x4000 (16 KiB at most), data from 0x8000, stack below 0x10000.

# z80_asm WORKDIR NAME: assembles players/z80/NAME.s to WORKDIR/NAME.rel
# (with its .lst and .sym beside it).
z80_asm() {
  local lib
  lib=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../players/z80" && pwd)
  sdasz80 -plosgff -o "$1/$2.rel" "$lib/$2.s"
}

# z80_song_hex SONG.pk STEPS OUT.ihx: the song at 0x4000, the step count
# and its size at 0x3FE0, as one Intel HEX file.
z80_song_hex() {
  local tmp=$3.tmp size
  size=$(wc -c <"$1")
  printf '%b' "$(printf '\\x%02x' $(($2 & 255)) $(($2 >> 8)) $((size & 255)) $((size >> 8)))" \
    >"$tmp.steps"
  objcopy -I binary -O ihex --change-addresses 0x3FE0 "$tmp.steps" "$tmp.1"
  objcopy -I binary -O ihex --change-addresses 0x4000 "$1" "$tmp.2"
  # Data records only, then one end-of-file record (objcopy adds a start
  # address record, which the simulator does not take).
  { grep -h '^:......00' "$tmp.1" "$tmp.2"; echo ':00000001FF'; } >"$3"
  rm -f "$tmp.steps" "$tmp.1" "$tmp.2"
}
