#!/usr/bin/env bash
# Decodes the packed example song, and its compact form in pages of 256
# bytes, on other machines and compares with the host: a 68000 build under
# qemu-m68k and an ATmega328P build in simavr. Prints the decoders' code and
# data sizes and the AVR's cycles per frame.
# Usage: tests/targets/run-targets.sh BUILD_DIR   (BUILD_DIR holds vornal)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/vornal" "$src/examples/tune.ym" "$work/tune.pk" >/dev/null
"$build/vornal-compact" --page 256 "$src/examples/tune.ym" "$work/tune.vc" >/dev/null
size=$(wc -c <"$work/tune.pk")
compact_size=$(wc -c <"$work/tune.vc")
{
  echo '#ifdef __AVR__'
  echo '#include <avr/pgmspace.h>'
  echo '#define SONG_FLASH PROGMEM'
  echo '#else'
  echo '#define SONG_FLASH'
  echo '#endif'
  echo "#define SONG_SIZE ((size_t)$size)"
  echo 'static const uint8_t SONG_DATA[] SONG_FLASH = {'
  od -A n -v -t u1 "$work/tune.pk" | sed 's/\([0-9][0-9]*\)/\1,/g'
  echo '};'
  echo "#define COMPACT_SIZE ((size_t)$compact_size)"
  echo 'static const uint8_t COMPACT_DATA[] SONG_FLASH = {'
  od -A n -v -t u1 "$work/tune.vc" | sed 's/\([0-9][0-9]*\)/\1,/g'
  echo '};'
} >"$work/song_data.h"

strict=(-std=c99 -pedantic -Wall -Wextra -Werror)
check="$src/tests/targets/replay_check.c"

# The decoder builds cleanly as strict C99 with clang too (gcc builds it
# below).
clang "${strict[@]}" -I"$src/include" -c "$src/src/replay/replay.c" -o "$work/replay-clang.o"
clang "${strict[@]}" -I"$src/include" -c "$src/src/replay/compact.c" -o "$work/compact-clang.o"

# The host, with every frame listed, and the 68000 the same way.
cc "${strict[@]}" -O2 -DLIST_FRAMES -I"$src/include" -I"$work" "$check" "$src/src/replay/replay.c" \
  "$src/src/replay/compact.c" -o "$work/host"
"$work/host" >"$work/host.txt" 2>"$work/host.err"

for unit in replay compact; do
  m68k-linux-gnu-gcc "${strict[@]}" -Os -mcpu=68000 -fstack-usage -I"$src/include" \
    -c "$src/src/replay/$unit.c" -o "$work/$unit-m68k.o"
done
m68k-linux-gnu-gcc "${strict[@]}" -O2 -DLIST_FRAMES -static -I"$src/include" -I"$work" "$check" \
  "$work/replay-m68k.o" "$work/compact-m68k.o" -o "$work/m68k"
qemu-m68k "$work/m68k" >"$work/m68k.txt" 2>"$work/m68k.err"
if ! cmp -s "$work/host.txt" "$work/m68k.txt"; then
  echo "68000: the frames differ from the host's"
  diff "$work/host.txt" "$work/m68k.txt" | head -n 20
  exit 1
fi
echo "68000: $(grep -c '^[0-9]' "$work/m68k.txt") packed and $(grep -c '^c ' "$work/m68k.txt") compact frames as on the host; $(grep -E '^(replay|stream|compact) ' "$work/m68k.txt" | tr '\n' ';')"
echo "68000: $(cat "$work/m68k.err"); host: $(cat "$work/host.err")"

# The AVR: the whole-song decoder reads the song from flash.
avr=(avr-gcc -mmcu=atmega328p -Os -DF_CPU=16000000UL "${strict[@]}" -I"$src/include" -I"$work")
for unit in replay compact; do
  "${avr[@]}" -include avr/pgmspace.h '-DVORNAL_REPLAY_BYTE(p)=pgm_read_byte(p)' -fstack-usage \
    -c "$src/src/replay/$unit.c" -o "$work/$unit-avr.o"
done
"${avr[@]}" -c "$check" -o "$work/check-avr.o"
"${avr[@]}" "$work/check-avr.o" "$work/replay-avr.o" "$work/compact-avr.o" -o "$work/avr.elf"
timeout 300 simavr -m atmega328p -f 16000000 "$work/avr.elf" >"$work/avr.raw" 2>&1 || true
# simavr echoes the UART line by line, with a prefix and colour codes.
sed -e 's/\x1b\[[0-9;]*m//g' -e 's/^.*\.\.\.\(replay\|stream\|compact\|cycles\|sizeof\|open\|next\)/\1/' \
  "$work/avr.raw" | sed 's/\.$//' | grep -E '^(replay|stream|compact|cycles|sizeof|open|next)' >"$work/avr.txt" || true
for line in replay stream compact; do
  want=$(grep "^$line " "$work/host.txt")
  got=$(grep "^$line " "$work/avr.txt" || true)
  if [ "$want" != "$got" ]; then
    echo "AVR: expected '$want', got '$got'; simavr printed:"
    head -n 20 "$work/avr.raw"
    exit 1
  fi
done
echo "AVR: $(grep -E '^(replay|stream|compact) ' "$work/avr.txt" | tr '\n' ';') as on the host"
grep -E '^(cycles|sizeof)' "$work/avr.txt" | sed 's/^/AVR: /'
echo "AVR decoder (avr-size, -Os):"
avr-size "$work/replay-avr.o" "$work/compact-avr.o"
echo "AVR code per function (avr-nm, bytes):"
avr-nm --size-sort -S -t d "$work/compact-avr.o" | awk '{print $4, $2 + 0}'
echo "AVR stack per function (bytes):"
sed 's/^.*://' "$work/replay-avr.su" "$work/compact-avr.su"
echo "68000 decoder (m68k-linux-gnu-size, -Os -mcpu=68000):"
m68k-linux-gnu-size "$work/replay-m68k.o" "$work/compact-m68k.o"
echo "68000 stack per function (bytes):"
sed 's/^.*://' "$work/replay-m68k.su" "$work/compact-m68k.su"
