#!/usr/bin/env bash
# Cross-builds the whole project for another machine and runs the test suite
# under qemu-user. libarchive's static archive for that machine is taken
# from Debian's package without installing it, so that no library of the
# host's architecture has to change version to match.
# Usage: .ci/cross.sh TRIPLET-PREFIX DEBIAN-ARCH [CMAKE-OPTION...]
#   (e.g. s390x s390x, i686 i386 -DVORNAL_PORTABLE_IO=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
arch=$1
debarch=$2
build=build-$arch
mkdir -p "$build/libarchive"
(
  cd "$build/libarchive"
  rm -rf ./*.deb root
  apt-get download -qq "libarchive-dev:$debarch"
  dpkg-deb -x libarchive-dev_*.deb root
)
lib=$(find "$PWD/$build/libarchive/root" -name libarchive.a | head -n 1)
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$arch.cmake" \
  -DVORNAL_GTEST_SOURCE=/usr/src/googletest -DVORNAL_LHA=ON \
  -DLibArchive_INCLUDE_DIR=/usr/include -DLibArchive_LIBRARY="$lib" \
  -DVORNAL_LIBARCHIVE_STATIC="$lib" "${@:3}" >/dev/null
cmake --build "$build" -j 2
ctest --test-dir "$build" --output-on-failure -j 2
