#!/usr/bin/env bash
# Runs the programs of two builds on the same songs and compares what they
# do: the bytes written, the line printed and the exit status, for vornal,
# vornal-ym (with several option sets) and vornal-frames. Used to prove that
# a change which should not alter behaviour did not.
# Usage: tests/compare/before_after.sh OLD_BIN_DIR NEW_BIN_DIR [SONG...]
# Without SONGs: the example songs, the LHA fixtures, the fuzz corpus, songs
# the old build's ymgen makes, damaged copies of each, and every real song
# under ../shared/realsongs next to the project when that folder is there.
# The one intended difference: vornal-ym --rate at the song's own rate now
# moves a loop frame at or past the end to the frame count, as every
# resample does; such runs are counted apart and checked to differ only in
# the loop frame field.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
old=$(cd "$1" && pwd) new=$(cd "$2" && pwd)
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
songs=("$@")
if [ ${#songs[@]} -eq 0 ]; then
  songs=("$src"/examples/*.ym "$src"/tests/fixtures/*.lzh "$src"/fuzz/corpus/*)
  mkdir "$work/made"
  "$old/ymgen" seeds "$work/made" >/dev/null
  "$old/ymgen" example "$work/made/example.ym" >/dev/null
  songs+=("$work/made"/*)
  real="$src/../shared/realsongs"
  if [ -d "$real" ]; then
    songs+=("$real"/ym/* "$real"/vgm/*)
  else
    echo "before_after: no real songs at $real; comparing the project's songs only"
  fi
  # Damaged copies: cut short, cut to the header, empty.
  mkdir "$work/damaged"
  for s in "$src"/examples/*.ym "$src"/tests/fixtures/tune-lh5-l0.lzh "$work/made"/*; do
    b=$(basename "$s")
    size=$(wc -c <"$s")
    head -c $((size / 2)) "$s" >"$work/damaged/half-$b"
    head -c 40 "$s" >"$work/damaged/head-$b"
    : >"$work/damaged/empty-$b"
  done
  songs+=("$work/damaged"/* "$work/no-such-song.ym")
fi

option_sets=("" "--machine msx" "--machine zx128 --rate 50" "--rate 50" "--rate 60" "--strip"
  "--exact --machine st" "--machine cpc --rate 100")
runs=0 same=0 loop_rule=0
differ() {
  echo "DIFFERS: $*"
  echo "  old: status $(cat "$work/old.status"): $(head -c 300 "$work/old.msg")"
  echo "  new: status $(cat "$work/new.status"): $(head -c 300 "$work/new.msg")"
  failed=1
}
# Runs one command line with each build's program, in the same folder with
# the same paths, so that messages can be compared byte for byte.
run_both() {
  local program=$1
  shift
  for side in old new; do
    local bin=${!side}
    rm -f "$work/run/out"
    set +e
    (cd "$work/run" && "$bin/$program" "$@" >"$work/$side.msg" 2>&1)
    echo $? >"$work/$side.status"
    set -e
    if [ -e "$work/run/out" ]; then mv "$work/run/out" "$work/$side.out"; else rm -f "$work/$side.out"; fi
  done
  runs=$((runs + 1))
}
outputs_equal() {
  if [ -e "$work/old.out" ] || [ -e "$work/new.out" ]; then
    [ -e "$work/old.out" ] && [ -e "$work/new.out" ] && cmp -s "$work/old.out" "$work/new.out"
  fi
}
be32() { od -A n -t u1 -j "$2" -N 4 "$1" | awk '{ print ((($1 * 256 + $2) * 256 + $3) * 256 + $4) }'; }
# The intended change: same line and status, files equal but for bytes
# 28-31, and there the new file holds its frame count.
loop_rule_only() {
  cmp -s "$work/old.msg" "$work/new.msg" && cmp -s "$work/old.status" "$work/new.status" &&
    [ -e "$work/old.out" ] && [ -e "$work/new.out" ] || return 1
  local frames oldloop newloop
  frames=$(be32 "$work/new.out" 12)
  oldloop=$(be32 "$work/old.out" 28)
  newloop=$(be32 "$work/new.out" 28)
  [ "$newloop" -eq "$frames" ] && [ "$oldloop" -gt "$frames" ] || return 1
  { cmp -l "$work/old.out" "$work/new.out" || true; } | awk '$1 < 29 || $1 > 32 { bad = 1 } END { exit bad }'
}

failed=0
mkdir "$work/run"
for song in "${songs[@]}"; do
  rm -f "$work/run/in"
  [ -e "$song" ] && cp "$song" "$work/run/in"
  run_both vornal in out
  if outputs_equal && cmp -s "$work/old.msg" "$work/new.msg" &&
    cmp -s "$work/old.status" "$work/new.status"; then
    same=$((same + 1))
  else
    differ "vornal $(basename "$song")"
  fi
  if [ -e "$work/old.out" ]; then
    cp "$work/old.out" "$work/run/packed"
    run_both vornal-frames packed
    if cmp -s "$work/old.msg" "$work/new.msg" && cmp -s "$work/old.status" "$work/new.status"; then
      same=$((same + 1))
    else
      differ "vornal-frames $(basename "$song")"
    fi
  fi
  for options in "${option_sets[@]}"; do
    # shellcheck disable=SC2086
    run_both vornal-ym $options in out
    if outputs_equal && cmp -s "$work/old.msg" "$work/new.msg" &&
      cmp -s "$work/old.status" "$work/new.status"; then
      same=$((same + 1))
    elif [[ " $options " == *" --rate "* ]] && loop_rule_only; then
      loop_rule=$((loop_rule + 1))
    else
      differ "vornal-ym $options $(basename "$song")"
    fi
  done
done
echo "before_after: ${#songs[@]} songs, $runs runs: $same identical (bytes, line, status)," \
  "$loop_rule differ only by the loop rule of --rate at the song's own rate," \
  "$((runs - same - loop_rule)) differ"
exit $failed
