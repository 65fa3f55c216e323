#!/usr/bin/env bash
# What one delivered message costs in user space, counted rather than
# timed: each contestant of the many-connection and datagram bounces runs
# under cachegrind twice, with R and 2R round trips, and the difference over
# the messages between them gives instructions, first-level data misses and
# second-level misses per message. The caches simulated are one processor's
# of this machine's kind: 48 KB first level (12-way), 1 MB second level
# (16-way). Counts do not move between runs, so a change that saves a cache
# line shows here when the timed rows are within their noise; what the
# kernel touches is not seen, so the misses are a lower bound.
#   bench/cachegrind.sh [many|udp] [CONNECTIONS] [R]
set -euo pipefail

# shellcheck source=release_build.sh
source "$(dirname "$0")/release_build.sh"
release_build per_message valgrind

rows=${1:-all}
connections=${2:-1000}
trips=${3:-100}

# The three counts of one run: instructions, D1 misses, LL misses.
counts() {
  valgrind --tool=cachegrind --cache-sim=yes --D1=49152,12,64 --LL=1048576,16,64 \
    --cachegrind-out-file=/dev/null "$build/bench/per_message" "$@" 2>&1 >/dev/null |
    awk '/I +refs:/ { gsub(",", "", $4); i = $4 }
         /D1 +misses:/ { gsub(",", "", $4); d = $4 }
         /LL misses:/ { gsub(",", "", $4); l = $4 }
         END { if (i == "") exit 1; print i, d, l }'
}

# A contestant: its label, the messages of one round trip, the round trips
# of the shorter run, then per_message's arguments before the round trips.
row() {
  local label=$1 messages=$2 r=$3
  shift 3
  local one two
  one=$(counts "$@" "$r") && two=$(counts "$@" $((2 * r))) || {
    printf '| %s | did not run |\n' "$label"
    return
  }
  awk -v label="$label" -v n="$((messages * r))" -v one="$one" -v two="$two" 'BEGIN {
    split(one, a, " "); split(two, b, " ")
    printf "| %s | %.0f | %.2f | %.2f |\n", label, per(b[1] - a[1]), per(b[2] - a[2]), per(b[3] - a[3])
  }
  # A count that the longer run did not raise is no cost of the messages.
  function per(d) { return d > 0 ? d / n : 0 }'
}

echo "| per delivered message | instructions | D1 misses | L2 misses |"
echo "|---|---|---|---|"
if [[ $rows == all || $rows == many ]]; then
  for who in epoll libuv raw buffered; do
    row "$connections connections, $who" $((2 * connections)) "$trips" many "$who" "$connections"
  done
fi
if [[ $rows == all || $rows == udp ]]; then
  # One datagram in flight: as many messages as the connections' rows.
  for who in epoll raw buffered; do
    row "datagrams, $who" 2 $((connections * trips)) udp "$who"
  done
fi
