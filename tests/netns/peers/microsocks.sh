#!/usr/bin/env bash
# microsocks, a SOCKS5 proxy that asks for a user name and password
# (RFC 1929), on 127.0.0.1:1081 inside the test namespace. The credentials
# are settings of this test run, handed to the tests with the address.
set -euo pipefail
source "$PEERS/peer.bash"

address=127.0.0.1
port=1081
user=nwtest-user
password=nwtest-secret
log=$SCRATCH/microsocks.log

microsocks -i "$address" -p "$port" -u "$user" -P "$password" </dev/null >"$log" 2>&1 &
await_peer microsocks $! "$address" "$port" "$log"
{
  echo "NW_TEST_SOCKS_AUTH=$address:$port"
  echo "NW_TEST_SOCKS_AUTH_USER=$user"
  echo "NW_TEST_SOCKS_AUTH_PASSWORD=$password"
} >>"$SCRATCH/peers.env"
