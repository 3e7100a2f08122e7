#!/usr/bin/env bash
# Builds vornal.exe, vornal-frames.exe, vornal-ym.exe, vornal-wav.exe and vornal-compact.exe for
# 64-bit Windows on a Debian machine, with the test programs, and packs
# vornal-VERSION-win64.zip.
#   sh scripts/build-windows.sh BUILD_DIR
# Installs the cross compiler and Wine when they are missing (as root, with
# apt-get); builds the LHA reader of Debian's libarchive sources and
# GoogleTest for Windows; makes a Wine prefix of the build's own, in which
# the tests run (scripts/test-windows.sh BUILD_DIR runs them).
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "Usage: sh scripts/build-windows.sh BUILD_DIR" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
build=$(cd "$1" && pwd)

# The cross compiler with POSIX threads (GoogleTest wants them), Wine,
# the build tools, GoogleTest's sources, dpkg-source for libarchive's
# sources, groff for the text manual pages.
packages="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 cmake ninja-build
  googletest dpkg-dev groff-base xz-utils ca-certificates"
missing=
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
    echo "build-windows: install these first (as root: apt-get install$missing)" >&2
    exit 1
  fi
  apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

toolchain=$src/cmake/toolchain-mingw64.cmake
la=$build/libarchive
if [ ! -f "$la/lib/libarchive.a" ]; then
  # Debian's libarchive sources, with Debian's patches, through apt-get with
  # a source list and package lists of this build's own: the system's apt
  # setup stays as it is. apt checks the files against the archive's signed
  # index, and dpkg-source checks them against the .dsc again.
  rm -rf "$la" && mkdir -p "$la/apt/lists/partial" "$la/apt/cache/archives/partial"
  # shellcheck disable=SC1091
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  {
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main"
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main"
  } >"$la/apt/sources.list"
  apt=(-o "Dir::Etc::SourceList=$la/apt/sources.list" -o Dir::Etc::SourceParts=-
    -o "Dir::State::Lists=$la/apt/lists" -o "Dir::Cache=$la/apt/cache" -o Debug::NoLocking=1
    -o APT::Sandbox::User=root)
  apt-get "${apt[@]}" update -qq
  (cd "$la" && apt-get "${apt[@]}" source -qq --download-only libarchive >/dev/null &&
    dpkg-source -x libarchive_*.dsc source >/dev/null 2>&1)
  # The LHA reader alone: no other format, no filter, no crypto, no
  # outside library. libarchive's configure step writes its config.h for
  # Windows; then only the objects the reader needs are compiled.
  cmake -S "$la/source" -B "$la/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DENABLE_WERROR=OFF -DENABLE_TEST=OFF -DENABLE_INSTALL=OFF \
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_CNG=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF \
    -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_ZLIB=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF \
    -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DPOSIX_REGEX_LIB=NONE \
    -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_ICONV=OFF >"$la/configure.log"
  objects=()
  for unit in archive_acl archive_check_magic archive_entry archive_entry_sparse \
      archive_entry_xattr archive_options archive_read archive_read_open_memory \
      archive_read_set_options archive_read_support_format_lha archive_string \
      archive_string_sprintf archive_util archive_virtual archive_windows; do
    objects+=("libarchive/CMakeFiles/archive_static.dir/$unit.c.obj")
  done
  ninja -C "$la/build" "${objects[@]}" >/dev/null
  mkdir -p "$la/lib" "$la/include"
  (cd "$la/build" && x86_64-w64-mingw32-ar rcs "$la/lib/libarchive.a" "${objects[@]}")
  cp "$la/source/libarchive/archive.h" "$la/source/libarchive/archive_entry.h" "$la/include/"
fi

# The Wine prefix: its first start takes a while, so once.
export WINEPREFIX=$build/wine WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
# One Wine server while the build lists the tests, stopped at the end: a
# program starting just as an idle server shuts down loses its connection.
trap 'wineserver -k 2>/dev/null || true' EXIT
wineserver -p
# Its services start now, away from the output pipes of the runs to come,
# which they would otherwise hold open for as long as they live.
wine wineboot.exe </dev/null >/dev/null 2>&1

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DVORNAL_GTEST_SOURCE=/usr/src/googletest -DVORNAL_LHA=ON \
  -DLibArchive_INCLUDE_DIR="$la/include" -DLibArchive_LIBRARY="$la/lib/libarchive.a" \
  -DVORNAL_LIBARCHIVE_STATIC="$la/lib/libarchive.a" >/dev/null
cmake --build "$build" -j 2
(cd "$build" && rm -f ./*.zip && cpack -G ZIP >/dev/null)
ls "$build"/vornal-*-win64.zip
