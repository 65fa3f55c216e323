#!/usr/bin/env bash
# The quality gates besides ./test.sh: builds, runs nothing.
#   1. a release build of everything (library, tests, benchmarks, examples,
#      demos, the soak program) with GCC and a strict warning set as errors;
#   2. a build of the library with clang and the same set as errors.
# Each says how long it took. The build folders are build-strict and
# build-clang (NW_STRICT_BUILD_DIR, NW_CLANG_BUILD_DIR put them elsewhere);
# NW_STRICT_JOBS sets ninja's parallelism (the processors, at most 8).
#
# The set: what -Wall -Wextra (always on) leave out and the code holds --
# shadowed names, conversions that may change a value or its sign, C-style
# casts, and anything outside ISO C++.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=packages.sh
source "$root/scripts/packages.sh"
install_missing

strict="-Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wpedantic -Werror"
jobs=${NW_STRICT_JOBS:-$(nproc 2>/dev/null || echo 2)}
((jobs <= 8)) || jobs=8

# Runs a step and says how long it took.
timed() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  say "$name: $((SECONDS - start)) s"
}

gcc_dir=${NW_STRICT_BUILD_DIR:-$root/build-strict}
clang_dir=${NW_CLANG_BUILD_DIR:-$root/build-clang}

gcc_build() {
  cmake -S "$root" -B "$gcc_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNW_SANITIZE=OFF \
    -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS="$strict" >/dev/null
  ninja -C "$gcc_dir" -j "$jobs"
}

clang_build() {
  cmake -S "$root" -B "$clang_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNW_SANITIZE=OFF \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$strict" \
    -DNW_BUILD_TESTS=OFF -DNW_BUILD_BENCH=OFF -DNW_BUILD_EXAMPLES=OFF -DNW_BUILD_STRESS=OFF \
    -DNW_BUILD_DEMOS=OFF -DNW_INSTALL=OFF >/dev/null
  ninja -C "$clang_dir" -j "$jobs" norvane5
}

timed "strict release build (GCC)" gcc_build
timed "library with clang" clang_build
