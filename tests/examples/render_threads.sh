#!/bin/sh
# render_threads.sh VELUM_RENDER PNGCHECK SCENES OUT: the multi-threaded
# renders a user starts most, small: the ray tracer on four threads over a
# scene whose lights cast map shadows, and the final gather on four threads
# (whose workers share the scene's shaders). Labelled `threads`, so the
# thread checker's build runs them too; here pngcheck accepts the pictures.
set -e
render=$1 pngcheck=$2 scenes=$3 out=$4
mkdir -p "$out"
"$render" -q -r raytrace -j 4 -s 64x48 -o "$out/raytrace-4.png" "$scenes/three-lights-spot.kga"
"$render" -q -r final-gather -j 4 -s 64x48 -o "$out/final-gather-4.png" "$scenes/first-image.kga"
"$pngcheck" -q "$out/raytrace-4.png" "$out/final-gather-4.png"
