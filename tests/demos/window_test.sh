#!/usr/bin/env bash
# One demo program's real window on a virtual display: it opens with its
# caption, its size and its place; a screenshot of it is kept; its buttons
# work, and it ends when told to.
#
#   window_test.sh PROGRAM EXECUTABLE SCREENSHOT_FOLDER CLOSE_WINDOW
#
# PROGRAM is the demo's folder name (info, dns-async, dns-sync, ping,
# chat); CLOSE_WINDOW the program that asks a window to close as a window
# manager's close button does. Positions are the forms' twips at 15 to the
# pixel.
set -euo pipefail

program=$1
executable=$2
shots=$3
close_window=$4
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
# shellcheck source=scripts/display.sh
source "$root/scripts/display.sh"

work=$(mktemp -d)
app_pid=
cleanup() {
  [[ -z $app_pid ]] || kill "$app_pid" 2>/dev/null || true
  [[ -z ${watcher_pid:-} ]] || kill "$watcher_pid" 2>/dev/null || true
  stop_virtual_display
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  say "FAILED: $*"
  if [[ -s $work/app.log ]]; then
    say "the program said:"
    cat "$work/app.log" >&2
  fi
  if [[ -s $work/irc.log ]]; then
    say "the watching chat client heard:"
    tail -n 20 "$work/irc.log" >&2
  fi
  [[ -z ${window:-} ]] || screenshot "$window" "$shots/$program-failed.png" || true
  exit 1
}

# Starts the program, behind the command words $@ when there are any.
start_program() {
  # The chat client's "Connect with TLS" trusts the test run's CA.
  if [[ -n ${NW_TEST_TLS_DIR:-} ]]; then export NW_CHAT_CAFILE=$NW_TEST_TLS_DIR/ca.pem; fi
  "$@" "$executable" >"$work/app.log" 2>&1 &
  app_pid=$!
}

# The window with caption $1 is there, $2 x $3 pixels, centred on the
# 1024 x 768 screen (no window manager: the program places it itself).
expect_window() {
  local caption=$1 width=$2 height=$3 X Y WIDTH HEIGHT SCREEN WINDOW
  window=$(await_window "$caption") || true
  [[ -n $window ]] || fail "no window \"$caption\""
  eval "$(xdotool getwindowgeometry --shell "$window")"
  ((WIDTH == width && HEIGHT == height)) ||
    fail "\"$caption\" is ${WIDTH}x$HEIGHT, not ${width}x$height"
  ((X == (1024 - width) / 2 && Y == (768 - height) / 2)) ||
    fail "\"$caption\" at $X,$Y is not centred"
  say "window \"$caption\", ${WIDTH}x$HEIGHT at $X,$Y"
}

# The program has ended by itself, with status 0 (at most 10 s).
expect_exit() {
  local try status=0
  for ((try = 0; try < 100; try++)); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "the program is still running after $1"
  wait "$app_pid" || status=$?
  app_pid=
  ((status == 0)) || fail "the program ended with status $status after $1"
  say "the program ended after $1"
}

# An idle program sleeps in the kernel: at most a tenth of the processor
# time over two seconds (the library's one-second timer still runs).
expect_idle() {
  local ticks=$(getconf CLK_TCK) before after
  before=$(awk '{ print $14 + $15 }' "/proc/$app_pid/stat")
  sleep 2
  after=$(awk '{ print $14 + $15 }' "/proc/$app_pid/stat")
  ((after - before <= ticks / 5)) ||
    fail "idle for 2 s, the program used $((after - before)) of $ticks ticks a second"
  say "idle: $((after - before)) ticks in 2 s"
}

# The rectangle $2,$3 of $4 x $5 pixels shows one colour alone: nothing
# of a text reaches it ($1 says where that is).
expect_blank() {
  local colours
  colours=$(xwd -silent -id "$window" | convert xwd:- -crop "${4}x${5}+${2}+${3}" +repage -unique-colors txt:- |
    tail -n +2 | wc -l)
  ((colours == 1)) || fail "text reaches $1 ($4 x $5 pixels at $2,$3 show $colours colours)"
  say "nothing drawn $1"
}

# Waits until the window shows the same twice, half a second apart (at
# most 10 s).
await_still() {
  local try before now
  before=$(window_look "$window")
  for ((try = 0; try < 20; try++)); do
    sleep 0.5
    now=$(window_look "$window")
    [[ $now == "$before" ]] && return 0
    before=$now
  done
  fail "the window kept changing"
}

# Clicks at $1,$2 and keeps the screenshot once the window has changed.
click_and_keep() {
  local before
  before=$(window_look "$window")
  click "$window" "$1" "$2"
  await_change "$window" "$before" || fail "the window did not change after the click at $1,$2"
  screenshot "$window" "$shots/$program.png"
}

# ---- the chat client against the test run's chat server and proxy -------------

irc=
watcher_pid=

