#!/usr/bin/env bash
# Builds norvane5 with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test.
#
# As root it first installs what is missing and then runs the tests inside a
# network namespace of its own: loopback up, its own /etc/hosts, services,
# resolv.conf and nsswitch.conf, a DNS server for the zone nw.test on
# 127.0.0.1:53, and 127.0.0.2 as a black hole (every packet to it dropped),
# 127.0.0.3 to 127.0.0.6 answering echo requests with ICMP errors, and a
# second namespace joined by a veth pair that routes (for "time exceeded"),
# and a third joined by a faulty link (tests/faultnet/link.bash).
# The namespace, the server and their files are removed again however the
# run ends. Without root, the tests that need the namespace skip and say why.
#
# The exit status is ctest's; ctest's summary ends the output, followed by a
# line that counts the skipped tests when there are any.
#
# While developing: NW_TEST_TARGETS="runtime_variant_test ..." builds only
# those ninja targets and runs only the tests that were built;
# NW_TEST_BUILD_DIR puts the build elsewhere than build-test (for runs side
# by side); NW_CTEST_ARGS adds ctest arguments of your own, say
# NW_CTEST_ARGS="-R demos_window --repeat until-fail:20".
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${NW_TEST_BUILD_DIR:-$root/build-test}
netns_files=$root/tests/netns
blackhole=127.0.0.2
# Echo requests to these get ICMP errors back (see unreachable.nft).
icmp_rejects=(NW_TEST_UNREACHABLE_HOST=127.0.0.3 NW_TEST_UNREACHABLE_NET=127.0.0.4
              NW_TEST_UNREACHABLE_PROTOCOL=127.0.0.5 NW_TEST_PROHIBITED=127.0.0.6
              NW_TEST_PROHIBITED6=2001:db8::3 NW_TEST_UNREACHABLE_ADDRESS6=2001:db8::4
              NW_TEST_NO_ROUTE6=2001:db8::6)
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
# shellcheck source=tests/faultnet/link.bash
source "$root/tests/faultnet/link.bash"

# ---- the test namespace ---------------------------------------------------

netns=
no_namespace=
router=
behind=
router_env=()
scratch=
dns_pid=
tests_pid=

