#!/bin/sh
# slate_patterns.sh VELUM_RENDER PNGCHECK SCENES OUT [SIZE]: the Slate scene
# rendered by velum_render with one thread and with eight; pngcheck
# accepts both pictures, and they are the same picture. The renderer is
# named: the thread count holds for a named renderer, while the view's own
# method renders on a thread a processor.
set -e
render=$1 pngcheck=$2 scenes=$3 out=$4
size=${5:+-s $5}  # the sanitizer builds' smaller pictures
mkdir -p "$out"
"$render" -q -r raytrace -j 1 $size -o "$out/slate-1.png" "$scenes/slate-patterns.kga"
"$render" -q -r raytrace -j 8 $size -o "$out/slate-8.png" "$scenes/slate-patterns.kga"
"$pngcheck" -q "$out/slate-1.png" "$out/slate-8.png"
cmp "$out/slate-1.png" "$out/slate-8.png"
