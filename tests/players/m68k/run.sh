#!/usr/bin/env bash
# Proves the 68000 replay routine (players/m68k/vornal_play.s) against the C
# decoder: every shared test song is played under qemu-m68k, once from an even
# and once from an odd address, and every step's line must equal the song's
# reference list. Also fails when a call changes a callee-saved register.
# Usage: tests/players/m68k/run.sh BUILD_DIR   (BUILD_DIR holds player-songs)
set -euo pipefail
src=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/songs"
"$build/player-songs" "$work/songs" >/dev/null
# glibc's start-up code is not 68000 code, so qemu runs its default CPU; the
# routine itself is assembled for the 68000 only (odd addresses are exercised
# on a real 68000 core by tests/machines/atari-st.sh and cycles.sh).
m68k-linux-gnu-gcc -std=c99 -Wall -Wextra -Werror -O2 -mcpu=68000 -static -Wl,-z,noexecstack \
  -I"$src/include" "$src/tests/players/m68k/harness.c" "$src/tests/players/m68k/guard.s" \
  "$src/players/m68k/vornal_play.s" -o "$work/harness"

songs=0 failed=0
while read -r name steps _size _fits8 _frames _loop; do
  for offset in 0 1; do
    out="$work/$name.$offset.out"
    if ! qemu-m68k "$work/harness" "$work/songs/$name.pk" "$steps" "$offset" >"$out"; then
      echo "$name (offset $offset): the harness failed"
      failed=$((failed + 1))
    elif ! cmp -s "$out" "$work/songs/$name.ref"; then
      echo "$name (offset $offset, $_frames frames, loop $_loop): differs from the C decoder:"
      paste -d '|' "$work/songs/$name.ref" "$out" | awk -F '|' '
        $1 != $2 { if (!n++) printf "  first at step %d: expected %s, 68000 %s\n", NR, $1, $2 }
        END { printf "  %d of %d steps differ\n", n, NR }'
      failed=$((failed + 1))
    fi
  done
  songs=$((songs + 1))
done <"$work/songs/list.txt"

if [ "$songs" -eq 0 ]; then
  echo "no songs in list.txt"
  exit 1
fi
if [ "$failed" -ne 0 ]; then
  echo "68000 replay: $failed of $((2 * songs)) runs differ"
  exit 1
fi
echo "68000 replay: $songs songs, even and odd addresses, every step as the C decoder"
