#!/usr/bin/env bash
# squid, an HTTP proxy without authentication, on 127.0.0.1:3128 inside the
# test namespace (squid.conf): CONNECT from loopback to any port except
# 9 (discard), which it refuses with 403. No cache, logs in $SCRATCH.
set -euo pipefail
source "$PEERS/peer.bash"

address=127.0.0.1
port=3128
dir=$SCRATCH/squid
log=$dir/cache.log

# It drops to the proxy user and then writes its pid and logs here.
mkdir -p "$dir"
chown proxy:proxy "$dir"
sed "s|@DIR@|$dir|g" "$PEERS/squid.conf" >"$dir/squid.conf"

squid -N -f "$dir/squid.conf" </dev/null >"$dir/squid.out" 2>&1 &
await_peer squid $! "$address" "$port" "$dir/squid.out"
echo "NW_TEST_HTTP_PROXY=$address:$port" >>"$SCRATCH/peers.env"
