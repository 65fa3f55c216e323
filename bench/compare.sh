#!/usr/bin/env bash
# The performance table: builds the release benchmarks (in build-bench, or
# NW_BENCH_BUILD_DIR) and prints every row with figures measured in this
# run, then the system calls per delivered message as strace counts them.
# Arguments go to the table's program (bench/compare.cpp): --rounds N,
# --round-trips K, --bulk-mb M, --only bounce|udp|many|teardown|memory|bulk|dns.
# NW_BENCH_CPU picks the processor the run is pinned to, NW_BENCH_PEER_CPU
# the one of the second process in the two-process bulk row.
set -euo pipefail

# shellcheck source=release_build.sh
source "$(dirname "$0")/release_build.sh"
# What only the comparison needs besides libuv and Boost: strace.
release_build compare strace

[[ " $* " == *" --only dns "* ]] || "$build/bench/compare" "$@"

# The look-up rows need a DNS server of their own on 127.0.0.1:53 and a
# resolver that asks it: a network namespace with its own resolv.conf (one
# attempt, one second), made and removed here. Needs root and ip. Takes the
# table's arguments (--rounds).
lookup_rows() {
  if [[ $(id -u) != 0 ]] || ! command -v ip >/dev/null; then
    echo "| look-ups | not measured: needs root and ip for a namespace | |"
    return
  fi
  local ns=nwbench-$$-$RANDOM
  local etc=/etc/netns/$ns
  ip netns add "$ns" || { echo "| look-ups | not measured: ip netns add failed | |"; return; }
  trap 'ip netns del "$ns" 2>/dev/null; rm -rf "$etc"' RETURN
  mkdir -p "$etc"
  printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$etc/resolv.conf"
  printf '127.0.0.1 localhost\n' >"$etc/hosts"
  { grep -v '^hosts:' /etc/nsswitch.conf 2>/dev/null || true; echo 'hosts: files dns'; } >"$etc/nsswitch.conf"
  ip netns exec "$ns" ip link set lo up
  ip netns exec "$ns" "$build/bench/compare" "$@" --only dns
}
case " $* " in
  *" --only "*) [[ " $* " == *" --only dns "* ]] && lookup_rows "$@" ;;
  *) lookup_rows "$@" ;;
esac

# Each contestant's round trips run between two getppid() calls; what lies
# between them, per delivered message (two per round trip), is its count.
if command -v strace >/dev/null; then
  trips=2000
  trace=$(mktemp)
  trap 'rm -f "$trace"' EXIT
  strace -qq -o "$trace" "$build/bench/compare" --syscalls "$trips"
  awk -v trips="$trips" '
    /getppid\(/ { if (part > 0 && part <= 3) counts[part] = n; part++; n = 0; next }
    part > 0 { n++; split($0, call, "("); calls[part, call[1]]++ }
    END {
      split("plain epoll|nwTCP RawDataStream|nwTCP DataArrival", names, "|")
      line = ""
      for (p = 1; p <= 3; p++) {
        kinds = ""
        for (key in calls) {
          split(key, k, SUBSEP)
          if (k[1] == p) kinds = kinds sprintf(" %s %.2f", k[2], calls[key] / (2 * trips))
        }
        line = line sprintf("%s %.2f (%s); ", names[p], counts[p] / (2 * trips), substr(kinds, 2))
      }
      printf "| system calls per delivered message | %s| ≤ 4, ideally 3 |\n", line
    }' "$trace"
fi
