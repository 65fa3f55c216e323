# The chat server: ngircd on 127.0.0.1:6667 inside the test namespace, with
# ident look-ups and DNS on (see ngircd.conf), and its TLS port 6697 with a
# certificate of the test run's CA (ca.bash). Run by test.sh's start_peers
# with SCRATCH and PEERS set.
set -euo pipefail
source "$PEERS/peer.bash"
source "$PEERS/ca.bash"

address=127.0.0.1
port=6667
server=$(command -v ngircd || echo /usr/sbin/ngircd)
make_test_ca "$SCRATCH/tls"
ngircd_tls_config "$PEERS/ngircd.conf" "$SCRATCH/tls" "$SCRATCH/ngircd.conf"

# In the foreground of a background job: the pid is the daemon's own, and
# with --nodaemon its log goes to the standard output.
"$server" --nodaemon --config "$SCRATCH/ngircd.conf" </dev/null >"$SCRATCH/ngircd.log" 2>&1 &
pid=$!

await_peer ngircd "$pid" "$address" "$port" "$SCRATCH/ngircd.log"
await_peer ngircd "$pid" "$address" 6697 "$SCRATCH/ngircd.log"
echo "NW_TEST_IRC=$address:$port" >>"$SCRATCH/peers.env"
echo "NW_TEST_IRC_TLS=$address:6697" >>"$SCRATCH/peers.env"
