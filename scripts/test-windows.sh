#!/usr/bin/env bash
# Proves a Windows build made by scripts/build-windows.sh BUILD_DIR, under
# Wine: the unit tests as a Windows program, the whole command-line suite
# (built for this machine) against the .exe programs, every example and
# seed song packed and converted byte for byte as the Linux build does it,
# and the release zip's contents. Exits non-zero on any difference.
#   bash scripts/test-windows.sh BUILD_DIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "Usage: bash scripts/test-windows.sh BUILD_DIR" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
export WINEPREFIX=$build/wine WINEDEBUG=-all
wine=(env WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all wine)
# One Wine server for all the runs, stopped at the end: a program starting
# just as an idle server shuts down loses its connection to it.
work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
wineserver -p
# Its services start now, away from the output pipes of the runs to come,
# which they would otherwise hold open for as long as they live.
wine wineboot.exe </dev/null >/dev/null 2>&1

# The whole log is shown when a test fails. Every test program prints a
# line ("Running main() ...") before it does anything else, so a test that
# failed without a word never started: that is Wine failing to start the
# program, as the songs' runs below meet it too (seen once under load:
# VgmHeaders.EndOfFileField, failed in 0.02 s with nothing printed, passing
# alone and in the next run). Such tests run once more, and it is said; a
# test that printed anything and failed fails the proof at once.
run_ctest() {
  local dir=$1 log=$1/ctest.log n name silent=()
  if ctest --test-dir "$dir" -V -j 2 >"$log" 2>&1; then
    grep -E 'tests passed' "$log"
  else
    [ -s "$dir/Testing/Temporary/LastTestsFailed.log" ] || { cat "$log"; exit 1; }
    while IFS=: read -r n name; do
      # ctest -V prefixes the test's lines with its number; the first
      # lines are its own (command, folder, timeout, environment).
      if grep "^$n: " "$log" | grep -qvE "^$n: (Test command|Working Directory|Test timeout computed|Environment variables:|  )"; then
        cat "$log"
        exit 1
      fi
      silent+=("$name")
    done <"$dir/Testing/Temporary/LastTestsFailed.log"
    echo "Wine started ${#silent[@]} test(s) that ended with nothing printed: ${silent[*]}; running them again"
    if ! ctest --test-dir "$dir" -V --rerun-failed >"$log.again" 2>&1; then
      cat "$log.again"
      exit 1
    fi
    grep -E 'tests passed' "$log.again"
  fi
  # What does not apply here, and why.
  grep -A1 ': Skipped$' "$log" | grep -vE 'Skipped$|^--$' | sed -E 's/^[0-9]+: /skipped: /' |
    sort | uniq -c || true
}

echo "== unit tests, Windows program under Wine"
run_ctest "$build"

echo "== command-line suite against vornal.exe"
cmake -S "$src" -B "$build/host" -G Ninja -DVORNAL_LHA=ON \
  -DVORNAL_TEST_WINDOWS_BUILD="$build" >/dev/null
cmake --build "$build/host" -j 2 >/dev/null
run_ctest "$build/host"

