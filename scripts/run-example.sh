#!/bin/sh
# run-example.sh: installs, builds and runs the main job: velum_modules
# brings the engine up and prints its module table, then velum_render
# renders the first scene's session file (data/scenes/first-image.kga,
# written into the build by velum_make_scenes) into first-image.png in the
# folder it is run from (VELUM_IMAGE names another file) and prints its
# path, then renders it again in real time into realtime-image.png
# (VELUM_REALTIME_IMAGE) and once more with its materials drawn by GPU
# programs into realtime-programs-image.png (VELUM_PROGRAMS_IMAGE),
# printing each path. It builds in the folder the
# test suite uses (build) with the options that folder already has, and
# only the engine, the examples and the scenes, so either of run-example.sh
# and test.sh may run first, second or again without undoing the other's
# build.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
sh "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --parallel "${VELUM_JOBS:-$(nproc)}" --target velum_modules velum_render
"$root/build/examples/velum_modules"
# A relative session path that is not in the current folder is found in the
# engine's folder (build), beside its data folder.
image=${VELUM_IMAGE:-first-image.png}
"$root/build/examples/velum_render" data/scenes/first-image.kga -o "$image"
echo "$(cd "$(dirname "$image")" && pwd)/$(basename "$image")"
# The same scene in real time: the OpenGL renderer, off-screen.
realtime=${VELUM_REALTIME_IMAGE:-realtime-image.png}
"$root/build/examples/velum_render" -r realtime data/scenes/first-image.kga -o "$realtime"
echo "$(cd "$(dirname "$realtime")" && pwd)/$(basename "$realtime")"
# Again with programmable shading: each material drawn by a compiled GLSL program.
programs=${VELUM_PROGRAMS_IMAGE:-realtime-programs-image.png}
"$root/build/examples/velum_render" -r realtime-programs data/scenes/first-image.kga -o "$programs"
echo "$(cd "$(dirname "$programs")" && pwd)/$(basename "$programs")"
