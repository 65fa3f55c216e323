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

step() { printf '== %s\n' "$*"; }

expect_hello() {  # the program's two lines
  local out
  out=$("$@")
  printf '%s\n' "$out"
  grep -q '^connection from 127\.0\.0\.1:' <<<"$out" && grep -qx 'received: hello, norvane5' <<<"$out"
}

step "install into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
test -L "$prefix/lib/libnorvane5.so" && test -e "$prefix/lib/libnorvane5.so.5"
test -e "$prefix/include/norvane5/norvane5.h"
! test -e "$prefix/include/platform" || { echo "internal headers installed"; exit 1; }

step "find_package(norvane5 CONFIG REQUIRED)"
cmake -S "$source/tests/consumer/app" -B "$work/package" -G Ninja -DNW_TAKE=package \
  -DNW_SOURCE="$source" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
ninja -C "$work/package" >/dev/null
expect_hello "$work/package/hello"
for adapter in glib qt fltk; do
  [[ -x $work/package/${adapter}_hello ]] || continue
  step "norvane5::$adapter"
  "$work/package/${adapter}_hello" | tee /dev/stderr | grep -qx 'error 10061: Connection refused'
done

step "pkg-config --cflags --libs norvane5"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
read -ra pc <<<"$(pkg-config --cflags --libs norvane5)"
# shellcheck disable=SC2086
g++ -std=c++20 $flags "$source/examples/hello.cpp" "${pc[@]}" -o "$work/pc_hello"
expect_hello env LD_LIBRARY_PATH="$prefix/lib" "$work/pc_hello"
for adapter in glib qt fltk; do
  pkg-config --exists "norvane5-$adapter" || continue
  step "pkg-config --cflags --libs norvane5-$adapter"
  read -ra pc <<<"$(pkg-config --cflags --libs "norvane5-$adapter")"
  # Qt wants position-independent code of the programs that use it.
  # shellcheck disable=SC2086
  g++ -std=c++20 -fPIC $flags "$source/tests/consumer/app/${adapter}_hello.cpp" "${pc[@]}" -o "$work/pc_${adapter}_hello"
  env LD_LIBRARY_PATH="$prefix/lib" "$work/pc_${adapter}_hello" | tee /dev/stderr |
    grep -qx 'error 10061: Connection refused'
done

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
