# The faulty link (sourced by test.sh and stress/faulty-network.sh): a
# namespace FAR joined to the namespace NEAR by faulty_link, which passes
# every packet between a TUN device in each and drops, duplicates, delays
# and reorders some (see faulty_link.cpp). NEAR is 203.0.113.1 on
# nwfault0, FAR 203.0.113.2 on nwfault1 (documentation addresses, inside
# the two namespaces only). FAR runs
#   - Dante on 203.0.113.2:1080 (danted-far.conf), whose connections out
#     come back across the link: a caller in NEAR and a target in NEAR are
#     joined through it by two crossings, and
#   - a reflector: a TCP connection from NEAR to 203.0.113.2:PORT (any
#     port but Dante's) is turned round to 203.0.113.1:PORT, so that two
#     ends in NEAR talk across the link both ways.
#
#   start_faulty_link NEAR FAR SCRATCH FORWARDER SECONDS [FORWARDER OPTIONS...]
#     Fails, saying why on the standard output, when it cannot make the
#     link; what it made is removed by stop_faulty_link either way. Sets
#     faulty_env (NAME=VALUE for the tests) and faulty_log (the forwarder's
#     output, whose last lines are its counts once it has ended) and
#     faulty_counts (the file with its running counts, see faulty_link.cpp).
#   stop_faulty_link
#     Ends Dante and the forwarder and removes FAR. Silent, safe at any time.

faulty_files=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
faulty_far=
faulty_pid=
faulty_dante=
faulty_log=
faulty_counts=
faulty_env=()

start_faulty_link() {
  local near=$1 far=$2 scratch=$3 forwarder=$4 seconds=$5
  shift 5
  if [[ ! -x $forwarder ]]; then
    echo "$forwarder is not built"
    return 1
  fi
  if [[ ! -c /dev/net/tun ]]; then
    echo "no /dev/net/tun"
    return 1
  fi
  if ! command -v danted >/dev/null; then
    echo "danted is missing"
    return 1
  fi
  ip netns add "$far" 2>/dev/null || { echo "ip netns add $far failed"; return 1; }
  faulty_far=$far
  faulty_log=$scratch/faulty-link.log
  faulty_counts=$scratch/faulty-link.counts
  ip netns exec "$near" "$forwarder" --near nwfault0 --far nwfault1 --far-netns "/run/netns/$far" \
    --seconds "$seconds" --counts "$faulty_counts" ${NW_FAULTNET_SEED:+--seed "$NW_FAULTNET_SEED"} "$@" </dev/null >"$faulty_log" 2>&1 &
  faulty_pid=$!
  local try
  for ((try = 0; try < 100; try++)); do
    grep -qx ready "$faulty_log" && break
    kill -0 "$faulty_pid" 2>/dev/null || break
    sleep 0.05
  done
  if ! grep -qx ready "$faulty_log"; then
    echo "the forwarder did not start:"
    cat "$faulty_log"
    return 1
  fi
  ip -n "$near" address add 203.0.113.1 peer 203.0.113.2 dev nwfault0
  ip -n "$near" link set nwfault0 up
  ip -n "$far" link set lo up
  ip -n "$far" address add 203.0.113.2 peer 203.0.113.1 dev nwfault1
  ip -n "$far" link set nwfault1 up
  ip netns exec "$far" sh -c 'echo 1 >/proc/sys/net/ipv4/ip_forward'
  # Reordered and duplicated segments can fall outside the window that
  # connection tracking expects; marked invalid, they would miss the
  # reflector's address rewriting and reach FAR's own stack, which answers
  # with a reset that ends the connection in NEAR.
  ip netns exec "$far" sh -c 'echo 1 >/proc/sys/net/netfilter/nf_conntrack_tcp_be_liberal' 2>/dev/null || true
  ip netns exec "$far" nft -f "$faulty_files/reflector.nft"
  ip netns exec "$far" danted -f "$faulty_files/danted-far.conf" -p "$scratch/danted-far.pidfile" \
    </dev/null >"$scratch/dante-far.log" 2>&1 &
  faulty_dante=$!
  # Dante answers across the link, so a try may wait for a lost SYN's resend.
  for ((try = 0; try < 20; try++)); do
    if ! kill -0 "$faulty_dante" 2>/dev/null; then
      echo "Dante ended in $far:"
      cat "$scratch/dante-far.log"
      return 1
    fi
    if ip netns exec "$near" timeout 3 bash -c 'exec 3<>/dev/tcp/203.0.113.2/1080' 2>/dev/null; then
      faulty_env=(NW_TEST_FAULTY_NEAR=203.0.113.1 NW_TEST_FAULTY_FAR=203.0.113.2
                  NW_TEST_FAULTY_SOCKS=203.0.113.2:1080 NW_TEST_FAULTY_COUNTS="$faulty_counts")
      return 0
    fi
    sleep 0.2
  done
  echo "Dante in $far did not answer across the link:"
  cat "$scratch/dante-far.log"
  return 1
}

stop_faulty_link() {
  if [[ -n $faulty_dante ]]; then
    kill "$faulty_dante" 2>/dev/null || true
    wait "$faulty_dante" 2>/dev/null || true
    faulty_dante=
  fi
  if [[ -n $faulty_pid ]]; then
    kill "$faulty_pid" 2>/dev/null || true
    wait "$faulty_pid" 2>/dev/null || true
    faulty_pid=
  fi
  if [[ -n $faulty_far ]]; then
    ip netns delete "$faulty_far" 2>/dev/null || true
    faulty_far=
  fi
  faulty_env=()
}
