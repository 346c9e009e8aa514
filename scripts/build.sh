#!/bin/sh
# build.sh DIR [cmake options...]: configures and builds the tree with Ninja
# on all cores (VELUM_JOBS=n: n jobs, for a shared machine).
set -eu
dir=$1; shift
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" --parallel "${VELUM_JOBS:-$(nproc)}"
