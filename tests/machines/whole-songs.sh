#!/usr/bin/env bash
# Every real song builds whole for every machine: players/<machine>/build.sh
# SONG OUT, no SECONDS, for each song under ../shared/realsongs (YM and VGM)
# that vornal-ym converts (a song it refuses, a damaged one, is counted
# apart). Each build must succeed and say what it built: the container it
# chose and the song's frame count, which must be the converted song's
# (nothing cut). Prints the count per machine and container.
#   tests/machines/whole-songs.sh BUILD_DIR OUTDIR [SONGS_DIR]
# Skips, saying so, when the songs folder is not there. No emulator runs
# here: the proof songs run in atari-st.sh, msx.sh and zx-spectrum.sh.
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: whole-songs.sh BUILD_DIR OUTDIR [SONGS_DIR]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
songs=${3:-$root/../shared/realsongs}
if [ ! -d "$songs" ]; then
  echo "whole-songs: no real songs at $songs; skipped"
  exit 0
fi
export VORNAL_BIN_DIR=$build root out
started=$(date +%s)

# one SONG: a line "NAME MACHINE CONTAINER" per machine, or "NAME - refused"
# when vornal-ym refuses the song itself, or "NAME MACHINE FAILED ...".
one() {
  local song=$1 name work frames line m machine ext container
  name=$(basename "$song")
  work=$(mktemp -d)
  if ! "$VORNAL_BIN_DIR/vornal-ym" "$song" "$work/song.ym" >/dev/null 2>&1; then
    echo "$name - refused"
    rm -rf "$work"
    return
  fi
  # The frame count the builds must keep: the song's, resampled to 50 Hz
  # when it runs faster (retuning keeps the frames).
  if [ "$(od -An -tu1 -j 26 -N 2 "$work/song.ym" | awk '{ print $1 * 256 + $2 }')" -gt 50 ]; then
    "$VORNAL_BIN_DIR/vornal-ym" --rate 50 "$song" "$work/song.ym" >/dev/null
  fi
  frames=$(od -An -tu1 -j 12 -N 4 "$work/song.ym" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }')
  for m in atari-st:PRG msx:rom zx-spectrum:z80; do
    IFS=: read -r machine ext <<<"$m"
    if ! line=$(bash "$root/players/$machine/build.sh" "$song" "$work/out.$ext" 2>"$work/err" | tail -n 1); then
      echo "$name $machine FAILED: $(tail -n 1 "$work/err")"
      continue
    fi
    case $line in
      *"16 KiB ROM"*) container=16k-rom ;;
      *"32 KiB ROM"*) container=32k-rom ;;
      *MegaROM*) container=megarom ;;
      *"48K snapshot"*) container=48k-snapshot ;;
      *"128 snapshot"*) container=128-snapshot ;;
      *"frames at"*) container=prg ;;
      *) container= ;;
    esac
    if [ -z "$container" ] || [ ! -s "$work/out.$ext" ]; then
      echo "$name $machine FAILED: built nothing it names: $line"
    elif [[ "$line" != *" $frames frames at"* ]]; then
      echo "$name $machine FAILED: not the whole song ($frames frames): $line"
    else
      echo "$name $machine $container"
    fi
  done
  rm -rf "$work"
}
export -f one

find "$songs" -type f \( -path '*/ym/*' -o -path '*/vgm/*' \) | sort |
  xargs -P 2 -I {} bash -c 'one "$1"' _ {} >"$out/whole-songs.txt"

status=0
refused=$(awk '$2 == "-"' "$out/whole-songs.txt" | wc -l)
total=$(awk '{ print $1 }' "$out/whole-songs.txt" | sort -u | wc -l)
echo "whole-songs: $total files, $refused refused by vornal-ym itself (damaged), $((total - refused)) songs"
for machine in atari-st msx zx-spectrum; do
  echo "whole-songs: $machine: $(awk -v m="$machine" '$2 == m && $3 !~ /^FAILED/ { print $3 }' \
    "$out/whole-songs.txt" | sort | uniq -c | awk '{ printf "%s%d %s", (n++ ? ", " : ""), $1, $2 }')"
done
if grep -q " FAILED" "$out/whole-songs.txt"; then
  grep " FAILED" "$out/whole-songs.txt" | sed 's/^/whole-songs: /' >&2
  status=1
fi
echo "whole-songs: $(($(date +%s) - started)) s"
exit $status
