#!/usr/bin/env bash
# Builds the Atari ST player program for one song.
# Usage: players/atari-st/build.sh SONG OUT.PRG [SECONDS]
# SONG: a packed song (what vornal writes), or any song vornal-ym reads (YM2!
# to YM6!, VGM/VGZ, in an LHA archive or gzip-compressed or not). A packed
# song goes in as it is; anything else is retuned to the ST's chip clock
# (vornal-ym --machine st), resampled to 50 Hz when it is faster than that
# (--rate 50), and packed (vornal): players/song-pipeline.sh.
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
. "$here/../song-pipeline.sh"
work=$pipe_tmp

pipeline_song st "$song"
if [ "$pipe_form" = compact ]; then
  echo "$0: $song is a compact song; the program plays packed songs (give the song it was made from)" >&2
  exit 1
fi
pipeline_pack plain 0 "$work/song.pk"
count=$pipe_frames
rate=$pipe_rate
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
