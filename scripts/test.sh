#!/bin/sh
# test.sh [DIR [cmake options...]]: installs, builds and runs the whole test
# suite through CTest, in DIR (default build, the folder run-example.sh
# also uses). Fails when no test ran. OpenGL is required: the GL tests run
# on Mesa's llvmpipe and fail, never skip, without a headless context.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
[ $# -gt 0 ] && shift
sh "$root/scripts/install-deps.sh"
sh "$root/scripts/build.sh" "$dir" -DVELUM_TESTS=ON -DVELUM_REQUIRE_GL=ON "$@"
ctest --test-dir "$dir" --output-on-failure --no-tests=error --parallel "${VELUM_JOBS:-$(nproc)}"
