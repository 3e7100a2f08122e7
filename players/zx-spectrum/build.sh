#!/bin/bash
# Builds the ZX Spectrum program: a 48K .z80 snapshot (AY in use) that plays
# a song on the AY at the 128's ports, at the song's own pitch and rate;
# with --128, a Spectrum 128 snapshot.
#   sh players/zx-spectrum/build.sh [--128] SONG OUT.z80 [SECONDS]
# SONG is a packed song, or any song vornal-ym reads (YM2!-YM6!, VGM/VGZ,
# LHA): that is retuned to the 128's AY clock (vornal-ym --machine zx128),
# resampled to 50 Hz when it runs faster (--rate 50), and packed. SECONDS
# keeps only the song's first seconds (from a packed song too).
# vornal and vornal-ym: from $VORNAL_BIN_DIR when set, else from PATH.
# Needs sdcc (sdcc, sdasz80, makebin) and python3.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
set -euo pipefail
# Messages: the usage line and refusals on standard error, as "$0: ...";
# vornal-ym's line for a song it converts and the line of what was built on
# standard output (the same for the three players).

model=48
if [ "${1:-}" = --128 ]; then
  model=128
  shift
fi
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 [--128] SONG OUT.z80 [SECONDS]" >&2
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

# A packed song begins like a YM5!/YM6! song, but its frame records (frame
# 0 with mask FF FF), walked from after the strings through the header's
# frame count, end exactly at the end of the file; a YM song's 16-byte
# frames and "End!" do not.
packed=$tmp/song.pk
if python3 "$here/songkind.py" packed "$song"; then
  cp "$song" "$packed"
  echo "$song: a packed song, built in as it is"
else
  vornal_ym=$(tool vornal-ym)
  vornal=$(tool vornal)
  # vornal-ym's line names the output song.ym, not the temporary folder.
  line=$("$vornal_ym" --machine zx128 "$song" "$tmp/song.ym")
  rate=$(od -An -tu1 -j 26 -N 2 "$tmp/song.ym" | awk '{ print $1 * 256 + $2 }')
  if [ "$rate" -gt 50 ]; then
    line=$("$vornal_ym" --machine zx128 --rate 50 "$song" "$tmp/song.ym")
  fi
  echo "${line//"$tmp/"/}"
  "$vornal" "$tmp/song.ym" "$packed" >/dev/null
fi
if [ -n "$seconds" ]; then
  python3 "$here/songkind.py" cut "$packed" "$seconds" "$tmp/cut.pk"
  packed=$tmp/cut.pk
fi

# The machine the snapshot is for: T-states from one frame interrupt to the
# next, and in a second.
if [ "$model" = 128 ]; then
  printf 'TFRAME = 70908\nCLOCK = 3546900\n' >"$tmp/main.s"
else
  printf 'TFRAME = 69888\nCLOCK = 3500000\n' >"$tmp/main.s"
fi
printf '\t.include "%s"\n' "$here/zx.s" >>"$tmp/main.s"
# Code and song from 0x8000, C data at 0xF000, stack down from 0xFDFD,
# vectors at 0xFE00.
bash "$root/players/z80/link.sh" "$tmp/main.s" "$root/players/z80/chip_zx128.s" 0x8020 0xF000 \
  "$packed" "$tmp/zx.ihx"
makebin -s 65536 -p "$tmp/zx.ihx" "$tmp/all.bin"
end=$(wc -c <"$tmp/all.bin")
if [ "$end" -gt $((0xF000)) ]; then
  if [ -n "$seconds" ]; then fewer="keep fewer SECONDS"; else fewer="give SECONDS to keep the song's first seconds"; fi
  echo "$0: song too large: the program would end at $end, past 0xF000 ($fewer)" >&2
  exit 1
fi
tail -c +$((0x8000 + 1)) "$tmp/all.bin" >"$tmp/prog.bin"
snap=()
[ "$model" = 48 ] || snap=(--128)
python3 "$here/z80snap.py" "${snap[@]}" "$tmp/prog.bin" "$out"
be16() { od -An -tu1 -j "$2" -N 2 "$1" | awk '{ print $1 * 256 + $2 }'; }
echo "$out: a song of $(be16 "$packed" 14) frames at $(be16 "$packed" 26) Hz, program 0x8000-$(printf '0x%04X' $((end - 1)))"
