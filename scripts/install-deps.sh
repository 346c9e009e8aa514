#!/bin/sh
# Installs every Debian 12 package the build and the tests need. Idempotent
# and quiet; run as root (or with sudo available).
set -eu

# lld links every build. clang with its runtime libraries
# (libclang-rt-14-dev gives -fsanitize=fuzzer and clang's sanitizers)
# builds the fuzz targets in CI. MPFR is the correctly
# rounded oracle of the bytecode machine's mathematical functions; Lua 5.4 is
# the interpreter the bytecode benchmark measures against; glslangValidator
# checks the GLSL texts the engine embeds (none is linked into the engine).
# GLM and GLU are the independent projection oracles of the view tests, and
# Eigen is the matrix peer of the view benchmark, OpenMesh the mesh-copy
# peer of the geometry benchmark. djpeg decodes the JPEG coder's streams as
# an outside reader. Shapely judges the rings that polygons with holes are
# bridged into; Boost.Geometry clips the same polygons against the view in
# the view tests. libpng writes the PNG driver's files; pngcheck and PIL read
# them back as outside readers. Mesa's EGL and OpenGL (llvmpipe where there
# is no GPU) give the display driver's EGL presenter a headless context.
# Embree 3 answers the ray tracer's rays on the same triangles in its tests
# and benchmark (never linked into the engine). POV-Ray 3.7 renders the
# same triangles for the full ray tracer's coverage test and frame
# benchmark (a program run beside them, never linked). oiiotool reads the
# RGBE files back as an outside reader, and idiff (the same package) judges
# the environment maps' saved files against the tests' references. NumPy,
# SciPy, scikit-image, colormath and LittleCMS's transicc computed the
# imaging tests' checked-in reference tables (the scripts beside them make them again).
# SymPy differentiated the test surfaces' closed forms for the surfaces
# tests' table (tests/geometry/surfaces/data/; its script makes it again).
# meshoptimizer's stripifier is the peer of the triangle-strip benchmark
# (strip counts on the same meshes; never linked into the engine). CGAL's
# constrained Delaunay triangulation is the edge-set oracle of the
# triangulation tests and the peer of its benchmark (header-only, test and
# benchmark programs alone; never linked into the engine).
# libnoise's gradient coherent noise and Perlin module are the peers of
# the noise benchmark (benchmark programs alone; never linked).
# OpenEXR's exrenvmap turns a latitude-longitude image into a cube strip,
# the outside oracle of the environment maps' strip layout (a program the
# test runs, never linked). OpenImageIO's library (libopenimageio-dev) is
# the peer of the texture benchmarks: its box halvings against the mip
# pyramid, its texture system against the samplers (never linked into the engine).
# OpenEXR 3 with Imath (libopenexr-dev) is the OpenEXR driver's format
# library, linked into the engine; its tools (openexr) and OpenImageIO's
# read our files back in the tests.
# libtiff (test only) writes the TIFF reader's inputs and reads the TIFF
# writer's files back; tiffinfo, tiffdump and tiffcp (libtiff-tools) judge
# and recompress them as outside tools. The engine's own TIFF codec never
# links it.
# Ghostscript (test only) reads the PostScript driver's EPS and page files
# back: rendered pixels, bounding boxes, errors on A4 and Letter pages.
# GEOS (libgeos-dev) unions line work as the peer of the hidden-line
# vector store's benchmark (linked into that program alone).
# admesh (test only) reads the faceter's merged meshes as STL files and
# judges them closed: a program the watertightness test runs.
# Coin (libcoin-dev, test only) reads the VRML writer's files back as a
# viewer does: its read errors, triangle counts, bounds and camera.
# liblcms2-dev: the white-balance tests check their correlated colour
# temperatures against cmsTempFromWhitePoint (tests only, never linked
# into the engine). netpbm: pnmtopng makes the PNG files the image
# background tests show (an encoder nobody here wrote).
# PyEphem (python3-ephem) computed the sun position test's checked-in
# table (its script makes it again); libnova is the peer of the sun
# position benchmark (that program alone, never linked into the engine).
# exiftool (libimage-exiftool-perl, test only) reads the panorama movies
# back: their tracks, sizes, sample tables and node entries. pfstmo's
# durand02 tone mapper (with pfstools' pfsin) is the peer of the tone
# benchmark (a program it runs, never linked).
# openssl's command enciphers the options-file lines the studio tests read
# back, as an outside cipher.
PACKAGES="build-essential g++ cmake ninja-build ccache pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libssl-dev libexpat1-dev libjpeg-dev libxml2-utils locales
  clang libclang-rt-14-dev lld
  libmpfr-dev liblua5.4-dev glslang-tools xxd
  libglm-dev libglu1-mesa-dev libeigen3-dev libopenmesh-dev libjpeg-turbo-progs
  python3-shapely libboost-dev libpng-dev pngcheck python3-pil libembree-dev povray
  libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0
  python3-numpy python3-scipy python3-skimage python3-colormath liblcms2-utils liblcms2-dev netpbm python3-sympy
  openimageio-tools libopenimageio-dev libmeshoptimizer-dev libcgal-dev openexr libopenexr-dev libtiff-dev libtiff-tools libnoise-dev
  libgsl-dev ghostscript libgeos-dev
  admesh libcoin-dev
  python3-ephem libnova-dev libimage-exiftool-perl pfstmo pfstools openssl"
# Qt 6 Core, Xml and Gui (qt6-base-dev) hold the studio libraries (studio/):
# the scene description's documents are DOM trees, its thumbnails images.
PACKAGES="$PACKAGES qt6-base-dev"
# ACE 7 (libace-dev) carries the network render agent library
# (studio/relaynode/): its sockets, tasks, message queues and log records.
PACKAGES="$PACKAGES libace-dev"
# The heavy peers, opt-in (VELUM_PEERS set, to 1 or to the names of the
# tests' own peers; CI leaves it unset, and builds with VELUM_PEERS=ON
# require them): OpenCASCADE's foundation and modeling-data libraries are
# the patches' peer, its modeling algorithms the hidden-line renderer's
# (HLRBRep_PolyAlgo); OpenCV (libopencv-dev) faces the image passes (tone
# mapping, post-process filters, depth of field, the painterly passes);
# ffmpeg muxes the movie benchmark's frames, and its ffprobe reads the
# movie tests' files back (VELUM_PEERS=ffprobe). Never linked into the engine.
if [ -n "${VELUM_PEERS:-}" ]; then
  PACKAGES="$PACKAGES libocct-foundation-dev libocct-modeling-data-dev libocct-modeling-algorithms-dev libopencv-dev ffmpeg"
fi
# gcc's Objective-C runtime: the host plug-in registers its class with it at
# load time (no Objective-C compiler is used).
PACKAGES="$PACKAGES libobjc-12-dev"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
