#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one command inside a private desktop: an Xvfb server (24-bit), a session bus, a window
# manager (openbox unless --wm names another: icewm or fluxbox) and a PulseAudio daemon whose
# default source is the monitor of a null sink. With --scale S the screen is S times 1024x768 and
# Qt draws at a device-pixel ratio of S (QT_SCALE_FACTOR). Everything it starts is stopped
# afterwards by the PIDs it started. The command's exit status is returned.
#
#   tests/env/desktop-session.sh [--no-pulse] [--wm openbox|icewm|fluxbox] [--scale 1|1.5|2] [--keep]
#                                -- COMMAND ARGS...
#
# Inside COMMAND: DISPLAY, ORVALIS_TEST_WM (the window manager's name), PULSE_SERVER, ORVALIS_TEST_SINK (the null sink's name),
# ORVALIS_TEST_RUNTIME (the private folder), a private HOME, XDG_RUNTIME_DIR and XDG_CONFIG_HOME.
# The bring-up itself is in desktop-lib.sh, shared with bench/measure-program.sh.
set -u
# shellcheck source=tests/env/desktop-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop-lib.sh"

usage() {
  echo "usage: $0 [--no-pulse] [--wm openbox|icewm|fluxbox] [--scale 1|1.5|2] [--keep] -- COMMAND ARGS..." >&2
  exit 2
}

start_flags=() stop_flags=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-pulse) start_flags+=(--no-pulse); shift ;;
    --wm) [ $# -ge 2 ] || usage; start_flags+=(--wm "$2"); shift 2 ;;
    --scale) [ $# -ge 2 ] || usage; start_flags+=(--scale "$2"); shift 2 ;;
    --keep) stop_flags=(--keep); shift ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[ $# -gt 0 ] || usage

# A signal while it stops the desktop (a second ^C, or the one that ended the command arriving
# late) would cut the stop short and leave servers or the private folder behind.
trap 'trap "" INT TERM; desktop_stop "${stop_flags[@]}"' EXIT
trap 'exit 130' INT TERM
desktop_start "${start_flags[@]}" || exit

"$@"
