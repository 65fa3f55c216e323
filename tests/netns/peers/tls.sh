# TLS servers for nwTLS's tests: OpenSSL's s_server inside the test
# namespace, each with a certificate of the test run's own CA (ca.bash),
# answering every line with the line reversed (-rev):
#   NW_TEST_TLS             127.0.0.1:4433, tls.nw.test, TLS 1.2 and 1.3, ALPN nwtest
#   NW_TEST_TLS12           127.0.0.1:4434, the same, TLS 1.2 only
#   NW_TEST_TLS_EXPIRED     127.0.0.1:4435, a certificate that has expired
#   NW_TEST_TLS_OTHERNAME   127.0.0.1:4436, a certificate for other.nw.test
#   NW_TEST_TLS_SELFSIGNED  127.0.0.1:4437, a self-signed certificate
# and NW_TEST_TLS_DIR, the folder with the CA (ca.pem) and the certificates.
# Run by test.sh's start_peers with SCRATCH and PEERS set.
set -euo pipefail
source "$PEERS/peer.bash"
source "$PEERS/ca.bash"

address=127.0.0.1
dir=$SCRATCH/tls
make_test_ca "$dir"

start() {
  local name=$1 port=$2 cert=$3
  shift 3
  local log=$SCRATCH/$name.log
  openssl s_server -accept "$address:$port" -cert "$dir/$cert.pem" -key "$dir/$cert.key" -rev -quiet \
    "$@" </dev/null >"$log" 2>&1 &
  await_peer "$name" $! "$address" "$port" "$log"
}

start tls-server 4433 server -alpn nwtest
start tls-server12 4434 server -tls1_2
start tls-expired 4435 expired
start tls-othername 4436 other
start tls-selfsigned 4437 self
{
  echo "NW_TEST_TLS_DIR=$dir"
  echo "NW_TEST_TLS=$address:4433"
  echo "NW_TEST_TLS12=$address:4434"
  echo "NW_TEST_TLS_EXPIRED=$address:4435"
  echo "NW_TEST_TLS_OTHERNAME=$address:4436"
  echo "NW_TEST_TLS_SELFSIGNED=$address:4437"
} >>"$SCRATCH/peers.env"
