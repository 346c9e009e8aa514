#!/bin/sh
# run-example.sh: installs, builds and runs the main example program.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
sh "$root/scripts/install-deps.sh"
sh "$root/scripts/build.sh" "$root/build" -DVELUM_TESTS=OFF
"$root/build/examples/velum_modules"
