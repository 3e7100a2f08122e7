#!/usr/bin/env bash
# A player's build.sh builds the song it is given, whatever the folder it is
# run from holds. Run from a folder of decoys, it makes the same bytes as
# from an empty folder, for a packed song and for a YM song it converts
# first. Two folders of decoys: one holds another packed song as song.pk and
# its YM song as song.ym, the other a file no assembler takes under the name
# of every player source and include file. A build of the decoy song must
# differ from the song's, or the comparison could not tell.
#   tests/machines/build-folder.sh BUILD_SH EXT BUILD_DIR
# BUILD_SH: the player's build.sh; EXT: the extension of what it makes;
# BUILD_DIR holds vornal, vornal-ym, vornal-frames and ymgen.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: build-folder.sh BUILD_SH EXT BUILD_DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build_sh=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
ext=$2
build=$(cd "$3" && pwd)
export VORNAL_BIN_DIR=$build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/clean" "$work/songs" "$work/sources"

"$build/vornal" "$root/examples/tune.ym" "$work/tune.pk" >/dev/null
"$build/ymgen" notes 1000000 50 "$work/songs/song.ym"
"$build/vornal" "$work/songs/song.ym" "$work/songs/song.pk" >/dev/null
for source in "$root"/players/*/*.s "$root"/players/*/*.inc; do
  echo 'decoy: not a source of this build !' >"$work/sources/$(basename "$source")"
done

# build_in FOLDER SONG NAME: build.sh run from FOLDER makes FOLDER/NAME.EXT,
# its messages in FOLDER/NAME.log.
build_in() {
  (cd "$1" && bash "$build_sh" "$2" "$3.$ext" >"$3.log" 2>&1) && return
  echo "build-folder: FAILED, build.sh $2 $3.$ext failed when run from the $(basename "$1") folder:" >&2
  tail -n 5 "$1/$3.log" >&2
  return 1
}

status=0
build_in "$work/clean" "$work/songs/song.pk" decoy
for case in "packed song:$work/tune.pk" "YM song:$root/examples/tune.ym"; do
  what=${case%%:*} song=${case#*:} name=${case%% *}
  build_in "$work/clean" "$song" "$name"
  if cmp -s "$work/clean/$name.$ext" "$work/clean/decoy.$ext"; then
    echo "build-folder: FAILED, the $what and the decoy song build the same bytes" >&2
    status=1
    continue
  fi
  for decoys in songs sources; do
    if ! build_in "$work/$decoys" "$song" "$name"; then
      status=1
    elif ! cmp -s "$work/$decoys/$name.$ext" "$work/clean/$name.$ext"; then
      echo "build-folder: FAILED, the $what built from the $decoys folder of decoys differs from its build in an empty folder" >&2
      status=1
    else
      echo "build-folder: $what, built from the $decoys folder of decoys: the same bytes as from an empty folder"
    fi
  done
done
exit $status
