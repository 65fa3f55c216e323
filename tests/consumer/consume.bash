# Sourced by the consumer's and the Debian packages' tests: a program of a
# user's own built against an installed norvane5, through its CMake
# package and through pkg-config, each loop adapter that was installed
# included.

step() { printf '== %s\n' "$*"; }

expect_hello() {  # the program's two lines
  local out
  out=$("$@")
  printf '%s\n' "$out"
  grep -q '^connection from 127\.0\.0\.1:' <<<"$out" && grep -qx 'received: hello, norvane5' <<<"$out"
}

# A failed connect, reported inside the adapter's loop.
expect_refused() {
  local out
  out=$("$@")
  printf '%s\n' "$out"
  grep -qx 'error 10061: Connection refused' <<<"$out"
}

# consume_installed PREFIX LIBDIR SOURCE WORK [COMPILER_FLAGS]: the
# installed tree under PREFIX, its libraries in LIBDIR; the programs are
# built in WORK from the source tree SOURCE.
consume_installed() {
  local prefix=$1 libdir=$2 source=$3 work=$4 flags=${5:-} adapter pc
  step "find_package(norvane5 CONFIG REQUIRED)"
  cmake -S "$source/tests/consumer/app" -B "$work/package" -G Ninja -DNW_TAKE=package \
    -DNW_SOURCE="$source" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  ninja -C "$work/package" >/dev/null
  expect_hello "$work/package/hello"
  for adapter in glib qt fltk; do
    [[ -x $work/package/${adapter}_hello ]] || continue
    step "norvane5::$adapter"
    expect_refused "$work/package/${adapter}_hello"
  done

  step "pkg-config --cflags --libs norvane5"
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  read -ra pc <<<"$(pkg-config --cflags --libs norvane5)"
  # shellcheck disable=SC2086
  g++ -std=c++20 $flags "$source/examples/hello.cpp" "${pc[@]}" -o "$work/pc_hello"
  expect_hello env LD_LIBRARY_PATH="$libdir" "$work/pc_hello"
  for adapter in glib qt fltk; do
    pkg-config --exists "norvane5-$adapter" || continue
    step "pkg-config --cflags --libs norvane5-$adapter"
    read -ra pc <<<"$(pkg-config --cflags --libs "norvane5-$adapter")"
    # Qt wants position-independent code of the programs that use it.
    # shellcheck disable=SC2086
    g++ -std=c++20 -fPIC $flags "$source/tests/consumer/app/${adapter}_hello.cpp" "${pc[@]}" \
      -o "$work/pc_${adapter}_hello"
    expect_refused env LD_LIBRARY_PATH="$libdir" "$work/pc_${adapter}_hello"
  done
}