# A second client in the channel #nwtest, keeping every line it hears in
# $work/irc.log (and answering the server's PING).
watch_channel() {
  local address=${NW_TEST_IRC%:*} port=${NW_TEST_IRC##*:}
  exec {irc}<>"/dev/tcp/$address/$port"
  printf 'NICK nwwatch\r\nUSER watch 0 * :window test\r\n' >&"$irc"
  : >"$work/irc.log"
  while IFS= read -r line; do
    line=${line%$'\r'}
    [[ $line != PING* ]] || printf 'PONG %s\r\n' "${line#PING }" >&"$irc"
    printf '%s\n' "$line" >>"$work/irc.log"
  done <&"$irc" &
  watcher_pid=$!
  heard ' 001 nwwatch ' || fail "the watching client was not welcomed"
  printf 'JOIN #nwtest\r\n' >&"$irc"
  heard ' 366 nwwatch #nwtest ' || fail "the watching client did not join #nwtest"
}

# The watching client has heard a line that the extended regular
# expression $1 matches (at most ${2:-10} s).
heard() {
  local try
  for ((try = 0; try < ${2:-10} * 10; try++)); do
    grep -qE -- "$1" "$work/irc.log" && return 0
    sleep 0.1
  done
  return 1
}

# How many users the chat server counts now, the watching client among
# them (its answer to LUSERS, at most 5 s).
users() {
  local before try
  before=$(grep -c ' 251 nwwatch ' "$work/irc.log" || true)
  printf 'LUSERS\r\n' >&"$irc"
  for ((try = 0; try < 50; try++)); do
    if (($(grep -c ' 251 nwwatch ' "$work/irc.log" || true) > before)); then
      grep ' 251 nwwatch ' "$work/irc.log" | tail -n 1 | sed -E 's/.*There are ([0-9]+) users.*/\1/'
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# The chat server counts more users than $1: the chat client's login is
# through (at most 30 s). Lines typed before that would go to the proxy in
# the middle of its hand-shake, where they are no chat at all.
await_login() {
  local try count
  for ((try = 0; try < 30; try++)); do
    count=$(users) || return 1
    ((count > $1)) && return 0
    sleep 1
  done
  return 1
}

# Types a line into the input line and presses Enter.
say_line() {
  xdotool mousemove --window "$window" 100 300 type --delay 5 -- "$1"
  press "$window" Return
}

# A line the chat client's user sent to the channel, as the watching
# client hears it.
client='^:\^A[0-9]+!'

# Joins #nwtest and says $1 there. The server takes a JOIN once the login
# is through (ident and DNS look-ups first) and refuses it before, so it
# is typed again until it is taken.
join_and_say() {
  local try
  for ((try = 0; try < 10; try++)); do
    say_line "JOIN #nwtest"
    heard "$client.* JOIN :?#nwtest" 2 && break
  done
  heard "$client.* JOIN :?#nwtest" 1 || fail "the chat client never joined #nwtest"
  say_line "PRIVMSG #nwtest :$1"
  heard "$client.* PRIVMSG #nwtest :$1" || fail "the line \"$1\" did not reach the channel"
}

# Opens the File menu and picks its item number $1 (from 1), by keys.
choose() {
  click "$window" 18 10
  local keys=()
  for ((i = 0; i < $1; i++)); do keys+=(Down); done
  press "$window" "${keys[@]}" Return
}

# How many rows at the bottom of window $1 (of height $HEIGHT, width
# $WIDTH) show the colour of its last row, down the middle.
bottom_band() {
  xwd -silent -id "$1" | convert xwd:- -crop "1x$HEIGHT+$((WIDTH / 2))+0" +repage -depth 8 txt:- |
    awk 'NR > 1 { colour[NR - 2] = $3 }
         END { n = NR - 1; k = 0
               while (k < n && colour[n - 1 - k] == colour[n - 1]) k++
               print k }'
}

chat_session() {
  [[ -n ${NW_TEST_IRC:-} && -n ${NW_TEST_SOCKS:-} ]] || {
    say "SKIPPED: needs the test run's chat server and SOCKS5 proxy (NW_TEST_IRC, NW_TEST_SOCKS)"
    exit 77
  }
  watch_channel
  # Maximized: with no window manager it takes the whole screen itself.
  window=$(await_window "Norvane SOCKS5") || true
  [[ -n $window ]] || fail "no window \"Norvane SOCKS5\""
  eval "$(xdotool getwindowgeometry --shell "$window")"
  ((X == 0 && Y == 0 && WIDTH == 1024 && HEIGHT == 768)) ||
    fail "\"Norvane SOCKS5\" is ${WIDTH}x$HEIGHT at $X,$Y, not maximized"
  say "window \"Norvane SOCKS5\", maximized"
  # The input line over the bottom of the empty output box keeps its
  # 225 twips: the band of its colour there is 15 pixels high.
  local band
  band=$(bottom_band "$window")
  ((band == 15)) || fail "the input line is $band pixels high, not 15"
  say "input line 15 pixels high, over the output box"
  local alone
  alone=$(users) || fail "the chat server does not answer LUSERS"
  choose 2  # Connect with SOCKS5
  await_login "$alone" || fail "the chat client did not log in through the proxy"
  join_and_say "hello from the window test"
  say "a line typed reached #nwtest through the proxy"
  screenshot "$window" "$shots/$program.png"
  choose 4  # Disconnect: does nothing
  choose 5  # Exit: does nothing
  say_line "PRIVMSG #nwtest :still here"
  heard "$client.* PRIVMSG #nwtest :still here" || fail "Disconnect or Exit ended the session"
  : >"$work/irc.log"
  choose 1  # Connect: closes the session through the proxy, logs in straight
  heard "$client.* QUIT" || fail "Connect did not end the session through the proxy"
  await_login "$alone" || fail "the chat client did not log in straight"
  join_and_say "hello straight"
  say "a line typed reached #nwtest straight"
  press "$window" Escape  # does nothing here, typing or not
  say_line "PRIVMSG #nwtest :after Escape"
  heard "$client.* PRIVMSG #nwtest :after Escape" || fail "Escape ended the session"
  kill -0 "$app_pid" 2>/dev/null || fail "Escape closed the window"
  say "Escape left the window and the session as they were"
  if [[ -n ${NW_TEST_IRC_TLS:-} ]]; then
    : >"$work/irc.log"
    choose 3  # Connect with TLS: closes the straight session, logs in on the TLS port
    heard "$client.* QUIT" || fail "Connect with TLS did not end the straight session"
    await_login "$alone" || fail "the chat client did not log in with TLS"
    join_and_say "hello with TLS"
    say "a line typed reached #nwtest with TLS"
  fi
  : >"$work/irc.log"
  "$close_window" "$window" || fail "could not ask the window to close"
  heard "$client.* QUIT" || fail "closing the window did not end the session"
  expect_exit "closing the window"
}

# ---- the run ------------------------------------------------------------------

# The info window under a machine name too long for the space beside its
# OK button (at 216,8, 50 x 25), in UTS and mount namespaces of its own
# whose hosts file has the name, so that looking it up asks no DNS server;
# nothing when such namespaces cannot be had.
info_with_long_name() {
  local name=a-machine-name-long-enough-to-run-under-the-ok-button namespace=()
  if unshare --uts --mount true 2>/dev/null; then
    namespace=(unshare --uts --mount)
  elif unshare --uts --mount --map-root-user true 2>/dev/null; then
    namespace=(unshare --uts --mount --map-root-user)
  else
    say "no UTS namespace here: the window with a long machine name is not checked"
    return 0
  fi
  printf '127.0.0.1 localhost\n127.0.1.100 %s\n' "$name" >"$work/hosts"
  start_program "${namespace[@]}" sh -c 'hostname "$1" && mount --bind "$2" /etc/hosts && exec "$3"' \
    sh "$name" "$work/hosts"
  expect_window "Winsock Information using NORVANE5.DLL" 272 136
  screenshot "$window" "$shots/$program-long-name.png"
  expect_blank "beside the OK button" 211 8 5 25
  click "$window" 240 20  # OK
  expect_exit "OK"
}

# The report of an echo that got no answer: its description line
# ("Destination host unreachable") fits the label (at 8,96, 225 wide):
# nothing is drawn in the 6 pixels before its right edge, which a line cut
# by the label's clip (3 pixels in from that edge) would reach.
ping_without_answer() {
  if [[ -z ${NW_TEST_BLACKHOLE:-} ]]; then
    say "no black hole (NW_TEST_BLACKHOLE): the report of an unanswered echo is not checked"
    return 0
  fi
  click "$window" 150 32  # the host box
  press "$window" End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace \
    BackSpace BackSpace BackSpace
  xdotool mousemove --window "$window" 150 32 type --delay 5 -- "$NW_TEST_BLACKHOLE"
  local before
  before=$(window_look "$window")
  click "$window" 268 32  # Ping
  await_change "$window" "$before" || fail "the window did not change after Ping"
  await_still
  screenshot "$window" "$shots/$program-no-answer.png"
  expect_blank "at the report's right edge" 227 96 6 113
}

start_virtual_display "$work/xvfb.log"

case $program in
  info)
    start_program
    expect_window "Winsock Information using NORVANE5.DLL" 272 136
    screenshot "$window" "$shots/$program.png"
    expect_idle
    click "$window" 240 20  # OK
    expect_exit "OK"
    info_with_long_name
    ;;
  dns-async | dns-sync)
    start_program
    if [[ $program == dns-async ]]; then
      expect_window "DNS Example (async) using NORVANE5.DLL" 322 89
    else
      expect_window "DNS Example (nonasync) using NORVANE5.DLL" 322 89
    fi
    click_and_keep 36 74  # "DNS!" with the host box's localhost
    expect_idle
    click "$window" 284 74  # Close
    expect_exit "Close"
    ;;
  ping)
    start_program
    expect_window "ICMPEcho using NORVANE5.DLL" 302 215
    click_and_keep 268 32  # "Ping" with the host box's localhost
    ping_without_answer
    click "$window" 268 68  # Quit
    expect_exit "Quit"
    ;;
  chat)
    start_program
    chat_session
    ;;
  *)
    fail "no window test for \"$program\""
    ;;
esac
say "screenshot: $shots/$program.png"
