# A virtual display and what the scripts do with the windows on it: wait
# for a window by its caption, screenshot it, click it, see it change.
# Sourced by run.sh and the demos' window tests, after packages.sh.

xvfb_pid=

# Starts Xvfb on a display number nobody uses and exports DISPLAY. Its
# messages go to the file $1.
start_virtual_display() {
  local log=$1 number
  coproc XVFB { exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>"$log"; }
  xvfb_pid=$XVFB_PID
  # Xvfb writes the number once it takes connections.
  if ! read -r -t 20 -u "${XVFB[0]}" number; then
    say "Xvfb did not start:"
    cat "$log" >&2
    return 1
  fi
  export DISPLAY=:$number
}

stop_virtual_display() {
  [[ -n $xvfb_pid ]] || return 0
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
}

# The id of the visible window whose caption is exactly $1, once it is
# there (at most $2 seconds, 20 by default).
await_window() {
  local pattern
  pattern=$(printf '%s' "$1" | sed 's/[][\\.^$*+?(){}|]/\\&/g')
  timeout "${2:-20}" xdotool search --sync --onlyvisible --name "^$pattern\$" | head -n 1
}

# Saves what window $1 shows as the PNG file $2.
screenshot() {
  mkdir -p "$(dirname "$2")"
  xwd -silent -id "$1" | convert xwd:- -strip "png:$2"
}

# A fingerprint of what window $1 shows now.
window_look() { xwd -silent -id "$1" | md5sum | cut -d' ' -f1; }

# Waits until window $1 shows something other than the fingerprint $2
# (at most 10 s); false when it never did.
await_change() {
  local try
  for ((try = 0; try < 100; try++)); do
    [[ $(window_look "$1") != "$2" ]] && return 0
    sleep 0.1
  done
  return 1
}

# Clicks window $1 at x $2, y $3 (window pixels).
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

# Presses keys ($2 ...: xdotool key names) in window $1. Without a window
# manager the keyboard follows the pointer, so the pointer goes there first.
press() {
  local window=$1
  shift
  xdotool mousemove --window "$window" 1 1 key "$@"
}
