#!/bin/sh
# test.sh [DIR [cmake options...]]: installs, builds and runs the whole test
# suite through CTest.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
[ $# -gt 0 ] && shift
sh "$root/scripts/install-deps.sh"
sh "$root/scripts/build.sh" "$dir" "$@"
ctest --test-dir "$dir" --output-on-failure --parallel "${VELUM_JOBS:-$(nproc)}"
