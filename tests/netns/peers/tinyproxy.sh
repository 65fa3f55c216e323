#!/usr/bin/env bash
# tinyproxy, an HTTP proxy that asks for Basic credentials (a 407 first,
# then it closes the connection), on 127.0.0.1:3129 inside the test
# namespace; CONNECT to any port. The credentials are settings of this
# test run, handed to the tests with the address.
set -euo pipefail
source "$PEERS/peer.bash"

address=127.0.0.1
port=3129
user=nwtest-user
password=nwtest-secret
log=$SCRATCH/tinyproxy.log
conf=$SCRATCH/tinyproxy.conf

# It drops to nobody and then writes its log.
: >"$log"
chmod a+w "$log"
cat >"$conf" <<CONF
User nobody
Group nogroup
Port $port
Listen $address
Timeout 60
LogFile "$log"
LogLevel Info
MaxClients 50
Allow 127.0.0.0/8
BasicAuth $user $password
CONF

tinyproxy -d -c "$conf" </dev/null >>"$log" 2>&1 &
await_peer tinyproxy $! "$address" "$port" "$log"
{
  echo "NW_TEST_HTTP_PROXY_AUTH=$address:$port"
  echo "NW_TEST_HTTP_PROXY_AUTH_USER=$user"
  echo "NW_TEST_HTTP_PROXY_AUTH_PASSWORD=$password"
} >>"$SCRATCH/peers.env"