# Silent, and safe to run at any point of the set-up.
teardown() {
  if [[ -n $tests_pid ]]; then  # interrupted: ctest and the tests it runs
    kill -TERM -- "-$tests_pid" 2>/dev/null || true
    wait "$tests_pid" 2>/dev/null || true
  fi
  if [[ -n $scratch ]]; then  # the peers' daemons
    local pidfile
    for pidfile in "$scratch"/*.pid; do
      [[ -e $pidfile && $pidfile != "$scratch/dnsmasq.pid" ]] || continue
      kill "$(<"$pidfile")" 2>/dev/null || true
    done
  fi
  if [[ -n $dns_pid ]]; then
    kill "$dns_pid" 2>/dev/null || true
    wait "$dns_pid" 2>/dev/null || true
  fi
  stop_faulty_link
  if [[ -n $behind ]]; then ip netns delete "$behind" 2>/dev/null || true; fi
  if [[ -n $router ]]; then ip netns delete "$router" 2>/dev/null || true; fi
  if [[ -n $netns ]]; then
    ip netns delete "$netns" 2>/dev/null || true
    rm -rf "/etc/netns/$netns"
  fi
  if [[ -n $scratch ]]; then rm -rf "$scratch"; fi
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Why the namespace cannot be had here, or nothing when it can.
namespace_unavailable() {
  if ! is_root; then
    echo "not root"
  elif ! command -v ip >/dev/null || ! command -v nft >/dev/null; then
    echo "ip or nft is missing"
  elif [[ ! -x $(dns_server) ]]; then
    echo "dnsmasq is missing"
  fi
}

dns_server() { command -v dnsmasq || echo /usr/sbin/dnsmasq; }

# ip netns exec mounts every file of /etc/netns/NAME/ over its namesake in
# /etc, so the tests see only these.
write_namespace_etc() {
  local etc=/etc/netns/$netns
  mkdir -p "$etc"
  local hosts
  hosts=$(<"$netns_files/hosts.in")
  printf '%s\n' "${hosts//@HOSTNAME@/$(uname -n)}" >"$etc/hosts"
  cp "$netns_files/resolv.conf" "$etc/resolv.conf"
  cp "$netns_files/services" "$etc/services"
  # Host names through the hosts file, then DNS, whatever the machine's own
  # order is (mDNS, systemd-resolved, myhostname would each answer some
  # names their own way); services from the services file alone.
  {
    grep -v '^\(hosts\|services\):' /etc/nsswitch.conf 2>/dev/null || true
    echo 'hosts:          files dns'
    echo 'services:       files'
  } >"$etc/nsswitch.conf"
}

# dnsmasq drops its privileges before it reads the host files, so they live
# in a scratch folder that everyone may read.
start_dns_server() {
  cp "$netns_files/zone.hosts" "$scratch/zone.hosts"
  sh "$netns_files/zone-ranges.sh" >"$scratch/ranges.hosts"
  chmod a+rX "$scratch" "$scratch"/*.hosts
  ip netns exec "$netns" "$(dns_server)" --keep-in-foreground --log-facility=- \
    --conf-file="$netns_files/dnsmasq.conf" --pid-file="$scratch/dnsmasq.pid" \
    --addn-hosts="$scratch/zone.hosts" --addn-hosts="$scratch/ranges.hosts" \
    </dev/null >"$scratch/dnsmasq.log" 2>&1 &
  dns_pid=$!
  local try
  for ((try = 0; try < 50; try++)); do
    if ! kill -0 "$dns_pid" 2>/dev/null; then
      dns_pid=
      break
    fi
    # One name from each host file.
    if ip netns exec "$netns" getent hosts target.nw.test edge-90.nw.test >/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  say "the DNS server did not answer within 5 s:"
  cat "$scratch/dnsmasq.log"
  return 1
}

# Makes the namespace, or says why the run goes on without it.
start_namespace() {
  local reason
  reason=$(namespace_unavailable)
  if [[ -n $reason ]]; then
    no_namespace="$reason"
    say "no test namespace ($reason): the tests that need its DNS server skip"
    return 0
  fi
  local name
  name=nwtest-$$-$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')
  if ! ip netns add "$name" 2>/dev/null; then
    no_namespace="ip netns add is not permitted here"
    say "no test namespace ($no_namespace): the tests that need it skip"
    return 0
  fi
  # Entering it mounts /etc's files and /sys afresh, which a container may
  # refuse even to root.
  if ! ip netns exec "$name" true 2>/dev/null; then
    ip netns delete "$name" 2>/dev/null || true
    no_namespace="ip netns exec is not permitted here"
    say "no test namespace ($no_namespace): the tests that need it skip"
    return 0
  fi
  netns=$name
  scratch=$(mktemp -d "/tmp/$netns.XXXXXX")
  write_namespace_etc
  ip netns exec "$netns" ip link set lo up
  # The local host name's address (see hosts.in). Being an IPv4 address
  # other than 127.0.0.1, it also makes getaddrinfo's AI_ADDRCONFIG see IPv4
  # as configured, as on a machine with a network.
  ip netns exec "$netns" ip address add 127.0.1.100/32 dev lo
  # The IPv6 black hole (blackhole.nft).
  ip netns exec "$netns" ip -6 address add 2001:db8::dead/128 dev lo nodad
  # The IPv6 addresses whose echo requests are rejected (unreachable.nft).
  for address in 2001:db8::3 2001:db8::4 2001:db8::6; do
    ip netns exec "$netns" ip -6 address add "$address/128" dev lo nodad
  done
  ip netns exec "$netns" nft -f "$netns_files/blackhole.nft"
  ip netns exec "$netns" nft -f "$netns_files/unreachable.nft"
  # Unprivileged ICMP echo sockets, as a desktop distribution allows them.
  ip netns exec "$netns" sh -c 'echo 0 2147483647 >/proc/sys/net/ipv4/ping_group_range'
  start_router
  start_dns_server
  start_peers
  start_link
  say "test namespace $netns: DNS server on 127.0.0.1:53, black hole $blackhole, ICMP errors from 127.0.0.3-6 and 2001:db8::3,4,6${router_env[*]:+, router $router}${peer_names:+, peers:$peer_names}${faulty_env[*]:+, faulty link to 203.0.113.2}"
}

# A veth pair between namespaces $1 and $4, interface $2 with address $3
# (a /30) in the one, $5 with $6 in the other, both up; false when the
# pair cannot be made.
veth_pair() {
  ip link add "$2" netns "$1" type veth peer name "$5" netns "$4" 2>/dev/null || return 1
  ip -n "$1" address add "$3/30" dev "$2"
  ip -n "$1" link set "$2" up
  ip -n "$4" address add "$6/30" dev "$5"
  ip -n "$4" link set "$5" up
}

# A second namespace one hop away: the test namespace reaches it over a
# veth pair (192.0.2.1 here, 192.0.2.2 there) and sends 198.51.100.0/24 to
# it, which it would forward, but its forward filter drops them (a check
# that comes after the TTL's). So a request with TTL 1 comes back as "time
# exceeded" from the router, and one with more TTL gets no answer.
# Documentation addresses, inside the two namespaces only. Without it the
# tests that need it skip.
start_router() {
  local name=$netns-r
  ip netns add "$name" 2>/dev/null || return 0
  router=$name
  veth_pair "$netns" nwtest0 192.0.2.1 "$router" nwrouter0 192.0.2.2 || {
    say "no router namespace (no veth pair): the tests that need it skip"
    return 0
  }
  ip -n "$netns" route add 198.51.100.0/24 via 192.0.2.2
  ip -n "$router" link set lo up
  ip -n "$router" route add 198.51.100.0/24 via 192.0.2.1
  ip netns exec "$router" nft -f "$netns_files/router.nft"
  ip netns exec "$router" sh -c 'echo 1 >/proc/sys/net/ipv4/ip_forward'
  router_env=(NW_TEST_ROUTER=192.0.2.2 NW_TEST_BEYOND_ROUTER=198.51.100.1)
  start_behind_router
}

# A third namespace behind the router that answers: the router reaches it
# over a veth pair (198.18.0.1 there, 198.18.0.2 here) and forwards to it,
# so an echo to 198.18.0.2 crosses two hops, the router first (a route
# tracer's test). Without it the tests that need it skip.
start_behind_router() {
  local name=$netns-t
  ip netns add "$name" 2>/dev/null || return 0
  behind=$name
  veth_pair "$router" nwrouter1 198.18.0.1 "$behind" nwtarget0 198.18.0.2 || {
    say "no namespace behind the router (no veth pair): the tests that need it skip"
    return 0
  }
  ip -n "$behind" link set lo up
  ip -n "$behind" route add default via 198.18.0.1
  ip -n "$netns" route add 198.18.0.0/30 via 192.0.2.2
  router_env+=(NW_TEST_BEHIND_ROUTER=198.18.0.2)
}

# Every tests/netns/peers/NAME.sh starts one peer inside the namespace: it
# runs there with SCRATCH (a folder for its files) and PEERS (the folder of
# the scripts and their configurations), leaves its daemon running, writes
# the daemon's pid to $SCRATCH/NAME.pid once the peer answers, and adds the
# NW_TEST_... variables that tell the tests where it listens to
# $SCRATCH/peers.env, one NAME=VALUE a line. A peer that does not start
# fails the run: the tests that need it would only say it is missing.
peer_names=
peer_env=()
start_peers() {
  local script name
  : >"$scratch/peers.env"
  for script in "$netns_files"/peers/*.sh; do
    [[ -e $script ]] || continue
    name=$(basename "$script" .sh)
    if ! ip netns exec "$netns" env SCRATCH="$scratch" PEERS="$netns_files/peers" \
        bash "$script" </dev/null >"$scratch/$name.start.log" 2>&1; then
      say "the peer $name did not start:"
      cat "$scratch/$name.start.log"
      return 1
    fi
    peer_names+=" $name"
  done
  mapfile -t peer_env <"$scratch/peers.env"
}

# The faulty link; without it the tests across it skip.
start_link() {
  if ! start_faulty_link "$netns" "$netns-f" "$scratch" "$build/tests/faultnet/faulty_link" 3600 \
      >"$scratch/faulty-link.start.log" 2>&1; then
    say "no faulty link ($(<"$scratch/faulty-link.start.log")): the tests across it skip"
    stop_faulty_link
  fi
}

# ---- the run --------------------------------------------------------------

install_missing

jobs=$(nproc 2>/dev/null || echo 2)
((jobs <= 8)) || jobs=8

cmake -S "$root" -B "$build" -G Ninja -DNW_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
read -ra targets <<<"${NW_TEST_TARGETS:-}"
ninja -C "$build" -j "$jobs" "${targets[@]}"

# The caller's own sanitizer options come last and so win.
asan=detect_leaks=1:halt_on_error=1:print_stacktrace=1:detect_stack_use_after_return=1
export ASAN_OPTIONS="$asan${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

results=$build/ctest-results.xml
ctest_args=(--test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
            --output-junit "$results")
# A partial build runs the tests whose programs and files it built, no others.
if ((${#targets[@]} > 0)); then
  ctest --test-dir "$build" --show-only=json-v1 >"$build/tests.json"
  not_built=$(cmake -DTESTS="$build/tests.json" -P "$root/scripts/built_tests.cmake" 2>&1)
  if [[ -n $not_built ]]; then ctest_args+=(--exclude-regex "$not_built"); fi
fi
read -ra own_ctest_args <<<"${NW_CTEST_ARGS:-}"
ctest_args+=("${own_ctest_args[@]}")

start_namespace
# Some tests hold a thousand connections and more; an ordinary user's
# session starts with 1,024 descriptors, root's often with more. The soft
# limit goes up to the hard one for the tests.
ulimit -Sn "$(ulimit -Hn)" 2>/dev/null || true
run=(ctest "${ctest_args[@]}")
if [[ -n $netns ]]; then
  run=(ip netns exec "$netns" env NW_TEST_NETNS="$netns" NW_TEST_BLACKHOLE="$blackhole"
       "${icmp_rejects[@]}" "${router_env[@]}" "${peer_env[@]}" "${faulty_env[@]}" "${run[@]}")
fi
# In a process group of its own, waited for in the background, so that a
# signal to this script ends the tests at once and the teardown still runs.
setsid "${run[@]}" </dev/null &
tests_pid=$!
status=0
wait "$tests_pid" || status=$?
tests_pid=
# A run that skipped tests says so last, with the reason, so that "100%
# tests passed" is not read as every test having run.
skipped=$(grep -c '<skipped' "$results" 2>/dev/null || true)
if ((${skipped:-0} > 0)); then
  say "${skipped} tests were skipped${no_namespace:+: no test namespace ($no_namespace)}; see \"(Skipped)\" above"
fi
exit "$status"
