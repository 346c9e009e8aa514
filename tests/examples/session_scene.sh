#!/bin/sh
# session_scene.sh PROGRAM VELUM_RENDER PNGCHECK OUT: the first user program
# writes its picture and its session file and says where (OUT is absolute);
# pngcheck accepts the picture, and velum_render, rendering the session file
# in a process of its own, writes the same bytes; the program's standard
# error holds nothing below a warning.
set -e
program=$1 render=$2 pngcheck=$3 out=$4
rm -rf "$out" && mkdir -p "$out"
"$program" -o "$out/scene.kga" -i "$out/scene.png" >"$out/said.txt" 2>"$out/stderr.txt"
# Nothing below a warning: no debug or information diagnostic, no notice.
if grep -E 'DEBUG|INFO|Loaded messages|Shader table' "$out/stderr.txt"; then exit 1; fi
printf 'wrote %s\nwrote %s\n' "$out/scene.png" "$out/scene.kga" | cmp - "$out/said.txt"
"$pngcheck" -q "$out/scene.png"
"$render" -q -o "$out/again.png" "$out/scene.kga"
cmp "$out/scene.png" "$out/again.png"
