#!/bin/sh
# readme-picture.sh [BUILD] [OUT]: the README's picture re-made: the main
# job's first image (velum_render on the build's first-image scene) at
# 200 x 150, from the build folder BUILD (default build) into OUT (default
# data/readme/first-image.png). CI holds the committed picture to it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build} out=${2:-$root/data/readme/first-image.png}
mkdir -p "$(dirname "$out")"
"$build/examples/velum_render" -q -s 200x150 -o "$out" "$build/data/scenes/first-image.kga"
