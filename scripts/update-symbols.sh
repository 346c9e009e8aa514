#!/bin/sh
# update-symbols.sh [DIR]: rewrites tests/checks/exported_symbols.txt from the libVelum of build folder DIR (default build), for a commit that changes the exported interface on purpose.
set -eu; root=$(cd "$(dirname "$0")/.." && pwd); dir=${1:-$root/build}; cmake --build "$dir" --target Velum >/dev/null && cmake -DNM=nm -DLIBRARY="$dir/libVelum.so" -DLIST="$root/tests/checks/exported_symbols.txt" -DUPDATE=1 -P "$root/tests/checks/exported_symbols.cmake"
