#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one command inside a private weston desktop: weston with Xwayland, drawn into an Xvfb
# server of its own (weston's X11 output), a session bus and a PulseAudio daemon as in
# desktop-session.sh. Weston's headless output takes no input, and a window is moved or maximised
# under weston only by weston itself; through its X11 output the tests press its own bindings
# (Super+drag moves, Super+Shift+M maximises) with xdotool on the outer server. Everything it
# starts is stopped afterwards by the PIDs it started; the command's exit status is returned.
#
#   tests/env/weston-session.sh [--keep] -- COMMAND ARGS...
#
# Inside COMMAND: DISPLAY (weston's Xwayland), WAYLAND_DISPLAY, ORVALIS_TEST_INPUT_DISPLAY (the
# outer X server, where weston's output window takes the keyboard and pointer at its 0,0),
# ORVALIS_TEST_WM=weston, and the sound server and private folders of desktop-session.sh. When
# weston cannot run here the command still runs, with ORVALIS_TEST_NO_WESTON saying why, so the
# tests that need weston skip with that reason.
set -u
# shellcheck source=tests/env/desktop-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop-lib.sh"

usage() { echo "usage: $0 [--keep] -- COMMAND ARGS..." >&2; exit 2; }

stop_flags=()
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) stop_flags=(--keep); shift ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[ $# -gt 0 ] || usage

weston_socket=orvalis-weston

# Weston names the X display it has taken for Xwayland in its log; Xwayland itself starts at the
# first X client, which this wait is.
weston_x_display() { sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$DESKTOP_RUN/weston.log"; }
weston_answers() {
  [ -S "$XDG_RUNTIME_DIR/$weston_socket" ] || return 1
  local display
  display=$(weston_x_display)
  [ -n "$display" ] && DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# No window manager on the outer server: weston's output window stays at 0,0 with the size asked,
# a little smaller than the server's screen. Weston's X11 output takes no pointer motion before the
# pointer has once entered its window, so the pointer goes out past it and back in.
weston_start() {
  desktop_need_tools weston Xwayland Xvfb xprop xdotool dbus-daemon dbus-send pulseaudio pactl \
    || return
  desktop_make_runtime || return
  desktop_export_env
  desktop_start_x || return
  desktop_start_bus || return
  desktop_start_pulse || return
  export ORVALIS_TEST_INPUT_DISPLAY=$DISPLAY
  local pid
  weston --backend=x11-backend.so --use-pixman --width=1000 --height=740 --xwayland \
    --socket="$weston_socket" --no-config --log="$DESKTOP_RUN/weston.log" >/dev/null 2>&1 &
  pid=$!
  desktop_track "$pid"
  desktop_wait_for "$pid" 100 weston_answers || desktop_failed weston "$DESKTOP_RUN/weston.log" || return
  xdotool mousemove 1010 750 mousemove 500 370 || return
  export WAYLAND_DISPLAY=$weston_socket ORVALIS_TEST_WM=weston
  DISPLAY=$(weston_x_display)
  export DISPLAY
}

# A signal while it stops the desktop (a second ^C, or the one that ended the command arriving
# late) would cut the stop short and leave servers or the private folder behind.
trap 'trap "" INT TERM; desktop_stop "${stop_flags[@]}"' EXIT
trap 'exit 130' INT TERM
if ! weston_start; then
  export ORVALIS_TEST_NO_WESTON="weston with Xwayland could not start here (see the log above)"
  desktop_log "$ORVALIS_TEST_NO_WESTON"
fi

"$@"
