#!/bin/sh
# Makes the seed corpus: small raw songs from the generator, and two of them
# as LHA archives made with a real LHA archiver (Debian: jlha-utils).
# Usage: fuzz/make-corpus.sh path/to/ymgen
set -eu
ymgen=$(realpath "$1")
corpus=$(cd "$(dirname "$0")" && pwd)/corpus
mkdir -p "$corpus"
for args in "0 0" "1 0" "2 5" "12 4" "40 39" "30 0"; do
  set -- $args
  "$ymgen" tune "$1" "$2" "$corpus/tune-$1-$2.ym"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC
for level in 0 2; do
  cp "$corpus/tune-12-4.ym" "$work/song.ym"
  touch -d '2026-01-01 00:00:00 UTC' "$work/song.ym"
  (cd "$work" && rm -f out.lzh && jlha "a${level}q" out.lzh song.ym >/dev/null)
  cp "$work/out.lzh" "$corpus/tune-12-4-lh5-l$level.lzh"
done
