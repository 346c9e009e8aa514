#!/bin/sh
# run-example.sh: installs, builds and runs the main job: velum_modules
# brings the engine up and prints its module table, then velum_first_image
# ray traces the first scene into first-image.png in the folder it is run
# from (VELUM_IMAGE names another file). It builds in the folder the test
# suite uses (build) with the options that folder already has, and only
# the engine and the examples, so either of
# run-example.sh and test.sh may run first, second or again without undoing
# the other's build.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
sh "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --parallel "${VELUM_JOBS:-$(nproc)}" --target velum_modules velum_first_image
"$root/build/examples/velum_modules"
"$root/build/examples/velum_first_image" "${VELUM_IMAGE:-first-image.png}"
