#!/bin/bash
# Builds the MSX cartridge that plays a song on the PSG at the song's own
# pitch and rate, in the smallest cartridge that holds it: a plain 16 or
# 32 KiB ROM, else a MegaROM with the ASCII16 mapper (up to 4 MiB).
#   sh players/msx/build.sh [--plain] [--container 16k|32k|megarom] SONG OUT.rom [SECONDS]
# SONG is a packed or compact song, or any song vornal-ym reads (YM2!-YM6!,
# VGM/VGZ, LHA): that is retuned to the MSX's PSG clock (vornal-ym --machine
# msx), resampled to 50 Hz when its rate is above 50 Hz (--rate 50), and
# made compact (vornal-compact: one page for a plain ROM, 16 KiB pages for
# the MegaROM's banks), or packed with --plain (plain ROMs only); see
# players/song-pipeline.sh. SECONDS keeps only the first seconds of a song
# it converts. --container builds that cartridge or none.
# vornal-frames, vornal-ym, vornal-compact and vornal: from $VORNAL_BIN_DIR
# when set, else from PATH. Needs sdcc (sdcc, sdasz80, makebin).
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
set -euo pipefail

# Messages: the usage line and refusals on standard error, as "$0: ...";
# vornal-ym's line for a song it converts and the line of what was built on
# standard output (the same for the three players).
usage="usage: $0 [--plain] [--container 16k|32k|megarom] SONG OUT.rom [SECONDS]"
plain=
containers="16k 32k megarom"
while [ $# -gt 0 ]; do
  case $1 in
    --plain) plain=1 ;;
    --container)
      case ${2:-} in 16k | 32k | megarom) containers=$2 ;; *) echo "$usage" >&2 && exit 2 ;; esac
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
pipeline_song msx "$song" "$seconds"
# The form: compact unless asked for packed or given a packed song; a song
# given in vornal's form goes in whole, so only into a plain ROM.
form=compact
if [ "$pipe_form" = packed ] || { [ -n "$plain" ] && [ "$pipe_form" = ym ]; }; then form=plain; fi
if [ "$form" = plain ] || [ "$pipe_form" != ym ]; then containers=$(echo ${containers/megarom/}); fi
if [ -z "$containers" ]; then
  echo "$0: a MegaROM pages a compact song build.sh makes itself: give the song $song was made from" >&2
  exit 1
fi
song_kind="$form song"
[ "$form" = compact ] || song_kind="packed song"

# link CONTAINER FORM SONG: the cartridge's code and song in $tmp/cart.ihx;
# sets end, the first address past them.
link() {
  local compact=0 page2=0 banked=0 pages=()
  [ "$2" = plain ] || compact=1
  [ "$1" = 16k ] || page2=1
  if [ "$1" = megarom ]; then
    banked=1
    pages=("$here/pages.s")
  fi
  printf 'COMPACT = %d\nPAGE2 = %d\nBANKED = %d\n\t.include "%s"\n' "$compact" "$page2" "$banked" \
    "$here/cart.s" >"$tmp/main.s"
  local linkform=$2
  [ "$banked" = 0 ] || linkform=banked
  bash "$root/players/z80/link.sh" "$linkform" msx "$tmp/main.s" 0x4020 0xC000 "$3" \
    "$tmp/cart.ihx" "${pages[@]}"
  end=$(makebin -s 65536 -p "$tmp/cart.ihx" - | wc -c)
}

built=
for container in $containers; do
  case $container in
    16k | 32k)
      [ -f "$tmp/one.song" ] || pipeline_pack "$form" 0 "$tmp/one.song"
      limit=$((0x4000 * ${container%k} / 16))
      [ "$(wc -c <"$tmp/one.song")" -lt "$limit" ] || continue
      link "$container" "$form" "$tmp/one.song"
      [ "$end" -le $((0x4000 + limit)) ] || continue
      makebin -s $((0x4000 + limit)) -o 16384 "$tmp/cart.ihx" "$out"
      built="${container%k} KiB ROM, $((end - 0x4000)) of $limit bytes used"
      ;;
    megarom)
      # The song with 16 KiB pages: its prefix and compact header (the
      # prefix of the converted song and 8 bytes) in bank 0 with the
      # player, page k of the item stream in bank k + 1.
      pipeline_pack compact 16384 "$tmp/paged.song"
      head_bytes=$(pipeline_head_bytes "$tmp/paged.song")
      size=$(wc -c <"$tmp/paged.song")
      npages=$(((size - head_bytes + 16383) / 16384))
      if [ "$npages" -gt 255 ]; then
        echo "$0: song too large: $size bytes as a compact song of $npages pages of 16 KiB; the largest MegaROM holds 255 pages (4 MiB with the player)" >&2
        exit 1
      fi
      head -c "$head_bytes" "$tmp/paged.song" >"$tmp/head.bin"
      link megarom compact "$tmp/head.bin"
      if [ "$end" -gt $((0x8000)) ]; then
        echo "$0: song too large: the player and the song's prefix take $((end - 0x4000)) bytes, bank 0 holds 16384" >&2
        exit 1
      fi
      makebin -s 32768 -o 16384 "$tmp/cart.ihx" "$out"
      # Pages padded to 16 KiB with 0xFF, as an empty flash; the ROM to a
      # power of two and at least 128 KiB, the sizes of real ASCII16
      # cartridges (openMSX takes a smaller ROM for one without a mapper).
      tail -c +$((head_bytes + 1)) "$tmp/paged.song" >"$tmp/stream.bin"
      banks=1
      total=$((npages + 1))
      while [ "$banks" -lt "$total" ] || [ "$banks" -lt 8 ]; do banks=$((banks * 2)); done
      {
        cat "$tmp/stream.bin"
        head -c $(((banks - 1) * 16384 - (size - head_bytes))) /dev/zero | tr '\0' '\377'
      } >>"$out"
      built="ASCII16 MegaROM of $((banks * 16)) KiB, the song in $npages page$([ "$npages" = 1 ] || echo s) of 16 KiB"
      ;;
  esac
  break
done
if [ -z "$built" ]; then
  size=$(wc -c <"$tmp/one.song")
  largest=${containers##* }
  if [ -n "$seconds" ]; then fewer="keep fewer SECONDS"; else fewer="give SECONDS to keep the song's first seconds"; fi
  if [ "$pipe_form" = ym ]; then
    echo "$0: song too large: $size bytes as a $song_kind; a ${largest%k} KiB ROM holds $((1024 * ${largest%k})) with the player ($fewer)" >&2
  else
    echo "$0: song too large: $size bytes as a $song_kind; a ${largest%k} KiB ROM holds $((1024 * ${largest%k})) with the player (give the song it was made from: build.sh makes it compact and pages it into a MegaROM)" >&2
  fi
  exit 1
fi
echo "$out: a song of $pipe_frames frames at $pipe_rate Hz, $built"
