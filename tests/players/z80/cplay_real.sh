#!/usr/bin/env bash
# The Z80 compact-song routines over the real songs of ../shared/realsongs
# (relative to the source tree), when they are there: each song converted
# for the machine (vornal-ym --machine zx128, msx or cpc), made compact
# (vornal-compact, one page) and played through every frame and into the
# wrap (STEPS = frames + 1), against vornal-frames' listing of it:
# - vornal_cplay_next, every step's mask and registers (cplay.sh, sz80),
#   and the Spectrum, MSX and CPC fused routines' T-states per call (sz80);
# - the Spectrum 128's fused and constant-time routines in Fuse
#   (cplay_fuse.sh) and the MSX's in openMSX with its PSG writes checked
#   (cplay_msx.sh), for the songs that fit those harnesses.
# Usage: tests/players/z80/cplay_real.sh BUILD_DIR
#   (BUILD_DIR holds vornal-ym, vornal-compact and vornal-frames). With
#   CPLAY_TICKS=DIR every call's figure goes to DIR (as the scripts named).
#   All songs take more than an hour, the emulators most of it: with
#   CPLAY_REAL_EVERY=N only every Nth song (in name order) is played in
#   sz80, and with CPLAY_REAL_EMU_EVERY=M every Mth of those in Fuse and
#   openMSX (both 1 by default: every song).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
real=$src/../shared/realsongs
if [ ! -d "$real/ym" ]; then
  echo "cplay_real.sh: no real songs ($real/ym is not there): skipped"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/cplay_real.XXXXXX")
trap 'rm -rf "$work"' EXIT

# songs MACHINE: every real song that converts, in $work/MACHINE, with a
# compact.txt as player-songs writes it.
songs() {
  local m=$1 dir=$work/$1 f name n l size steps skipped=0 index=0
  mkdir "$dir"
  : >"$dir/compact.txt"
  for f in "$real"/ym/* "$real"/vgm/*; do
    [ -f "$f" ] || continue
    index=$((index + 1))
    [ $(((index - 1) % ${CPLAY_REAL_EVERY:-1})) = 0 ] || continue
    name=$(basename "$f" | tr -c 'A-Za-z0-9_\n-' '_')
    if ! "$build/vornal-ym" --machine "$m" "$f" "$dir/$name.ym" >/dev/null 2>&1 ||
      ! "$build/vornal-compact" "$dir/$name.ym" "$dir/$name.vc" >/dev/null 2>&1; then
      skipped=$((skipped + 1))
      continue
    fi
    n=$(od -An -tu1 -j 12 -N 4 "$dir/$name.vc" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }')
    l=$(od -An -tu1 -j 28 -N 4 "$dir/$name.vc" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }')
    size=$(wc -c <"$dir/$name.vc")
    steps=$((n + 1))
    "$build/vornal-frames" "$dir/$name.vc" 0 "$steps" |
      awk '{ printf "%s ", tolower($2); for (i = 3; i <= 18; i++) printf "%s", $i; print "" }' \
        >"$dir/$name.cref"
    echo "$name $steps $size 0 $n $l 0" >>"$dir/compact.txt"
    rm -f "$dir/$name.ym"
  done
  echo "real songs for $m: $(wc -l <"$dir/compact.txt") compact songs," \
    "$(awk '$3 <= 45040' "$dir/compact.txt" | wc -l) of them of at most 45040 bytes;" \
    "$skipped files that vornal-ym or vornal-compact refuse"
}

status=0
songs zx128 &
songs msx &
songs cpc &
wait
CPLAY_SONGS=$work/zx128 "$here/cplay.sh" "$build" next || status=1
CPLAY_CHIP=0 CPLAY_SONGS=$work/zx128 "$here/cplay.sh" "$build" zx128 zx128_fixed || status=1
CPLAY_CHIP=0 CPLAY_SONGS=$work/msx "$here/cplay.sh" "$build" msx || status=1
CPLAY_CHIP=0 CPLAY_SONGS=$work/cpc "$here/cplay.sh" "$build" cpc || status=1
# The emulators' share of the songs, in folders of their own.
for m in zx128 msx; do
  mkdir "$work/$m-emu"
  awk -v every="${CPLAY_REAL_EMU_EVERY:-1}" '(NR - 1) % every == 0' "$work/$m/compact.txt" \
    >"$work/$m-emu/compact.txt"
  while read -r name _; do
    ln -s "$work/$m/$name.vc" "$work/$m/$name.cref" "$work/$m-emu/"
  done <"$work/$m-emu/compact.txt"
done
CPLAY_SONGS=$work/zx128-emu "$here/cplay_fuse.sh" "$build" || status=1
CPLAY_SONGS=$work/msx-emu "$here/cplay_msx.sh" "$build" || status=1
exit $status
