#!/usr/bin/env bash
# Builds the Atari ST player program for one song.
# Usage: players/atari-st/build.sh SONG OUT.PRG [SECONDS]
# SONG: a packed song (what vornal writes), or any song vornal-ym reads (YM2!
# to YM6!, VGM/VGZ, in an LHA archive or gzip-compressed or not). A file that
# vornal-frames decodes whole is a packed song and goes in as it is; anything
# else is retuned to the ST's chip clock (vornal-ym --machine st), resampled to
# 50 Hz when it is faster than that (--rate 50), and packed (vornal).
# SECONDS: how long to play, 1 to 65535; default the song once through.
# vornal, vornal-ym and vornal-frames: from the folder VORNAL_BIN_DIR names,
# or from PATH when it is not set.
# Needs binutils-m68k-linux-gnu and python3.
if [ -z "${BASH_VERSION:-}" ]; then exec bash "$0" "$@"; fi
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
m68k=$(cd "$here/../m68k" && pwd)

# Messages: the usage line and refusals on standard error, as "$0: ...";
# vornal-ym's line for a song it converts and the line of what was built on
# standard output (the same for the three players).
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 SONG OUT.PRG [SECONDS]" >&2
  exit 2
fi
song=$1 out=$2
if [ $# -eq 3 ] && { ! [[ "$3" =~ ^[0-9]+$ ]] || [ "$3" -lt 1 ] || [ "$3" -gt 65535 ]; }; then
  echo "$0: SECONDS must be a whole number of seconds, 1 to 65535" >&2
  exit 2
fi
tool() {
  local path
  if [ -n "${VORNAL_BIN_DIR:-}" ]; then path=$VORNAL_BIN_DIR/$1; else path=$(command -v "$1" || true); fi
  if [ -z "$path" ] || [ ! -x "$path" ]; then
    echo "$0: $1 not found (set VORNAL_BIN_DIR to the folder that holds it, or put it on PATH)" >&2
    exit 1
  fi
  echo "$path"
}
frames_tool=$(tool vornal-frames)
if [ ! -r "$song" ] || [ -d "$song" ]; then
  echo "$0: cannot read $song" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Rate of a YM5!/YM6! song or a packed song: header bytes 26-27, big-endian.
rate_of() { od -A n -t u1 -j 26 -N 2 "$1" | awk '{ print $1 * 256 + $2 }'; }

if "$frames_tool" "$song" >/dev/null 2>&1; then
  cp "$song" "$work/song.pk"
  echo "$song: a packed song, built in as it is"
else
  ym_tool=$(tool vornal-ym)
  pack_tool=$(tool vornal)
  # vornal-ym's line names the output song.ym, not the temporary folder.
  line=$("$ym_tool" --machine st "$song" "$work/song.ym")
  if [ "$(rate_of "$work/song.ym")" -gt 50 ]; then
    line=$("$ym_tool" --machine st --rate 50 "$song" "$work/song.ym")
  fi
  echo "${line//"$work/"/}"
  "$pack_tool" "$work/song.ym" "$work/song.pk" >/dev/null
fi

# Frame count: header bytes 14-15, big-endian. A rate of 0 plays at 50 Hz.
count=$(od -A n -t u1 -j 14 -N 2 "$work/song.pk" | awk '{ print $1 * 256 + $2 }')
rate=$(rate_of "$work/song.pk")
[ "$rate" -ne 0 ] || rate=50
if [ $# -eq 3 ]; then
  frames=$(($3 * rate))
else
  frames=$count
fi

# The assembler looks for .incbin and .include files in its current folder
# before any -I folder: it runs in $work, which holds nothing but this
# build's files, so a song.pk or vornal_play.s where the user stands cannot
# take the place of ours.
as=(m68k-linux-gnu-as -mcpu=68000)
(cd "$work" && "${as[@]}" --defsym FRAMES="$frames" "$here/player.s" -o player.o)
# The replay routine with the ST's chip output fused in (vp_frame); it
# includes vornal_play.s from its own folder.
(cd "$work" && "${as[@]}" -I "$m68k" "$m68k/vornal_play_st.s" -o vornal_play_st.o)
python3 "$here/mkprg.py" "$out" "$work/player.o" "$work/vornal_play_st.o" >/dev/null
echo "$out: plays $frames frames at $rate Hz ($count in the song), $(wc -c <"$out") bytes"