echo "== every example and seed song, Windows against Linux"
# Runs a Windows program in $work, printing what it printed and its status.
# The programs print a line on every failure: a failure without a word is
# Wine failing to start the program (seen once under load), so that run is
# made again, and said so.
win_run() {
  local said
  said=$(cd "$work" && { "${wine[@]}" "$@"; echo "status $?"; })
  if [ "$said" != "${said#status }" ] && [ "$said" != "status 0" ]; then
    echo "Wine ended $1 with nothing printed ($said); running it again" >&2
    said=$(cd "$work" && { "${wine[@]}" "$@"; echo "status $?"; })
  fi
  printf '%s' "$said"
}
count=0
for song in "$src"/examples/* "$src"/tests/fixtures/*.lzh "$src"/fuzz/corpus/*; do
  name=$(basename "$song")
  cp "$song" "$work/$name"
  # Same folder, same relative names: the messages must match too.
  linux=$(cd "$work" && { "$build/host/vornal" "$name" linux.pk; echo "status $?"; })
  windows=$(win_run "$build/vornal.exe" "$name" windows.pk)
  if [ "$linux" != "$windows" ]; then
    printf 'messages differ for %s:\nLinux:   %s\nWindows: %s\n' "$name" "$linux" "$windows"
    exit 1
  fi
  if [ -e "$work/linux.pk" ] && ! cmp "$work/linux.pk" "$work/windows.pk"; then
    echo "packed songs differ for $name"
    exit 1
  fi
  # The frame listings too.
  if [ -e "$work/linux.pk" ] &&
    [ "$("$build/host/vornal-frames" "$work/linux.pk")" != \
      "$("${wine[@]}" "$build/vornal-frames.exe" "$work/windows.pk")" ]; then
    echo "frame listings differ for $name"
    exit 1
  fi
  # Converted by vornal-ym, retuned.
  linux=$(cd "$work" && { "$build/host/vornal-ym" --machine msx "$name" linux.ym; echo "status $?"; })
  windows=$(win_run "$build/vornal-ym.exe" --machine msx "$name" windows.ym)
  if [ "${linux//linux.ym/OUT}" != "${windows//windows.ym/OUT}" ]; then
    printf 'vornal-ym messages differ for %s:\nLinux:   %s\nWindows: %s\n' "$name" "$linux" "$windows"
    exit 1
  fi
  if [ -e "$work/linux.ym" ] && ! cmp "$work/linux.ym" "$work/windows.ym"; then
    echo "converted songs differ for $name"
    exit 1
  fi
  # Compacted by vornal-compact, with and without pages.
  for options in "" "--page 256"; do
    # shellcheck disable=SC2086
    linux=$(cd "$work" && { "$build/host/vornal-compact" $options "$name" linux.vc; echo "status $?"; })
    # shellcheck disable=SC2086
    windows=$(win_run "$build/vornal-compact.exe" $options "$name" windows.vc)
    if [ "${linux//linux.vc/OUT}" != "${windows//windows.vc/OUT}" ]; then
      printf 'vornal-compact messages differ for %s %s:\nLinux:   %s\nWindows: %s\n' "$options" \
        "$name" "$linux" "$windows"
      exit 1
    fi
    if [ -e "$work/linux.vc" ] && ! cmp "$work/linux.vc" "$work/windows.vc"; then
      echo "compact songs differ for $options $name"
      exit 1
    fi
    rm -f "$work/linux.vc" "$work/windows.vc"
  done
  rm -f "$work"/*
  count=$((count + 1))
done
echo "$count songs: identical packed, converted and compact songs, messages and frame listings"

echo "== vornal-wav, Windows against Linux"
# The example songs, raw, in their archive and packed, rendered with the
# defaults and with every option changed: the same WAV bytes and lines.
for song in "$src"/examples/*; do
  name=$(basename "$song")
  cp "$song" "$work/$name"
  "$build/host/vornal" "$work/$name" "$work/$name.pk" >/dev/null
  for input in "$name" "$name.pk"; do
    for options in "" "--chip ay --stereo mono --sample-rate 48000 --loops 1"; do
      # shellcheck disable=SC2086
      linux=$(cd "$work" && { "$build/host/vornal-wav" $options "$input" linux.wav; echo "status $?"; })
      # shellcheck disable=SC2086
      windows=$(win_run "$build/vornal-wav.exe" $options "$input" windows.wav)
      if [ "${linux//linux.wav/OUT}" != "${windows//windows.wav/OUT}" ]; then
        printf 'vornal-wav messages differ for %s %s:\nLinux:   %s\nWindows: %s\n' "$options" "$input" \
          "$linux" "$windows"
        exit 1
      fi
      cmp "$work/linux.wav" "$work/windows.wav" ||
        { echo "rendered audio differs for $options $input"; exit 1; }
    done
  done
  rm -f "$work"/*
done
echo "vornal-wav: identical WAV files and messages"

echo "== the release zip"
zip=$(ls "$build"/vornal-*-win64.zip)
mkdir "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$zip")
top=$(ls "$work/unzipped")
# What the README says it holds: every program with its manual page as
# text, the README with docs/ and players/ in their layout, and the
# decoder with its CMake package and pkg-config file.
for file in vornal.exe vornal-frames.exe vornal-ym.exe vornal-compact.exe README.md vornal.txt vornal-frames.txt \
    vornal-ym.txt vornal-compact.txt \
    docs/replay.md docs/vornal-ym.md players/README.md include/vornal/replay.h lib/libvornal-replay.a \
    lib/cmake/vornal/vornalConfig.cmake lib/pkgconfig/vornal-replay.pc; do
  [ -e "$work/unzipped/$top/$file" ] || { echo "the zip lacks $file"; exit 1; }
done
for exe in "$work/unzipped/$top"/*.exe; do
  page=$work/unzipped/$top/$(basename "$exe" .exe).txt
  [ -e "$page" ] || { echo "the zip lacks $(basename "$page") for $(basename "$exe")"; exit 1; }
done
# No DLL beyond the system's.
for exe in vornal.exe vornal-frames.exe vornal-ym.exe vornal-wav.exe vornal-compact.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$work/unzipped/$top/$exe" | sed -n 's/^\s*DLL Name: //p' |
    tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
  for dll in $dlls; do
    case $dll in
      kernel32.dll | advapi32.dll | msvcrt.dll | user32.dll | shell32.dll | ws2_32.dll) ;;
      *) echo "$exe needs $dll, which Windows does not have"; exit 1 ;;
    esac
  done
  echo "$exe imports: $dlls"
done
(cd "$work" && "${wine[@]}" "$work/unzipped/$top/vornal.exe" "$src/examples/tune-lha.ym" z.pk >/dev/null &&
  "$build/host/vornal" "$src/examples/tune.ym" l.pk >/dev/null && cmp z.pk l.pk)
grep -q '^SYNOPSIS' "$work/unzipped/$top/vornal.txt" &&
  grep -q 'vornal input output' "$work/unzipped/$top/vornal.txt" ||
  { echo "vornal.txt is no manual page"; exit 1; }
echo "$(basename "$zip"): complete"
