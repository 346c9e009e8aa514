#!/bin/sh
# fuzz.sh [DIR [SECONDS]]: builds every fuzz target with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer (function included) in DIR
# (default build-fuzz) and runs each for SECONDS (default 30) from its saved
# corpus. Fails on the first target that crashes, leaks or times out; its
# input is left in DIR/artifacts/. Inputs found along the way stay in
# DIR/corpus/ and are never written to the saved corpus.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-fuzz}
seconds=${2:-30}
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DVELUM_FUZZ=ON \
  -DVELUM_SANITIZE=address,undefined,function >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target velum_fuzzers
mkdir -p "$dir/artifacts"
status=0
for target in "$dir"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=${target##*/fuzz_}
  mkdir -p "$dir/corpus/$name"
  echo "-- fuzz_$name: ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$name-" "$dir/corpus/$name" "$root/tests/fuzz/corpus/$name" \
      >"$dir/fuzz_$name.log" 2>&1; then
    tail -n 60 "$dir/fuzz_$name.log"
    echo "fuzz_$name failed; the input is in $dir/artifacts/"
    status=1
  else
    grep -E "^stat::number_of_executed_units|^Done" "$dir/fuzz_$name.log" | tr '\n' ' '
    echo
  fi
done
exit $status
