#!/usr/bin/env bash
# Times whole vornal runs against cp of the same file, side by side, and
# reports ratios of medians and peak resident memory.
# Needs: hyperfine, python3, GNU time, a build configured with -DVORNAL_BENCH=ON.
# Usage: bench/compare.sh [build dir] [runs]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-40}
# What it runs, with the install step that brings it.
for tool in hyperfine python3 /usr/bin/time; do
  if ! command -v "$tool" >/dev/null; then
    echo "compare.sh: needs $tool (Debian and Ubuntu: sh scripts/install-deps.sh bench)" >&2
    exit 1
  fi
done
if [ ! -x "$build/bench/bench_trivial" ]; then
  echo "compare.sh: $build has no benchmarks: configure it as docs/performance.md says (-DVORNAL_BENCH=ON)" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vornal-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/ymgen" largest largest.ym
"$build/ymgen" huge huge.ym

peak_kib() { # peak resident set of one command, in KiB: the median of 5 runs
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
  done | sort -n | sed -n 3p
}

median() { # median of a hyperfine JSON result, in ms
  python3 -c 'import json, sys
print("%.3f" % (json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"] * 1000))' "$@"
}

base=$(peak_kib "$build/bench/bench_trivial")
for song in largest huge; do
  size=$(stat -c %s "$song.ym")
  # A fresh output path every run, for both commands, alternating.
  hyperfine -N --style none --warmup 3 --runs "$runs" --export-json "$song.json" \
    --prepare "rm -f out.pk" "$build/vornal $song.ym out.pk" \
    --prepare "rm -f out.cp" "cp $song.ym out.cp" >/dev/null
  # Replacing an existing file adds an fsync before the rename.
  "$build/vornal" "$song.ym" out.pk >/dev/null
  hyperfine -N --style none --warmup 2 --runs "$(( runs / 4 + 3 ))" --export-json "$song-replace.json" \
    "$build/vornal $song.ym out.pk" >/dev/null
  v=$(median "$song.json" 0)
  c=$(median "$song.json" 1)
  r=$(median "$song-replace.json" 0)
  rm -f out.pk
  rss=$(peak_kib "$build/vornal" "$song.ym" out.pk)
  python3 - "$song" "$size" "$v" "$c" "$r" "$rss" "$base" <<'PY'
import sys
song, size, v, c, r, rss, base = sys.argv[1], int(sys.argv[2]), *map(float, sys.argv[3:6]), *map(int, sys.argv[6:8])
print(f"{song}: {size} bytes")
print(f"  vornal, new output    {v:9.3f} ms median")
print(f"  cp, new output        {c:9.3f} ms median")
print(f"  ratio vornal / cp     {v / c:9.2f}")
print(f"  vornal, replacing     {r:9.3f} ms median (fsync before rename)")
print(f"  peak RSS              {rss} KiB; trivial program {base} KiB; over it {rss - base} KiB"
      f" = input + {(rss - base) * 1024 - size:+d} bytes")
PY
done
