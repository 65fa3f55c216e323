# The Debian packages that building, testing and running the programs need,
# and the function that installs what is missing. Sourced by test.sh,
# run.sh and every other script that builds.

# What building the library and its demos takes (./run.sh installs only
# these, and what it needs besides for the program it opens).
# (libssl-dev: nwTLS is built on OpenSSL.)
build_packages=(cmake ninja-build g++ pkg-config libfltk1.3-dev libssl-dev)
# The chat demo's local peers, and the openssl command that makes the CA
# of the chat server's TLS port (and of the tests' TLS peers).
chat_packages=(ngircd dante-server openssl)
# The demos' windows on a virtual display, in the tests and in ./run.sh
# without a display: Xvfb, synthetic input, screenshots (xwd, turned into
# PNG by convert), a font.
display_packages=(xvfb xauth xdotool x11-apps imagemagick fonts-dejavu-core)

packages=(
  "${build_packages[@]}" "${chat_packages[@]}" "${display_packages[@]}"
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the fuzzers of tests/fuzz (clang with libFuzzer)
  clang libclang-rt-14-dev
  # the GLib loop adapter
  libglib2.0-dev
  # the test namespace and its peers
  dnsmasq-base iproute2 nftables netbase
  # SOCKS proxies for the proxy clients' tests (Dante is among the chat's)
  microsocks
  # HTTP proxies (CONNECT) for the HTTP proxy client's tests
  tinyproxy squid
  # the Qt loop adapter
  qtbase5-dev
  # the API reference
  doxygen
  # the Debian packages, and their check
  debhelper dpkg-dev fakeroot lintian
)

# The daemons of the peers live in the system's sbin folders, which an
# ordinary user's PATH leaves out.
PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin

say() { printf '%s: %s\n' "${0##*/}" "$*"; }

is_root() { [[ $(id -u) == 0 ]]; }

# Installs those of the packages named (all of the list above when none
# are) that are missing, with apt only when something is. Without root it
# stops the script, naming what is missing and the command that installs it.
install_missing() {
  local wanted=("$@")
  ((${#wanted[@]} > 0)) || wanted=("${packages[@]}")
  if ! command -v dpkg-query >/dev/null; then
    say "cannot check the packages here (no dpkg-query); the run needs: ${wanted[*]}"
    return
  fi
  local missing=() package
  for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$' ||
      missing+=("$package")
  done
  ((${#missing[@]} > 0)) || return 0
  if ! is_root; then
    say "missing packages; install them as root with: apt-get install --no-install-recommends ${missing[*]}"
    exit 1
  fi
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # apt and dpkg talk a line or more per package even with -qq: their
  # output is shown only when the install fails.
  local log
  log=$(mktemp)
  # Daemons are started by the scripts that need them, never as services;
  # a policy the machine has of its own stays as it is.
  local policy=/usr/sbin/policy-rc.d made=
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod +x "$policy"
    made=1
  fi
  local status=0
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1 ||
    status=$?
  [[ -z $made ]] || rm -f "$policy"
  if ((status != 0)); then
    cat "$log" >&2
    rm -f "$log"
    say "apt-get failed (status $status)"
    exit "$status"
  fi
  rm -f "$log"
  mask_services "${missing[@]}"
}

# Masks the services that the packages $@ left enabled: the peers run only
# when a script starts them, on loopback with the project's configuration,
# and never come up by themselves (after a reboot, say) with the system's.
mask_services() {
  command -v systemctl >/dev/null || return 0
  local unit masked=()
  while read -r unit; do
    [[ $(systemctl is-enabled "$unit" 2>/dev/null) == enabled ]] || continue
    systemctl --quiet disable "$unit" 2>/dev/null || true
    systemctl --quiet mask "$unit" 2>/dev/null && masked+=("$unit")
  done < <(dpkg-query -L "$@" 2>/dev/null | sed -En 's%^(/usr)?/lib/systemd/system/([^/@]+\.(service|socket))$%\2%p' | sort -u)
  ((${#masked[@]} == 0)) || say "masked ${masked[*]}: the scripts start these daemons themselves when they need them"
}
