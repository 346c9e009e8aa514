#!/bin/sh
# bench.sh [benchmark flags...]: installs, builds the tree in Release in
# build-bench and runs each benchmark program (system, crypto, archive, vm, kishader,
# sesman).
# Every program times the engine and a peer on the same work and prints one
# ratio line per workload and size; flags such as --benchmark_filter=REGEX
# or --benchmark_repetitions=N are handed to every program. The figures are
# for reading: never part of CI's pass/fail. Builds with 4 jobs, so that a
# shared machine stays usable.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build-bench
sh "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELUM_TESTS=OFF -DVELUM_BENCH=ON >/dev/null
cmake --build "$dir" --parallel 4
failed=""
for area in system crypto archive vm kishader sesman; do
  program=$dir/bench/velum_bench_$area
  if [ ! -x "$program" ]; then
    echo "bench.sh: $program was not built (is Google Benchmark installed?)" >&2
    exit 1
  fi
  "$program" "$@" || failed="$failed $area"
  echo
done
if [ -n "$failed" ]; then
  echo "bench.sh: failed:$failed" >&2
  exit 1
fi
