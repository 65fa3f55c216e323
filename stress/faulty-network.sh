#!/usr/bin/env bash
# The long run across the faulty link (tests/faultnet/link.bash: loss 5 %,
# delay 40 ms +- 20 ms, reordering 10 %, duplication 1 %), as root:
#
#   stress/faulty-network.sh BUILD [SOAK_SECONDS] [BYTES]
#
# In a namespace of its own joined to a second one by the link, it runs at
# the same time the soak (SOAK_SECONDS, 300 unless given, with the
# exchanges under way finished after that) and, through Dante, the
# transfer of BYTES (64 MiB unless given) each way in each receive style
# (tests/faultnet/transfer_test.cpp). BUILD is a build folder with the
# targets soak, faulty_link and faultnet_transfer_test. It prints each
# run's figures and the link's counts, removes everything it made however
# it ends, and exits 0 when every run passed. NW_FAULTNET_SEED repeats a
# link's faults from a printed seed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: faulty-network.sh BUILD [SOAK_SECONDS] [BYTES]}" && pwd)
soak_seconds=${2:-300}
bytes=${3:-$((64 << 20))}
# shellcheck source=tests/faultnet/link.bash
source "$root/tests/faultnet/link.bash"

near=
scratch=
runs=()
teardown() {
  local pid
  for pid in "${runs[@]}"; do kill "$pid" 2>/dev/null || true; done
  stop_faulty_link
  if [[ -n $near ]]; then ip netns delete "$near" 2>/dev/null || true; fi
  if [[ -n $scratch ]]; then rm -rf "$scratch"; fi
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

near=nwfault-$$
ip netns add "$near"
ip -n "$near" link set lo up
scratch=$(mktemp -d "/tmp/$near.XXXXXX")
# Long enough for the slowest run, and still bounded.
start_faulty_link "$near" "$near-f" "$scratch" "$build/tests/faultnet/faulty_link" 7200
head -1 "$faulty_log"

inside=(ip netns exec "$near" env NW_TEST_NETNS="$near" "${faulty_env[@]}")
start=$SECONDS
"${inside[@]}" "$build/stress/soak" --host 203.0.113.2 --pairs 20 --max-block 262144 --every 60 \
  --seconds "$soak_seconds" >"$scratch/soak.log" 2>&1 &
runs+=($!)
for style in Raw Buffered; do
  "${inside[@]}" NW_FAULTNET_BYTES="$bytes" NW_FAULTNET_SECONDS=6000 \
    "$build/tests/faultnet/faultnet_transfer_test" --gtest_filter="*/FaultyNetwork.*/$style" \
    >"$scratch/transfer-$style.log" 2>&1 &
  runs+=($!)
done

status=0
names=(soak transfer-Raw transfer-Buffered)
for i in "${!runs[@]}"; do
  if wait "${runs[$i]}"; then
    result=passed
  else
    result=FAILED
    status=1
  fi
  echo "---- ${names[$i]}: $result after $((SECONDS - start)) s"
  grep -v '^\[' "$scratch/${names[$i]}.log" || true
done
runs=()
kill "$faulty_pid"
wait "$faulty_pid" || true
faulty_pid=
echo "---- the link"
cat "$faulty_log"
exit "$status"
