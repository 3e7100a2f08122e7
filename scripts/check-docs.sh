#!/bin/sh
# The documentation's shell examples, run as a new user would run them:
# each page in a fresh copy of the tree in the state the Quick start leaves
# (BUILD_DIR as ./build, tune.pk packed), with what the page itself says to
# do first (PATH, an install under ~/.local); what each example prints is
# compared with what the page shows. A block that is not run says why in a
# comment right above it. Fails on an example that prints something else or
# fails, and on one neither run nor marked. scripts/check_docs.py says how
# blocks are found and marked.
#   sh scripts/check-docs.sh BUILD_DIR [PAGE...]
# BUILD_DIR: the Quick start's build of this tree (-DVORNAL_LHA=ON).
set -eu
if [ $# -lt 1 ]; then
  echo "usage: sh scripts/check-docs.sh BUILD_DIR [PAGE...]" >&2
  exit 2
fi
exec python3 "$(dirname "$0")/check_docs.py" "$@"
