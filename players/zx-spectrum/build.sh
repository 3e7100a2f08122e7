#!/bin/bash
# Builds the ZX Spectrum program that plays a song on the AY at the 128's
# ports at the song's own pitch and rate, in the smallest snapshot that
# holds it: a 48K .z80 snapshot (AY in use) for a 48K with an AY interface,
# else a Spectrum 128 snapshot whose song pages lie in the 128's RAM banks.
#   sh players/zx-spectrum/build.sh [--plain] [--container 48k|128k] SONG OUT.z80 [SECONDS]
# SONG is a packed or compact song, or any song vornal-ym reads (YM2!-YM6!,
# VGM/VGZ, LHA): that is retuned to the 128's AY clock (vornal-ym --machine
# zx128), resampled to 50 Hz when it runs faster (--rate 50), and made
# compact (vornal-compact: one page for the 48K, 8 KiB pages for the
# 128's banks), or packed with --plain (48K only); see
# players/song-pipeline.sh. SECONDS keeps only the first seconds of a song
# it converts. --container builds that snapshot or none.
# vornal-frames, vornal-ym, vornal-compact and vornal: from $VORNAL_BIN_DIR
# when set, else from PATH. Needs sdcc (sdcc, sdasz80, makebin) and python3.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
set -euo pipefail
# Messages: the usage line and refusals on standard error, as "$0: ...";
# vornal-ym's line for a song it converts and the line of what was built on
# standard output (the same for the three players).

usage="usage: $0 [--plain] [--container 48k|128k] SONG OUT.z80 [SECONDS]"
plain=
containers="48k 128k"
while [ $# -gt 0 ]; do
  case $1 in
    --plain) plain=1 ;;
    --container)
      case ${2:-} in 48k | 128k) containers=$2 ;; *) echo "$usage" >&2 && exit 2 ;; esac
      shift
      ;;
    *) break ;;
  esac
  shift
done
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "$usage" >&2
  exit 2
fi
song=$1
out=$2
seconds=${3:-}
if [ -n "$seconds" ] && ! [[ "$seconds" =~ ^[0-9]+(\.[0-9]+)?$ ]]; then
  echo "$0: SECONDS must be a number of seconds, such as 30 or 12.5" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/players/song-pipeline.sh"
tmp=$pipe_tmp

# Only what the chip reads: the player plays no digidrums.
pipe_strip=1
pipeline_song zx128 "$song" "$seconds"
# The form: compact unless asked for packed or given a packed song. The
# 128's banks take only the pages of a compact song build.sh makes itself.
form=compact
if [ "$pipe_form" = packed ] || { [ -n "$plain" ] && [ "$pipe_form" = ym ]; }; then form=plain; fi
if [ "$form" = plain ] || [ "$pipe_form" != ym ]; then containers=$(echo ${containers/128k/}); fi
if [ -z "$containers" ]; then
  echo "$0: a 128 snapshot pages a compact song build.sh makes itself: give the song $song was made from" >&2
  exit 1
fi
song_kind="$form song"
[ "$form" = compact ] || song_kind="packed song"

# link CONTAINER FORM SONG DATA_LOC: the program from 0x8000 in
# $tmp/prog.bin; sets end, the first address past it. The machine the
# snapshot is for: T-states from one frame interrupt to the next, and in a
# second.
link() {
  local compact=0 banked=0 pages=() linkform=$2
  [ "$2" = plain ] || compact=1
  if [ "$1" = 128k ]; then
    banked=1
    pages=("$here/pages.s")
    linkform=banked
    printf 'TFRAME = 70908\nCLOCK = 3546900\n' >"$tmp/main.s"
  else
    printf 'TFRAME = 69888\nCLOCK = 3500000\n' >"$tmp/main.s"
  fi
  printf 'COMPACT = %d\nBANKED = %d\n\t.include "%s"\n' "$compact" "$banked" "$here/zx.s" >>"$tmp/main.s"
  bash "$root/players/z80/link.sh" "$linkform" zx128 "$tmp/main.s" 0x8020 "$4" "$3" \
    "$tmp/zx.ihx" "${pages[@]}"
  makebin -s 65536 -p "$tmp/zx.ihx" "$tmp/all.bin"
  end=$(wc -c <"$tmp/all.bin")
  tail -c +$((0x8000 + 1)) "$tmp/all.bin" >"$tmp/prog.bin"
}

built=
for container in $containers; do
  case $container in
    48k)
      # Code and song from 0x8000, C data at 0xF000, stack down from
      # 0xFDFD, vectors at 0xFE00.
      [ -f "$tmp/one.song" ] || pipeline_pack "$form" 0 "$tmp/one.song"
      [ "$(wc -c <"$tmp/one.song")" -lt $((0xF000 - 0x8000)) ] || continue
      link 48k "$form" "$tmp/one.song" 0xF000
      [ "$end" -le $((0xF000)) ] || continue
      python3 "$here/z80snap.py" "$tmp/prog.bin" "$out"
      built="48K snapshot, program 0x8000-$(printf '0x%04X' $((end - 1)))"
      ;;
    128k)
      # The song with 8 KiB pages: its prefix and compact header (the
      # prefix of the converted song and 8 bytes) with the program in
      # 0x8000-0x9BFF, below its C data at 0x9C00 and the stack and vectors
      # at 0x9D9D-0x9F00; its pages in fourteen places (pages.s).
      pipeline_pack compact 8192 "$tmp/paged.song"
      head_bytes=$(pipeline_head_bytes "$tmp/paged.song")
      size=$(wc -c <"$tmp/paged.song")
      npages=$(((size - head_bytes + 8191) / 8192))
      if [ "$npages" -gt 14 ]; then
        echo "$0: song too large: $size bytes as a compact song of $npages pages of 8 KiB; a Spectrum 128 holds 14 (112 KiB)" >&2
        exit 1
      fi
      head -c "$head_bytes" "$tmp/paged.song" >"$tmp/head.bin"
      if [ $((0x8020 + head_bytes)) -gt $((0x9C00)) ]; then
        # Past 0x9C00 whatever the program: its end is measured without
        # the prefix, which the linker puts last (with it, the program
        # could run past the top of memory).
        : >"$tmp/nohead.bin"
        link 128k compact "$tmp/nohead.bin" 0x9C00
        end=$((end + head_bytes))
      else
        link 128k compact "$tmp/head.bin" 0x9C00
      fi
      if [ "$end" -gt $((0x9C00)) ]; then
        echo "$0: song too large: the program and the song's prefix would end at $end, past 0x9C00" >&2
        exit 1
      fi
      tail -c +$((head_bytes + 1)) "$tmp/paged.song" | split -b 8192 -d -a 2 - "$tmp/page"
      python3 "$here/z80snap.py" --128 "$tmp/prog.bin" "$out" "$tmp"/page??
      built="128 snapshot, program 0x8000-$(printf '0x%04X' $((end - 1))), the song in $npages page$([ "$npages" = 1 ] || echo s) of 8 KiB"
      ;;
  esac
  break
done
if [ -z "$built" ]; then
  size=$(wc -c <"$tmp/one.song")
  if [ -n "$seconds" ]; then fewer="keep fewer SECONDS"; else fewer="give SECONDS to keep the song's first seconds"; fi
  [ "$pipe_form" = ym ] || fewer="give the song it was made from: build.sh makes it compact and pages it into a 128's banks"
  echo "$0: song too large: $size bytes as a $song_kind; a 48K snapshot holds $((0xF000 - 0x8000)) with the player ($fewer)" >&2
  exit 1
fi
echo "$out: a song of $pipe_frames frames at $pipe_rate Hz, $built"
