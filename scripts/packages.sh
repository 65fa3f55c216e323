# The one list of Debian packages that building, testing and running the
# programs need, and the function that installs what is missing. Sourced by
# test.sh (and by every other script that builds).

packages=(
  # build
  cmake ninja-build g++
  # TLS (nwTLS), and the openssl command that makes the tests' CA and peers
  libssl-dev openssl
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the fuzzers of tests/fuzz (clang with libFuzzer)
  clang libclang-rt-14-dev
  # the GLib loop adapter and the consumer checks (pkg-config)
  libglib2.0-dev pkg-config
  # the test namespace and its peers
  dnsmasq-base iproute2 nftables netbase
  # SOCKS proxies for the proxy clients' tests
  dante-server microsocks
  # the chat server (ident look-ups on)
  ngircd
  # the demo programs, and their windows on a virtual display in the tests
  # and in ./run.sh without a display: Xvfb, synthetic input, screenshots
  # (xwd, turned into PNG by convert), a font
  libfltk1.3-dev xvfb xauth xdotool x11-apps imagemagick fonts-dejavu-core
)

say() { printf '%s: %s\n' "${0##*/}" "$*"; }

is_root() { [[ $(id -u) == 0 ]]; }

# Installs the packages that are missing (apt only when something is), or
# names them when that needs root.
install_missing() {
  if ! command -v dpkg-query >/dev/null; then
    say "cannot check the packages here (no dpkg-query); the run needs: ${packages[*]}"
    return
  fi
  local missing=() package
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$' ||
      missing+=("$package")
  done
  ((${#missing[@]} > 0)) || return 0
  if is_root; then
    say "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # Daemons are started by the scripts that need them, never as services;
    # a policy the machine has of its own stays as it is.
    local policy=/usr/sbin/policy-rc.d made=
    if [[ ! -e $policy ]]; then
      printf '#!/bin/sh\nexit 101\n' >"$policy"
      chmod +x "$policy"
      made=1
    fi
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
    [[ -z $made ]] || rm -f "$policy"
  else
    say "missing: ${missing[*]}; install them as root with:" \
        "apt-get install --no-install-recommends ${missing[*]}; going on without them"
  fi
}
