# The song half of every machine player's build.sh, sourced by them (bash):
# finds vornal's programs, tells a song already in vornal's form from one
# to convert, converts it for the machine's chip, resamples it when it runs
# faster than 50 Hz, keeps its first SECONDS, and packs it in the form the
# player takes.
#
#   . players/song-pipeline.sh
#   pipeline_song MACHINE SONG [SECONDS]
#   pipeline_pack plain|compact PAGE_BYTES OUT
#
# The caller has set -euo pipefail. Messages follow the players' one style:
# refusals on standard error as "$0: ...", vornal-ym's line for a song it
# converts on standard output.
#
# Only vornal's own programs read songs: vornal-frames tells a packed or
# compact song (one it decodes whole) from anything else, and by the mask it
# lists for frame 0 (a packed song's is FFFF, every register; a compact
# song's never has bits 14 and 15) which of the two it is. The converted
# song is the interleaved YM5!/YM6! song vornal-ym writes: its header's frame
# count N, then N bytes for each of the 16 registers and "End!" at the end,
# so its prefix (header, digidrums, strings) is everything before the last
# 16 x N + 4 bytes.

# The folder of the temporary files, removed at exit.
pipe_tmp=$(mktemp -d)
trap 'rm -rf "$pipe_tmp"' EXIT

# tool NAME: the path of vornal's program NAME, from $VORNAL_BIN_DIR when
# set, else from PATH.
tool() {
  local path
  if [ -n "${VORNAL_BIN_DIR:-}" ]; then path=$VORNAL_BIN_DIR/$1; else path=$(command -v "$1" || true); fi
  if [ -z "$path" ] || [ ! -x "$path" ]; then
    echo "$0: $1 not found (set VORNAL_BIN_DIR to the folder that holds it, or put it on PATH)" >&2
    exit 1
  fi
  echo "$path"
}

# be FILE OFFSET BYTES: a big-endian number of a song's header.
be() { od -An -v -tu1 -j "$2" -N "$3" "$1" | awk '{ for (i = 1; i <= NF; ++i) v = v * 256 + $i } END { print v + 0 }'; }

