#!/bin/bash
# Builds the MSX cartridge: a 16 KiB ROM image that plays a packed song.
#   sh players/msx/build.sh PACKED OUT.rom
# Needs sdcc (sdcc, sdasz80, makebin). The song must fit in the cartridge
# beside the player (the build says so when it does not).
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: build.sh PACKED OUT.rom" >&2
  exit 2
fi
packed=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

bash "$root/players/z80/link.sh" "$here/cart.s" "$root/players/z80/chip_msx.s" 0x4020 0xC000 \
  "$packed" "$tmp/cart.ihx"

# Everything must lie in 0x4000-0x7FFF.
end=$(makebin -s 65536 -p "$tmp/cart.ihx" - | wc -c)
if [ "$end" -gt 32768 ]; then
  echo "build.sh: song too large: the cartridge would need $((end - 16384)) bytes of 16384" >&2
  exit 1
fi
makebin -s 32768 -o 16384 "$tmp/cart.ihx" "$out"
echo "$out: $((end - 16384)) of 16384 bytes used" >&2
