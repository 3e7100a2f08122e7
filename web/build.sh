#!/bin/sh
# Builds the web page into web/dist with emscripten: the pure libraries
# (replay, core, unwrap without LHA, convert, render) and the glue in
# vornal_web.cpp, as one module the page loads. No ports, no network.
# Usage: web/build.sh [BUILD_DIR]   (default: build-web beside web/)
set -eu
web=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$web")
build=${1:-$root/build-web}
mkdir -p "$build/obj" "$web/dist"
build=$(cd "$build" && pwd)

# -msimd128: the render's band-limiting steps are added four samples at a
# time (a fifth less CPU time for a song's WAV); the same operations in the
# same order, so the bytes stay the programs'. Browsers with WebAssembly
# SIMD: Chrome 91, Firefox 89, Safari 16.4 and later.
flags="-O3 -msimd128 -Wall -Wextra -DNDEBUG"
includes="-I$root/include -I$root/src/core -I$root/src/unwrap -I$root/src/convert -I$root/src/render"
# Debian's emscripten runs its JavaScript tools with the system's node
# modules (acorn).
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
# lha_none: the web build reads no LHA archives (libarchive has no
# WebAssembly build among the system's packages).
sources="web/vornal_web.cpp src/core/song_layout.cpp src/core/packer.cpp src/core/compact.cpp
  src/unwrap/unwrap.cpp src/unwrap/gunzip.cpp src/unwrap/lha_none.cpp
  src/convert/ym_forms.cpp src/convert/vgm_reader.cpp src/convert/frame_steps.cpp
  src/convert/ym_writer.cpp src/convert/convert.cpp
  src/render/chip_model.cpp src/render/song_render.cpp src/replay/replay.c src/replay/compact.c"
objects=
for src in $sources; do
  obj="$build/obj/$(echo "$src" | tr / _).o"
  objects="$objects $obj"
  case $src in
    *.c) emcc $flags -std=c99 -I"$root/include" -c "$root/$src" -o "$obj" ;;
    *) em++ $flags -std=c++20 -fno-exceptions $includes -c "$root/$src" -o "$obj" ;;
  esac
done
# web,worker: the page renders the WAV in a worker (render_worker.js).
em++ -O3 $objects \
  -o "$web/dist/vornal.js" \
  -sMODULARIZE=1 -sEXPORT_NAME=VornalModule -sALLOW_MEMORY_GROWTH=1 -sENVIRONMENT=web,worker \
  -sFILESYSTEM=0 -sINITIAL_MEMORY=33554432 \
  -sEXPORTED_FUNCTIONS=_vw_alloc,_vw_free,_vw_out,_vw_out_size,_vw_line,_vw_figure,_vw_kind,_vw_convert,_vw_pack,_vw_compact,_vw_wav,_vw_frames \
  -sEXPORTED_RUNTIME_METHODS=UTF8ToString,stringToUTF8,lengthBytesUTF8
cp "$web/index.html" "$web/app.js" "$web/calls.js" "$web/render_worker.js" "$web/dist/"
# The machines' figures as a script: the page makes no requests of its own.
{ printf 'const VORNAL_MACHINES = '; cat "$web/machines.json"; printf ';\n'; } >"$web/dist/machines.js"
echo "web/build.sh: web/dist: $(gzip -9 -c "$web/dist/vornal.wasm" | wc -c) + $(cat "$web/dist/vornal.js" "$web/dist/app.js" "$web/dist/calls.js" "$web/dist/render_worker.js" "$web/dist/machines.js" | gzip -9 | wc -c) bytes gzip-compressed (wasm + script)"
