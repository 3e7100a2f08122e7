#!/bin/sh
# Every relative link of the installed Markdown pages leads to an installed
# file: the README's links into docs/ and players/, theirs back and to the
# pictures and sources.
#   sh tests/install/check-doc-links.sh DOCDIR   (e.g. STAGE/usr/share/doc/vornal)
set -eu
if [ $# -ne 1 ] || [ ! -f "$1/README.md" ]; then
  echo "usage: check-doc-links.sh DOCDIR (the installed doc folder, with README.md)" >&2
  exit 2
fi
docdir=$1
pages=0 links=0 broken=0
for page in $(cd "$docdir" && find . -name '*.md' | sort); do
  pages=$((pages + 1))
  dir=$(dirname "$docdir/$page")
  # Inline links [text](target), without web addresses and in-page anchors.
  for target in $(grep -o '](\([^)]*\))' "$docdir/$page" | sed 's/^](//; s/)$//; s/#.*//' |
      grep -v -e '^[a-z]*:' -e '^$' | sort -u); do
    links=$((links + 1))
    if [ ! -e "$dir/$target" ]; then
      echo "check-doc-links: ${page#./} links to $target, which is not installed" >&2
      broken=$((broken + 1))
    fi
  done
done
echo "check-doc-links: $pages pages, $links links, $broken broken"
[ "$pages" -gt 0 ] && [ "$links" -gt 0 ] && [ "$broken" -eq 0 ]
