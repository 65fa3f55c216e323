#!/usr/bin/env bash
# Builds and runs a program of a user's own against norvane5 taken in each
# way a user can: installed (CMake package and pkg-config) and from source.
#   run.sh BUILD_DIR SOURCE_DIR [COMPILER_FLAGS]
# COMPILER_FLAGS are those the build in BUILD_DIR used (its sanitizers).
set -euo pipefail
build=$1
source=$2
flags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

# shellcheck source=tests/consumer/consume.bash
source "$source/tests/consumer/consume.bash"

step "install into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
test -L "$prefix/lib/libnorvane5.so" && test -e "$prefix/lib/libnorvane5.so.5"
test -e "$prefix/include/norvane5/norvane5.h"
! test -e "$prefix/include/platform" || { echo "internal headers installed"; exit 1; }

consume_installed "$prefix" "$prefix/lib" "$source" "$work" "$flags"

step "FetchContent of the source folder"
cmake -S "$source/tests/consumer/app" -B "$work/source" -G Ninja -DNW_TAKE=source \
  -DNW_SOURCE="$source" -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$work/source" hello >/dev/null
# Only the library was built for the consumer: no tests, no benchmarks.
if ninja -C "$work/source" -t targets all | grep -qE '^(runtime_bench|tcp_data_test|bench):'; then
  echo "a consumer's build holds the library's tests or benchmarks"
  exit 1
fi
expect_hello "$work/source/hello"
step "all three ways work"
