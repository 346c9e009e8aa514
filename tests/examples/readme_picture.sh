#!/bin/sh
# readme_picture.sh PYTHON SOURCE BUILD OUT: the README's picture is what
# scripts/readme-picture.sh makes of this build, pixel for pixel (PIL
# reads both).
set -eu
python=$1 source=$2 build=$3 out=$4
sh "$source/scripts/readme-picture.sh" "$build" "$out"
"$python" - "$source/data/readme/first-image.png" "$out" <<'PY'
import sys
from PIL import Image

kept, made = (Image.open(path) for path in sys.argv[1:])
if (kept.size, kept.mode, kept.tobytes()) != (made.size, made.mode, made.tobytes()):
    sys.exit("data/readme/first-image.png is not what scripts/readme-picture.sh makes now: run it")
PY
