# Sourced by the peer scripts (not a peer itself: test.sh runs only *.sh).

# await_peer NAME PID ADDRESS PORT LOG: waits until the daemon PID accepts
# connections on ADDRESS:PORT, then writes its pid to $SCRATCH/NAME.pid.
# Fails (showing the daemon's LOG) when the daemon ends or does not answer
# within 10 s.
await_peer() {
  local name=$1 pid=$2 address=$3 port=$4 log=$5 try
  for ((try = 0; try < 200; try++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$name ended before it accepted connections:"
      cat "$log"
      return 1
    fi
    # One plain connection through bash's /dev/tcp.
    if (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null; then
      echo "$pid" >"$SCRATCH/$name.pid"
      return 0
    fi
    sleep 0.05
  done
  echo "$name did not accept connections on $address:$port within 10 s:"
  cat "$log"
  kill "$pid" 2>/dev/null || true
  return 1
}
