#!/usr/bin/env bash
# Runs the fuzz targets of tests/fuzz under libFuzzer with AddressSanitizer
# and UndefinedBehaviorSanitizer, built with clang in a build folder of
# their own (build-fuzz, or NW_FUZZ_BUILD_DIR).
#
#   tests/fuzz/run.sh [target] [seconds]
#
# Without a target every target runs in turn; seconds (default 60) is the
# time each gets. NW_FUZZ_RUNS=N stops a target after N executions instead;
# NW_FUZZ_FLAGS adds libFuzzer flags of your own (say -max_len=256).
# Each target starts from its committed seed corpus (tests/fuzz/corpus/T)
# and keeps what it finds in build-fuzz/corpus/T (never in the tree);
# failing inputs land in build-fuzz/crashes/. One core per run. The figures
# (executions, time) come from libFuzzer's final statistics.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${NW_FUZZ_BUILD_DIR:-$root/build-fuzz}
source "$root/scripts/packages.sh"

compiler=$(command -v clang++ || command -v clang++-14 || true)
if [[ -z $compiler ]]; then
  install_missing
  compiler=$(command -v clang++ || command -v clang++-14 || true)
fi
if [[ -z $compiler ]]; then
  say "clang++ is missing: the fuzzers need clang and libclang-rt-14-dev"
  exit 1
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNW_SANITIZE=ON -DNW_FUZZ=ON -DNW_BUILD_BENCH=OFF \
  -DNW_BUILD_EXAMPLES=OFF -DNW_BUILD_STRESS=OFF -DNW_BUILD_DEMOS=OFF -DNW_INSTALL=OFF >/dev/null
ninja -C "$build" -j 2 >/dev/null

targets=("${1:-}")
if [[ -z ${targets[0]} ]]; then
  targets=()
  for source in "$here"/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    targets+=("$name")
  done
fi
seconds=${2:-60}

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
mkdir -p "$build/crashes"
status=0
for target in "${targets[@]}"; do
  fuzzer=$build/tests/fuzz/${target}_fuzzer
  if [[ ! -x $fuzzer ]]; then
    say "no fuzz target $target"
    exit 2
  fi
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  limit=(-max_total_time="$seconds")
  if [[ -n ${NW_FUZZ_RUNS:-} ]]; then limit=(-runs="$NW_FUZZ_RUNS"); fi
  say "fuzzing $target (${NW_FUZZ_RUNS:+$NW_FUZZ_RUNS runs}${NW_FUZZ_RUNS:-$seconds s})"
  read -ra extra <<<"${NW_FUZZ_FLAGS:-}"
  "$fuzzer" "${limit[@]}" "${extra[@]}" -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" \
    "$corpus" "$here/corpus/$target" || status=$?
done
exit "$status"
