#!/bin/sh
# map_shadow_threads.sh VELUM_RENDER SCENES OUT: the scenes whose lights
# take their shadows from maps, ray traced by velum_render on one thread,
# four and eight: each gives one picture, byte for byte, however its
# pixels fall to the threads.
set -e
render=$1 scenes=$2 out=$3
mkdir -p "$out"
for scene in cobalt-quartz three-lights-spot; do
  for j in 1 4 8; do
    "$render" -q -r raytrace -j $j -s 96x72 -o "$out/$scene-$j.png" "$scenes/$scene.kga"
  done
  cmp "$out/$scene-1.png" "$out/$scene-4.png"
  cmp "$out/$scene-1.png" "$out/$scene-8.png"
done
