#!/usr/bin/env bash
# Builds one of the demo programs and opens it:
#
#   ./run.sh [chat|ping|dns-async|dns-sync|info]      (chat by default)
#
# It first installs what is missing of what building and opening the
# program need (lists in scripts/packages.sh; ./test.sh installs the rest)
# and makes a release build of the program in build-run/, a folder of its
# own, whatever other builds are configured. For chat it starts, on
# loopback, a chat server (ngircd, port 6667, and 6697 with TLS) and a
# SOCKS5 proxy (danted, port 1080) with the configurations in
# tests/netns/peers/, and stops them
# when the window closes; it talks only to peers it started itself, so it
# stops when something else holds one of those ports.
#
# Without a display (DISPLAY unset) the program runs on a virtual one:
# its window is saved as build-run/screenshots/PROGRAM.png and closed again.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$root/build-run
peers=$root/tests/netns/peers
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
# shellcheck source=scripts/display.sh
source "$root/scripts/display.sh"

program=${1:-chat}
case $program in
  chat) executable=nwSOCKS caption="Norvane SOCKS5" ;;
  ping) executable=nwICMPe caption="ICMPEcho using NORVANE5.DLL" ;;
  dns-async) executable=nwDNSA caption="DNS Example (async) using NORVANE5.DLL" ;;
  dns-sync) executable=nwDNS caption="DNS Example (nonasync) using NORVANE5.DLL" ;;
  info) executable=nwInfo caption="Winsock Information using NORVANE5.DLL" ;;
  *)
    echo "usage: $0 [chat|ping|dns-async|dns-sync|info]" >&2
    exit 2
    ;;
esac

# ---- what this run started, stopped however it ends -------------------------

scratch=$(mktemp -d "${TMPDIR:-/tmp}/norvane5-run.XXXXXX")
started_pids=()
stop_started() {
  local pid
  for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  stop_virtual_display
  rm -rf "$scratch"
}
trap stop_started EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Starts a daemon in the foreground of a background job and waits until
# port $1 answers (at most 10 s). A port that answers before is someone
# else's server, which the program would take for ours.
start_peer() {
  local port=$1 name=$2 try
  shift 2
  if listening "$port"; then
    say "something else listens on 127.0.0.1:$port, where $name would; stop it and run again"
    return 1
  fi
  "$@" </dev/null >"$scratch/$name.log" 2>&1 &
  started_pids+=($!)
  for ((try = 0; try < 100; try++)); do
    listening "$port" && { say "$name: started on 127.0.0.1:$port"; return 0; }
    kill -0 "${started_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  say "$name did not start on 127.0.0.1:$port:"
  cat "$scratch/$name.log" >&2
  return 1
}

# The chat server's TLS port (6697) shows a certificate of a CA made here
# once (build-run/tls-ca); the chat client trusts that CA for "Connect with TLS".
start_chat_peers() {
  # shellcheck source=tests/netns/peers/ca.bash
  source "$peers/ca.bash"
  make_test_ca "$build/tls-ca"
  ngircd_tls_config "$peers/ngircd.conf" "$build/tls-ca" "$scratch/ngircd.conf"
  export NW_CHAT_CAFILE=$build/tls-ca/ca.pem
  start_peer 6667 ngircd ngircd --nodaemon --config "$scratch/ngircd.conf"
  start_peer 1080 danted danted -f "$peers/danted.conf" -N 1 -p "$scratch/danted.pid"
}

# ---- the run ------------------------------------------------------------------

wanted=("${build_packages[@]}")
[[ $program != chat ]] || wanted+=("${chat_packages[@]}")
[[ -n ${DISPLAY:-} ]] || wanted+=("${display_packages[@]}")
install_missing "${wanted[@]}"
# The demos and nothing else, whatever the cache held before.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNW_SANITIZE=OFF -DNW_BUILD_DEMOS=ON \
  -DNW_BUILD_TESTS=OFF -DNW_BUILD_BENCH=OFF -DNW_BUILD_EXAMPLES=OFF -DNW_BUILD_STRESS=OFF >/dev/null
ninja -C "$build" "$executable"
binary=$build/demos/$program/$executable

[[ $program != chat ]] || start_chat_peers

if [[ -n ${DISPLAY:-} ]]; then
  "$binary"
  exit 0
fi

say "no display: running $executable on a virtual one"
start_virtual_display "$scratch/xvfb.log"
"$binary" &
app=$!
started_pids+=("$app")
window=$(await_window "$caption") || true
if [[ -z $window ]]; then
  say "the window \"$caption\" did not open"
  exit 1
fi
shot=$build/screenshots/$program.png
screenshot "$window" "$shot"
say "screenshot of \"$caption\": $shot"
# The window is closed by ending the program, with the peers (stop_started).
