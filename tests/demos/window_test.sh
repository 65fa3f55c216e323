#!/usr/bin/env bash
# One demo program's real window on a virtual display: it opens with its
# caption, its size and its place; a screenshot of it is kept; its buttons
# work, and it ends when told to.
#
#   window_test.sh PROGRAM EXECUTABLE SCREENSHOT_FOLDER
#
# PROGRAM is the demo's folder name (info, dns-async, dns-sync, ping,
# chat). Positions are the forms' twips at 15 to the pixel.
set -euo pipefail

program=$1
executable=$2
shots=$3
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
# shellcheck source=scripts/display.sh
source "$root/scripts/display.sh"

work=$(mktemp -d)
app_pid=
cleanup() {
  [[ -z $app_pid ]] || kill "$app_pid" 2>/dev/null || true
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
  exit 1
}

start_program() {
  "$executable" >"$work/app.log" 2>&1 &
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

# Clicks at $1,$2 and keeps the screenshot once the window has changed.
click_and_keep() {
  local before
  before=$(window_look "$window")
  click "$window" "$1" "$2"
  await_change "$window" "$before" || fail "the window did not change after the click at $1,$2"
  screenshot "$window" "$shots/$program.png"
}

start_virtual_display "$work/xvfb.log"
start_program

case $program in
  info)
    expect_window "Winsock Information using NORVANE5.DLL" 272 136
    screenshot "$window" "$shots/$program.png"
    click "$window" 240 20  # OK
    expect_exit "OK"
    ;;
  dns-async | dns-sync)
    if [[ $program == dns-async ]]; then
      expect_window "DNS Example (async) using NORVANE5.DLL" 322 89
    else
      expect_window "DNS Example (nonasync) using NORVANE5.DLL" 322 89
    fi
    click_and_keep 36 74  # "DNS!" with the host box's localhost
    click "$window" 284 74  # Close
    expect_exit "Close"
    ;;
  *)
    fail "no window test for \"$program\""
    ;;
esac
say "screenshot: $shots/$program.png"
