#!/bin/sh
# bench.sh [benchmark flags...]: installs, builds the tree in Release in
# build-bench and runs every benchmark program it built (bench/velum_bench_*).
# Every program times the engine and a peer on the same work and prints one
# ratio line per workload and size; flags such as --benchmark_filter=REGEX
# or --benchmark_repetitions=N are handed to every program; a summary line
# per program (its ratio lines, time and exit) closes the output. The
# figures are for reading: never part of CI's pass/fail. Builds with
# VELUM_JOBS jobs (4 unset), so that a shared machine stays usable.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build-bench
sh "$root/scripts/install-deps.sh"
# VELUM_PEERS set: the heavy peers the install brought are built and faced.
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELUM_TESTS=OFF -DVELUM_BENCH=ON \
  -DVELUM_PEERS="${VELUM_PEERS:+ON}" >/dev/null
cmake --build "$dir" --parallel "${VELUM_JOBS:-4}"
failed=""
ran=0
summary=""
log=$(mktemp)
trap 'rm -f "$log" "$log.rc"' EXIT
for program in "$dir"/bench/velum_bench_*; do
  [ -x "$program" ] || continue
  ran=$((ran + 1))
  name=${program##*/}
  start=$(date +%s)
  { status=0; "$program" "$@" || status=$?; echo "$status" > "$log.rc"; } | tee "$log"
  rc=$(cat "$log.rc")
  ratios=$(grep -c ', ratio ' "$log" || true)
  line="$name: $ratios ratio lines in $(( $(date +%s) - start )) s"
  if [ "$rc" -ne 0 ]; then
    failed="$failed $name"
    line="$line, FAILED (exit $rc)"
  fi
  summary="$summary$line
"
  echo
done
printf 'Summary\n%s' "$summary"
if [ "$ran" -eq 0 ]; then
  echo "bench.sh: no benchmark was built (is Google Benchmark installed?)" >&2
  exit 1
fi
if [ -n "$failed" ]; then
  echo "bench.sh: failed:$failed" >&2
  exit 1
fi
