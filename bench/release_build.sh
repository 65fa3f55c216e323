# Sourced by the bench scripts: release_build TOOL PACKAGE... installs the
# build's packages and the ones named (libuv and Boost for the comparison's
# contestants, the tool's own), then builds the release benchmark TOOL in
# build-bench (NW_BENCH_BUILD_DIR for another folder). Sets root and build.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../scripts/packages.sh
source "$root/scripts/packages.sh"
build=${NW_BENCH_BUILD_DIR:-$root/build-bench}

release_build() {
  local tool=$1
  shift
  packages+=(libuv1-dev libboost-dev "$@")
  install_missing
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNW_SANITIZE=OFF \
    -DNW_BUILD_TESTS=OFF -DNW_BUILD_EXAMPLES=OFF -DNW_BUILD_BENCH=ON >/dev/null
  ninja -C "$build" "$tool" >/dev/null
}
