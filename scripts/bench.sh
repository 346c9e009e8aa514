#!/bin/sh
# bench.sh [benchmark flags...]: installs, builds the tree in Release in
# build-bench and runs every benchmark program it built (bench/velum_bench_*).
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
ran=0
for program in "$dir"/bench/velum_bench_*; do
  [ -x "$program" ] || continue
  ran=$((ran + 1))
  "$program" "$@" || failed="$failed ${program##*/}"
  echo
done
if [ "$ran" -eq 0 ]; then
  echo "bench.sh: no benchmark was built (is Google Benchmark installed?)" >&2
  exit 1
fi
if [ -n "$failed" ]; then
  echo "bench.sh: failed:$failed" >&2
  exit 1
fi
