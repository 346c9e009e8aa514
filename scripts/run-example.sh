#!/bin/sh
# run-example.sh: installs, builds and runs the main example program. It
# builds in the folder the test suite uses (build) with the options that
# folder already has, and only the engine and the example, so either of
# run-example.sh and test.sh may run first, second or again without undoing
# the other's build.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
sh "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --parallel "${VELUM_JOBS:-$(nproc)}" --target velum_modules
"$root/build/examples/velum_modules"
