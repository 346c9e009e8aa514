#!/bin/sh
# fuzz.sh [DIR [SECONDS]]: builds every fuzz target with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer (function included) in DIR
# (default build-fuzz), every free-list block a heap block of its own (so
# that a block used after it went back to its list is a use after free to
# AddressSanitizer), and runs each for SECONDS (default 30) from its saved
# corpus (with the keywords of tests/fuzz/dict/ where its format has a
# list), as many at once as there are cores (VELUM_JOBS). With
# VELUM_FUZZ_BUDGET=N and no SECONDS the targets share N core-seconds
# instead (at least one second each), so that the time stays fixed as
# targets are added; a corpus is always replayed whole first. Fails when a
# target crashes, leaks or times out (unless tests/fuzz/known_faults.txt
# lists it), in the run or in the leak-checked replay of the corpus the
# run grew that ends it; its input is left in DIR/artifacts/ and the end of its log is
# printed. Inputs found along the way stay in DIR/corpus/ and are never
# written to the saved corpus.
# fuzz.sh --configure DIR [cmake options...]: only configures DIR so (the
# test suite builds there too, and CI runs it under these sanitizers).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# Targets with a fault already reported and not mended yet, one name a line
# (# comments): their failure is printed but does not fail the run.
known() { grep -v "^#" "$root/tests/fuzz/known_faults.txt" 2>/dev/null | grep -qx "$1"; }
# The keywords of a target's format (tests/fuzz/dict/): the readers of the
# archive's XML form and of the scene-description documents share one list.
dictionary() {
  case $1 in prim | kva_source | recognise | kvx_document) set -- xml ;; esac
  [ -f "$root/tests/fuzz/dict/$1.dict" ] && echo "-dict=$root/tests/fuzz/dict/$1.dict"
  return 0
}
# Every input of the corpora once, as files, in batches of one process
# each: the process's leak check at its end sees what an input left,
# where libFuzzer may have switched its own per-input check off.
replay() {
  target=$1; shift
  echo "-- replaying the corpus with the leak check"
  find "$@" -type f -print0 2>/dev/null | sort -z |
    UBSAN_OPTIONS="halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
    xargs -0 -r -n 256 "$target" -runs=1 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$dir/artifacts/$name-"
}
if [ "${1:-}" = --run ]; then  # one target: --run DIR SECONDS TARGET
  dir=$2 seconds=$3 target=$4
  name=${target##*/fuzz_}
  mkdir -p "$dir/corpus/$name"
  # VELUM_FUZZ_SEED fixes the mutation sequence, so a run can be repeated.
  # A call through a pointer of the wrong function type is a crash here.
  if UBSAN_OPTIONS="halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" "$target" ${VELUM_FUZZ_SEED:+-seed=$VELUM_FUZZ_SEED} $(dictionary "$name") -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$name-" "$dir/corpus/$name" "$root/tests/fuzz/corpus/$name" \
      >"$dir/fuzz_$name.log" 2>&1 && replay "$target" "$dir/corpus/$name" "$root/tests/fuzz/corpus/$name" >>"$dir/fuzz_$name.log" 2>&1; then
    echo "-- fuzz_$name: $(grep -E '^stat::number_of_executed_units' "$dir/fuzz_$name.log" | tr -s ' ' | cut -d' ' -f2) runs"
    known "$name" && echo "-- fuzz_$name: its known fault did not show this run (tests/fuzz/known_faults.txt: take it off when mended)"
    exit 0
  fi
  # The report's head (its stacks) and the run's end: the tail alone loses
  # the stack under the shadow-byte table.
  grep -n -m1 -E '^==[0-9]+==ERROR|deadly signal|ERROR: libFuzzer' "$dir/fuzz_$name.log" | cut -d: -f1 |
    while read -r at; do sed -n "$at,$((at + 60))p" "$dir/fuzz_$name.log" | grep -v -E '^ *0x[0-9a-f]+: |^  [A-Z][a-z ]+: +[0-9a-f ]+$'; done
  echo "-- (end of its log)"
  tail -n 12 "$dir/fuzz_$name.log"
  if known "$name"; then
    echo "-- fuzz_$name: KNOWN FAULT (tests/fuzz/known_faults.txt), not failing the run"
    exit 0
  fi
  echo "-- fuzz_$name FAILED; the input is in $dir/artifacts/"
  exit 1
fi
configure() {
  dir=$1; shift
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DVELUM_FUZZ=ON -DVELUM_BENCH=OFF -DVELUM_WERROR=OFF \
    -DVELUM_SANITIZE=address,undefined,function,float-cast-overflow -DVELUM_FREELIST_HEAP_BLOCKS=ON "$@" >/dev/null
}
if [ "${1:-}" = --configure ]; then
  shift
  configure "$@"
  exit 0
fi
dir=${1:-$root/build-fuzz}
jobs=${VELUM_JOBS:-$(nproc)}
configure "$dir"
cmake --build "$dir" --parallel "$jobs" --target velum_fuzzers
mkdir -p "$dir/artifacts"
targets=$(find "$dir/tests/fuzz" -maxdepth 1 -name 'fuzz_*' -type f -perm -u+x | sort)
count=$(echo "$targets" | wc -w)
if [ "$count" -eq 0 ]; then
  echo "fuzz.sh: no fuzz target was built in $dir" >&2
  exit 1
fi
if [ $# -lt 2 ] && [ -n "${VELUM_FUZZ_BUDGET:-}" ]; then
  seconds=$((VELUM_FUZZ_BUDGET / count))
  [ "$seconds" -ge 1 ] || seconds=1
  echo "-- $count fuzz targets share $VELUM_FUZZ_BUDGET core-seconds: $seconds s each"
else
  seconds=${2:-30}
fi
echo "$targets" | xargs -n 1 -P "$jobs" sh "$0" --run "$dir" "$seconds"
