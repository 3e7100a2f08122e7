#!/bin/sh
# Installs what building vornal (with LHA support) and running every test
# needs, with the system's package manager: as root directly, otherwise
# through sudo. Does nothing when all of it is there.
#   sh scripts/install-deps.sh           the tool and its test suite
#   sh scripts/install-deps.sh players   the assemblers and compilers of the
#       replay routines and machine players (binutils-m68k-linux-gnu,
#       sdcc, python3), the simulators and emulators that prove them and
#       play them, and mtools for an ST floppy image (Debian and Ubuntu)
#   sh scripts/install-deps.sh bench     what the benchmarks need: Google
#       Benchmark, hyperfine, GNU time (Debian and Ubuntu)
set -eu

players="binutils-m68k-linux-gnu gcc-m68k-linux-gnu libc6-dev-m68k-cross qemu-user sdcc sdcc-ucsim
  cc65 python3 hatari openmsx cbios fuse-emulator-sdl fuse-emulator-utils opense-basic sox mtools"
bench="cmake g++ make libarchive-dev libbenchmark-dev hyperfine time python3"
packages="cmake g++ make libgtest-dev libarchive-dev strace util-linux"
case "${1:-}" in
  players | bench)
    eval "packages=\$$1"
    if ! command -v apt-get >/dev/null 2>&1; then
      echo "install-deps: install these (Debian's names): $packages" >&2
      exit 1
    fi
    ;;
  "") ;;
  *)
    echo "usage: sh scripts/install-deps.sh [players | bench]" >&2
    exit 2
    ;;
esac

as_root() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "install-deps: run as root, or install sudo, to install: $*" >&2
    exit 1
  fi
}

if command -v apt-get >/dev/null 2>&1; then
  # Debian, Ubuntu.
  missing=
  for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing="$missing $p"
  done
  [ -z "$missing" ] && exit 0
  as_root apt-get update -qq
  # shellcheck disable=SC2086
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
elif command -v dnf >/dev/null 2>&1; then
  as_root dnf install -y cmake gcc-c++ make gtest-devel libarchive-devel strace util-linux
elif command -v pacman >/dev/null 2>&1; then
  as_root pacman -S --needed --noconfirm cmake gcc make gtest libarchive strace util-linux
elif command -v brew >/dev/null 2>&1; then
  brew install cmake googletest libarchive
elif [ "$(uname -o 2>/dev/null)" = Cygwin ]; then
  echo "install-deps: install these with Cygwin's setup program:" \
    "cmake gcc-g++ make libarchive-devel googletest" >&2
  for c in cmake g++; do command -v "$c" >/dev/null 2>&1 || exit 1; done
else
  echo "install-deps: unknown system; install CMake, a C++20 compiler, GoogleTest and libarchive" >&2
  exit 1
fi