# put32 FILE OFFSET VALUE: writes a big-endian 32-bit header field.
put32() {
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($3 >> 24 & 255)) $(($3 >> 16 & 255)) \
    $(($3 >> 8 & 255)) $(($3 & 255)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# pipeline_song MACHINE SONG [SECONDS]: MACHINE is vornal-ym's name of the
# machine's chip (st, msx, zx128). With pipe_strip=1 set before, the song is
# converted with --strip as well: only what the chip reads, no digidrums
# (the MSX and the Spectrum play none). Sets
#   pipe_form   packed or compact for a song in vornal's form, which goes in
#               as it is (pipe_song: SONG); ym for a song converted into
#               pipe_ym (its prefix is pipe_prefix bytes)
#   pipe_frames the song's frame count, pipe_rate its rate (0 read as 50).
# SECONDS (a number, 12.5 say) keeps the first SECONDS x rate frames of a
# song it converts; the loop frame, when past the new end, replays from
# frame 0 as it does for any such song.
pipeline_song() {
  local song=$2 seconds=${3:-} frames_tool ym_tool line mask keep opts
  opts=(--machine "$1")
  [ -z "${pipe_strip:-}" ] || opts+=(--strip)
  if [ ! -r "$song" ] || [ -d "$song" ]; then
    echo "$0: cannot read $song" >&2
    exit 1
  fi
  frames_tool=$(tool vornal-frames)
  if "$frames_tool" "$song" >/dev/null 2>&1; then
    read -r _ mask _ < <("$frames_tool" "$song" 0 1)
    if [ "$mask" = FFFF ]; then pipe_form=packed; else pipe_form=compact; fi
    if [ -n "$seconds" ]; then
      echo "$0: SECONDS keeps the first seconds of a song it converts; $song is a $pipe_form song already (give the song it was made from)" >&2
      exit 1
    fi
    pipe_song=$song
    echo "$song: a $pipe_form song, built in as it is"
  else
    ym_tool=$(tool vornal-ym)
    pipe_form=ym
    pipe_ym=$pipe_tmp/song.ym
    # vornal-ym's line names the output song.ym, not the temporary folder.
    line=$("$ym_tool" "${opts[@]}" "$song" "$pipe_ym")
    # Above 50 Hz a song would need more than one frame in some interrupts
    # of the slowest machines (50 Hz): resample it to 50 Hz.
    if [ "$(be "$pipe_ym" 26 2)" -gt 50 ]; then
      line=$("$ym_tool" "${opts[@]}" --rate 50 "$song" "$pipe_ym")
    fi
    echo "${line//"$pipe_tmp/"/}"
    pipe_song=$pipe_ym
    pipe_prefix=$(($(wc -c <"$pipe_ym") - 16 * $(be "$pipe_ym" 12 4) - 4))
    if [ "$pipe_prefix" -lt 34 ] || [ "$(tail -c 4 "$pipe_ym")" != 'End!' ] ||
      [ $(($(be "$pipe_ym" 16 4) & 1)) = 0 ]; then
      echo "$0: vornal-ym wrote no interleaved song with End! at its end" >&2
      exit 1
    fi
  fi
  pipe_frames=$(be "$pipe_song" 12 4)
  pipe_rate=$(be "$pipe_song" 26 2)
  [ "$pipe_rate" -ne 0 ] || pipe_rate=50
  if [ -n "$seconds" ]; then
    keep=$(awk -v s="$seconds" -v r="$pipe_rate" 'BEGIN { k = int(s * r); print (k < 1 ? 1 : k) }')
    [ "$keep" -ge "$pipe_frames" ] || pipeline_cut "$keep"
  fi
}

# pipeline_cut KEEP: the converted song's first KEEP frames: the prefix with
# the new frame count, the first KEEP bytes of each register's plane, End!.
pipeline_cut() {
  local keep=$1 n=$pipe_frames cut=$pipe_tmp/cut.ym r
  head -c "$pipe_prefix" "$pipe_ym" >"$cut"
  put32 "$cut" 12 "$keep"
  for r in $(seq 0 15); do
    tail -c +$((pipe_prefix + r * n + 1)) "$pipe_ym" | head -c "$keep" >>"$cut"
  done
  printf 'End!' >>"$cut"
  mv "$cut" "$pipe_ym"
  pipe_frames=$keep
}

# pipeline_head_bytes COMPACT: how many bytes of a compact song made here
# from the converted song come before its item stream, the part a banked
# container keeps with the player: the converted song's prefix, which the
# compact song starts with byte for byte (checked), and the 8-byte compact
# header.
pipeline_head_bytes() {
  if ! cmp -s -n "$pipe_prefix" "$pipe_ym" "$1"; then
    echo "$0: the compact song does not start with the converted song's prefix" >&2
    exit 1
  fi
  echo $((pipe_prefix + 8))
}

# pipeline_pack FORM PAGE_BYTES OUT: the song in FORM, plain (vornal's packed
# song) or compact (vornal-compact, pages of PAGE_BYTES; 0 for one page),
# into OUT. A song given in vornal's form is copied as it is, whatever FORM.
pipeline_pack() {
  local form=$1 page=$2 out=$3
  if [ "$pipe_form" != ym ]; then
    cp "$pipe_song" "$out"
  elif [ "$form" = plain ]; then
    "$(tool vornal)" "$pipe_ym" "$out" >/dev/null
  elif [ "$page" = 0 ]; then
    "$(tool vornal-compact)" "$pipe_ym" "$out" >/dev/null
  else
    "$(tool vornal-compact)" --page "$page" "$pipe_ym" "$out" >/dev/null
  fi
}
