#!/usr/bin/env bash
# Dante's SOCKS4/SOCKS5 proxy on 127.0.0.1:1080 inside the test namespace
# (danted.conf: no authentication, CONNECT, BIND and the BIND reply
# connection, UDP ASSOCIATE and its replies allowed). Its log goes to $SCRATCH/dante.log.
set -euo pipefail
source "$PEERS/peer.bash"

address=127.0.0.1
port=1080
log=$SCRATCH/dante.log

danted -f "$PEERS/danted.conf" -p "$SCRATCH/danted.pidfile" </dev/null >"$log" 2>&1 &
await_peer dante $! "$address" "$port" "$log"
echo "NW_TEST_SOCKS=$address:$port" >>"$SCRATCH/peers.env"
