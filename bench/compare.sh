#!/usr/bin/env bash
# Times whole vornal runs against cp of the same file, side by side, and
# reports ratios of medians and peak resident memory.
# Needs: hyperfine, python3, a build configured with -DVORNAL_BENCH=ON.
# Usage: bench/compare.sh [build dir] [runs]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-40}
work=$(mktemp -d "${TMPDIR:-/tmp}/vornal-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/ymgen" largest largest.ym
"$build/ymgen" huge huge.ym

peak_kib() { # peak resident set of one command, in KiB
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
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
