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
  # libc6 and libc-bin for the character set converters and the C.UTF-8
  # locale, which the cross sysroot lacks (the emulator would otherwise load
  # the host's, in the host's byte order): the LHA reader converts member
  # names with them.
  apt-get download -qq "libarchive-dev:$debarch" "libc6:$debarch" "libc-bin:$debarch"
  for deb in ./*.deb; do dpkg-deb -x "$deb" root; done
)
lib=$(find "$PWD/$build/libarchive/root" -name libarchive.a | head -n 1)
GCONV_PATH=$(dirname "$(find "$PWD/$build/libarchive/root" -name gconv-modules | head -n 1)")
LOCPATH=$PWD/$build/libarchive/root/usr/lib/locale
export GCONV_PATH LOCPATH
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$arch.cmake" \
  -DVORNAL_GTEST_SOURCE=/usr/src/googletest -DVORNAL_LHA=ON \
  -DLibArchive_INCLUDE_DIR=/usr/include -DLibArchive_LIBRARY="$lib" \
  -DVORNAL_LIBARCHIVE_STATIC="$lib" "${@:3}" >/dev/null
cmake --build "$build" -j 2
# The whole output goes to a log; it is shown when a test fails.
if ! ctest --test-dir "$build" -V -j 2 >"$build/ctest.log" 2>&1; then
  cat "$build/ctest.log"
  exit 1
fi
grep -E 'tests passed' "$build/ctest.log"
# What could not run under the emulator, and why.
grep -A1 ': Skipped$' "$build/ctest.log" | grep -vE 'Skipped$|^--$' | sed -E 's/^[0-9]+: /skipped: /' |
  sort | uniq -c || true
