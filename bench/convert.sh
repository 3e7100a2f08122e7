#!/usr/bin/env bash
# Times vornal-ym converting a 100 MB VGM of dense writes and waits, made in
# code, against cp of the same file, side by side, and reports the ratio of
# the medians. The goal: at most 2.
# Needs: hyperfine, python3, a build with ymgen and vornal-ym.
# Usage: bench/convert.sh [build dir] [runs]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-20}
# What it runs, with the install step that brings it.
for tool in hyperfine python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "convert.sh: needs $tool (Debian and Ubuntu: sh scripts/install-deps.sh bench)" >&2
    exit 1
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/vornal-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/ymgen" dense-vgm dense.vgm
size=$(stat -c %s dense.vgm)
# A fresh output path every run, for both commands, alternating.
hyperfine -N --style none --warmup 3 --runs "$runs" --export-json convert.json \
  --prepare "rm -f out.ym" "$build/vornal-ym dense.vgm out.ym" \
  --prepare "rm -f out.cp" "cp dense.vgm out.cp" >/dev/null
"$build/vornal-ym" dense.vgm out.ym
python3 - "$size" <<'PY'
import json, sys
results = json.load(open("convert.json"))["results"]
ym, cp = (r["median"] * 1000 for r in results)
print(f"dense.vgm: {int(sys.argv[1])} bytes")
print(f"  vornal-ym            {ym:9.3f} ms median")
print(f"  cp                   {cp:9.3f} ms median")
print(f"  ratio vornal-ym / cp {ym / cp:9.2f}")
PY
