#!/bin/bash
# Builds the MSX cartridge: a 16 KiB ROM image that plays a song on the PSG
# at the song's own pitch and rate.
#   sh players/msx/build.sh SONG OUT.rom [SECONDS]
# SONG is a packed song, or any song vornal-ym reads (YM2!-YM6!, VGM/VGZ,
# LHA): that is retuned to the MSX's PSG clock (vornal-ym --machine msx),
# resampled to 50 Hz when its rate is above 50 Hz (--rate 50), and packed.
# SECONDS keeps only the song's first seconds (of a packed song too), for a
# song that would not fit in the cartridge otherwise.
# vornal-ym and vornal: from $VORNAL_BIN_DIR when set, else from PATH.
# Needs sdcc (sdcc, sdasz80, makebin).
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
set -euo pipefail

# Messages: the usage line and refusals on standard error, as "$0: ...";
# vornal-ym's line for a song it converts and the line of what was built on
# standard output (the same for the three players).
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 SONG OUT.rom [SECONDS]" >&2
  exit 2
fi
song=$1
out=$2
seconds=${3:-}
if [ -n "$seconds" ] && ! [[ "$seconds" =~ ^[0-9]+(\.[0-9]+)?$ ]]; then
  echo "$0: SECONDS must be a number of seconds, such as 30 or 12.5" >&2
  exit 2
fi
if [ ! -r "$song" ] || [ -d "$song" ]; then
  echo "$0: cannot read $song" >&2
  exit 1
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

tool() {
  local path
  if [ -n "${VORNAL_BIN_DIR:-}" ]; then path=$VORNAL_BIN_DIR/$1; else path=$(command -v "$1" || true); fi
  if [ -z "$path" ] || [ ! -x "$path" ]; then
    echo "$0: $1 not found (set VORNAL_BIN_DIR to the folder that holds it, or put it on PATH)" >&2
    exit 1
  fi
  echo "$path"
}

be16() { od -An -tu1 -j "$2" -N 2 "$1" | awk '{ print $1 * 256 + $2 }'; }

# walk FILE [KEEP]: walks a song that begins with YM5! or YM6! as a packed
# song: past the header, the digidrums and three strings, then through the
# frame records (mask low, mask high, one byte per set bit), as many as the
# frame count of header bytes 14-15 says. Prints "packed" when frame 0 and
# the loop frame (bytes 30-31, when inside the song) have mask FF FF and the
# last record ends exactly at the end of the file; a YM song's 16-byte
# frames followed by "End!" do not. With KEEP, prints instead the offset
# where record KEEP begins (the file's size when KEEP is past the end).
walk() {
  od -An -v -tu1 "$1" | awk -v keep="${2:--1}" '
    { for (i = 1; i <= NF; ++i) b[n++] = $i }
    function be(at, len,   v, k) { v = 0; for (k = 0; k < len; ++k) v = v * 256 + b[at + k]; return v }
    END {
      if (n < 34) { print "song"; exit }
      pos = 34
      for (d = be(20, 2); d > 0; --d) { if (pos + 4 > n) { print "song"; exit }; pos += 4 + be(pos, 4) }
      for (s = 0; s < 3; ++s) { while (pos < n && b[pos] != 0) ++pos; if (pos >= n) { print "song"; exit }; ++pos }
      count = be(14, 2); loop = be(30, 2)
      for (f = 0; f < count; ++f) {
        if (f == keep) { print pos; exit }
        if (pos + 2 > n) { print "song"; exit }
        mask = b[pos] + 256 * b[pos + 1]
        if ((f == 0 || f == loop) && mask != 65535) { print "song"; exit }
        pos += 2
        for (bit = 0; bit < 16; ++bit) { if (mask % 2) ++pos; mask = int(mask / 2) }
        if (pos > n) { print "song"; exit }
      }
      if (keep >= 0) print n; else print (count > 0 && pos == n ? "packed" : "song")
    }'
}

packed=$tmp/song.pk
magic=$(head -c 4 "$song" | od -An -c | tr -d ' ')
if { [ "$magic" = YM5! ] || [ "$magic" = YM6! ]; } && [ "$(walk "$song")" = packed ]; then
  cp "$song" "$packed"
  echo "$song: a packed song, built in as it is"
else
  vornal_ym=$(tool vornal-ym)
  vornal=$(tool vornal)
  # vornal-ym's line names the output song.ym, not the temporary folder.
  line=$("$vornal_ym" --machine msx "$song" "$tmp/song.ym")
  # Above 50 Hz a song would need more than one frame in some interrupts
  # (50 or 60 Hz): resample it to 50 Hz, which both kinds of MSX play.
  if [ "$(be16 "$tmp/song.ym" 26)" -gt 50 ]; then
    line=$("$vornal_ym" --machine msx --rate 50 "$song" "$tmp/song.ym")
  fi
  echo "${line//"$tmp/"/}"
  "$vornal" "$tmp/song.ym" "$packed" >/dev/null
fi

if [ -n "$seconds" ]; then
  # The first SECONDS x rate frames; a loop frame left past the new end
  # replays from frame 0, as the replay routine does for any such song.
  rate=$(be16 "$packed" 26)
  keep=$(awk -v s="$seconds" -v r="$rate" 'BEGIN { k = int(s * (r ? r : 50)); print (k < 1 ? 1 : k) }')
  end=$(walk "$packed" "$keep")
  if [ "$end" -lt "$(wc -c <"$packed")" ]; then
    head -c "$end" "$packed" >"$tmp/cut.pk"
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((keep >> 24 & 255)) $((keep >> 16 & 255)) \
      $((keep >> 8 & 255)) $((keep & 255)))" |
      dd of="$tmp/cut.pk" bs=1 seek=12 conv=notrunc status=none
    packed=$tmp/cut.pk
  fi
fi

# What to do about a song too large: fewer seconds.
if [ -n "$seconds" ]; then fewer="keep fewer SECONDS"; else fewer="give SECONDS to keep the song's first seconds"; fi
# A song larger than the cartridge would not even fit the Z80's 64 KiB.
size=$(wc -c <"$packed")
if [ "$size" -gt 16384 ]; then
  echo "$0: song too large: $size bytes packed, the cartridge holds 16384 with the player ($fewer)" >&2
  exit 1
fi
bash "$root/players/z80/link.sh" "$here/cart.s" "$root/players/z80/chip_msx.s" 0x4020 0xC000 \
  "$packed" "$tmp/cart.ihx"

# Everything must lie in 0x4000-0x7FFF.
end=$(makebin -s 65536 -p "$tmp/cart.ihx" - | wc -c)
if [ "$end" -gt 32768 ]; then
  echo "$0: song too large: the cartridge would need $((end - 16384)) bytes of 16384 ($fewer)" >&2
  exit 1
fi
makebin -s 32768 -o 16384 "$tmp/cart.ihx" "$out"
echo "$out: a song of $(be16 "$packed" 14) frames at $(be16 "$packed" 26) Hz, $((end - 16384)) of 16384 bytes used"
