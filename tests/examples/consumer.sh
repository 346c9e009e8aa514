#!/bin/sh
# consumer.sh CMAKE CXX PYTHON BUILD SOURCE OUT: the engine as a user meets
# it. The build is installed into a prefix that is then moved (the install
# finds its data from where it is); the user's program (examples/consumer)
# is built against it by find_package and again by pkg-config; both write
# the same PNG, which PIL reads; the installed velum_render renders the
# session the program saved; the program's standard error holds nothing
# below a warning, unless VELUM_VERBOSE asks for everything; the README
# shows the program as it stands.
set -eu
cmake=$1 cxx=$2 python=$3 build=$4 source=$5 out=$6
rm -rf "$out" && mkdir -p "$out"
"$cmake" --install "$build" --prefix "$out/installed" >"$out/install.log"
mv "$out/installed" "$out/prefix"
prefix=$out/prefix
unset VELUM_DATA KI_DIR KI_VESNA_DIR VELUM_VERBOSE || true
"$cmake" -S "$source/examples/consumer" -B "$out/package" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$out/configure.log"
"$cmake" --build "$out/package" >"$out/build.log"
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name velum.pc)")
export PKG_CONFIG_PATH
# shellcheck disable=SC2046 # the flags are words
"$cxx" -std=c++20 -o "$out/by-pkg-config" "$source/examples/consumer/main.cpp" $(pkg-config --cflags --libs velum)
cd "$out"
./package/velum_consumer scene.kga scene.png >said.txt 2>stderr.txt
printf 'wrote scene.kga and scene.png\n' | cmp - said.txt
./by-pkg-config again.kga again.png >/dev/null 2>&1
cmp scene.png again.png
"$prefix/bin/velum_render" -q -o rendered.png scene.kga
# The studio's launcher starts from the install: its libraries beside it.
"$prefix/lib/pelorin/Fastglow.app/Contents/Linux/Fastglow" --help >launcher.txt
grep -q . launcher.txt
VELUM_VERBOSE=1 ./package/velum_consumer verbose.kga verbose.png >/dev/null 2>verbose.txt
"$python" - "$source" <<'PY'
import sys
from PIL import Image

# The README shows the program as it stands.
source = sys.argv[1]
program = open(source + "/examples/consumer/main.cpp").read().splitlines()
shown = "\n".join("    " + line if line else "" for line in program)
assert shown in open(source + "/README.md").read(), "README.md does not show examples/consumer/main.cpp as it stands"

def pixels(name):
    image = Image.open(name)
    image.load()
    assert image.size == (160, 120), (name, image.size)
    return image.convert("RGB")

scene = pixels("scene.png")
# The red box in the middle, the spot's pool of light on the ground below
# it, the unlit background in the corners.
r, g, b = scene.getpixel((80, 45))
assert r > 60 and r > 3 * g and r > 3 * b, ("box", (r, g, b))
r, g, b = scene.getpixel((80, 95))
assert min(r, g, b) > 150 and abs(r - g) < 8, ("lit ground", (r, g, b))
assert scene.getpixel((10, 95)) == (0, 0, 0), ("ground outside the spot's cone", scene.getpixel((10, 95)))
assert scene.getpixel((2, 2)) == (0, 0, 0), ("background", scene.getpixel((2, 2)))
rendered = pixels("rendered.png")
assert rendered.getextrema() != ((0, 0), (0, 0), (0, 0)), "velum_render drew nothing"
# Reports below a warning: the engine's debug and information diagnostics
# and the session manager's notices.
below = ("DEBUG", "INFO", "Loaded messages", "Shader table")
quiet, verbose = open("stderr.txt").read(), open("verbose.txt").read()
assert not any(word in quiet for word in below), quiet
assert all(word in verbose for word in below), verbose
PY
