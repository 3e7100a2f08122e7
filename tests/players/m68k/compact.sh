#!/usr/bin/env bash
# Proves the 68000 routine for compact songs (players/m68k/vornal_compact.s,
# vornal_cplay_next) against the C decoder: every compact song player-songs
# writes (without pages and with small pages: references at the depth
# limit, loops to earlier pages, pages full to their last byte) and the
# songs of compact_cases.py (every mask byte, every kind of reference) are
# played under qemu-m68k from an even and an odd address, through the loop
# wrap and one frame past the next, the C decoder beside the routine; the
# mask and all 16 registers must agree after every call, and no call may
# change a register gcc expects to survive it. vc_frame, the routine that
# writes the chip, is checked in Hatari by compact_cycles.sh.
# Usage: tests/players/m68k/compact.sh BUILD_DIR   (BUILD_DIR holds player-songs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/songs" "$work/cases"
"$build/player-songs" "$work/songs" >/dev/null
python3 "$here/compact_cases.py" "$work/cases"
# glibc's start-up code is not 68000 code, so qemu runs its default CPU; the
# routine is assembled for the 68000 only (odd addresses on a real 68000
# core: compact_cycles.sh).
m68k-linux-gnu-gcc -std=c99 -Wall -Wextra -Werror -O2 -mcpu=68000 -static -Wl,-z,noexecstack \
  -I"$src/include" -I"$src/src/replay" "$here/harness_compact.c" "$src/src/replay/replay.c" \
  "$src/src/replay/compact.c" -Wa,--defsym,COMPACT=1 "$here/guard.s" \
  "$src/players/m68k/vornal_compact.s" -o "$work/harness"

{
  awk -v d="$work/songs" '{ print d "/" $1 ".vc", $2 }' "$work/songs/compact.txt"
  awk -v d="$work/cases" '{ print d "/" $1 ".vc", $2 }' "$work/cases/cases.txt"
} >"$work/list"
songs=0 failed=0
while read -r song steps; do
  for offset in 0 1; do
    if ! qemu-m68k "$work/harness" "$song" "$steps" "$offset" 2>"$work/err"; then
      echo "$(basename "$song") (offset $offset): differs from the C decoder"
      sed 's/^/  /' "$work/err"
      failed=$((failed + 1))
    fi
  done
  songs=$((songs + 1))
done <"$work/list"

if [ "$songs" -lt 10 ]; then
  echo "only $songs compact songs"
  exit 1
fi
if [ "$failed" -ne 0 ]; then
  echo "68000 compact replay: $failed of $((2 * songs)) runs differ"
  exit 1
fi
echo "68000 compact replay: $songs songs, even and odd addresses, every call as the C decoder"
