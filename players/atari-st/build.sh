#!/usr/bin/env bash
# Builds the Atari ST player program for one packed song.
# Usage: players/atari-st/build.sh PACKED_SONG OUT.PRG [FRAMES]
# FRAMES: how many frames (50ths of a second) to play before the program
# ends; 1 to 65535, default the song's frame count (one pass).
# Needs binutils-m68k-linux-gnu and python3.
if [ -z "${BASH_VERSION:-}" ]; then exec bash "$0" "$@"; fi
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
m68k=$(cd "$here/../m68k" && pwd)

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 PACKED_SONG OUT.PRG [FRAMES]" >&2
  exit 2
fi
song=$1 out=$2
size=$(wc -c <"$song")
if [ "$size" -lt 36 ]; then
  echo "$song: too short for a packed song" >&2
  exit 1
fi
# Frame count: header bytes 14-15, big-endian.
count=$(od -A n -t u1 -j 14 -N 2 "$song" | awk '{print $1 * 256 + $2}')
frames=${3:-$count}
if ! [[ "$frames" =~ ^[0-9]+$ ]] || [ "$frames" -lt 1 ] || [ "$frames" -gt 65535 ]; then
  echo "FRAMES must be 1 to 65535 (the song has $count frames)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$song" "$work/song.pk"
as=(m68k-linux-gnu-as -mcpu=68000)
"${as[@]}" --defsym FRAMES="$frames" -I "$work" "$here/player.s" -o "$work/player.o"
# The replay routine with the ST's chip output fused in (vp_frame); it
# includes vornal_play.s from its own folder.
"${as[@]}" -I "$m68k" "$m68k/vornal_play_st.s" -o "$work/vornal_play_st.o"
python3 "$here/mkprg.py" "$out" "$work/player.o" "$work/vornal_play_st.o"
