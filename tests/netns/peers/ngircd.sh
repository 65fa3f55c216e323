# The chat server: ngircd on 127.0.0.1:6667 inside the test namespace, with
# ident look-ups and DNS on (see ngircd.conf). Run by test.sh's start_peers
# with SCRATCH and PEERS set.
set -euo pipefail

address=127.0.0.1
port=6667
server=$(command -v ngircd || echo /usr/sbin/ngircd)

# In the foreground of a background job: the pid is the daemon's own, and
# with --nodaemon its log goes to the standard output.
"$server" --nodaemon --config "$PEERS/ngircd.conf" </dev/null >"$SCRATCH/ngircd.log" 2>&1 &
pid=$!

# Listening: a connect succeeds (the connection is dropped at once).
answers() {
  exec 3<>"/dev/tcp/$address/$port" || return 1
  exec 3<&- 3>&-
}

for ((try = 0; try < 100; try++)); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "ngircd ended at its start:"
    cat "$SCRATCH/ngircd.log"
    exit 1
  fi
  if answers 2>/dev/null; then
    echo "$pid" >"$SCRATCH/ngircd.pid"
    echo "NW_TEST_IRC=$address:$port" >>"$SCRATCH/peers.env"
    exit 0
  fi
  sleep 0.1
done
echo "ngircd did not answer on $address:$port within 10 s:"
cat "$SCRATCH/ngircd.log"
kill "$pid" 2>/dev/null || true
exit 1
