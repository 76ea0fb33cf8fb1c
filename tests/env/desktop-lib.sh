# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Brings a private desktop up and down: an Xvfb server (24-bit), a session bus, a window manager
# (openbox, or icewm or fluxbox when told) and, unless told otherwise, a PulseAudio daemon whose
# default source is the monitor of a null sink. With --scale S, Qt draws at a device-pixel ratio
# of S on a screen S times 1024x768, so the windows meet the same 1024x768 in Qt's logical
# pixels.
# Sourced by tests/env/desktop-session.sh (the tests, ./test, ./run --demo) and by
# bench/measure-program.sh, so the desktop the meter is tested in is the one it is measured in.
#
#   . tests/env/desktop-lib.sh
#   trap desktop_stop EXIT
#   desktop_start [--no-pulse] [--wm openbox|icewm|fluxbox] [--scale 1|1.5|2] || exit
#                                          # 3: a tool is missing, 4: a server did not answer
#   desktop_track PID                      # stop PID too, before the servers
#   desktop_stop [--keep]                  # stops every tracked PID, newest first
#
# desktop_start exports DISPLAY, DBUS_SESSION_BUS_ADDRESS, a private HOME, XDG_RUNTIME_DIR,
# XDG_CONFIG_HOME, ORVALIS_TEST_RUNTIME (the private folder) and, with the sound server,
# PULSE_SERVER and ORVALIS_TEST_SINK (the null sink's name), and ORVALIS_TEST_WM (the window
# manager's name). It sets DESKTOP_XVFB_PID and
# DESKTOP_PULSE_PID for callers that measure those servers.
# Written for `set -u`; it does not rely on `set -e`.

DESKTOP_RUN=""
DESKTOP_PIDS=()
DESKTOP_XVFB_PID=""
DESKTOP_PULSE_PID=""
DESKTOP_SINK=meter
DESKTOP_WM=openbox
DESKTOP_SCALE=1

desktop_log() { echo "[desktop] $*" >&2; }

# desktop_need_tools NAME...: says which one is missing.
desktop_need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null \
      || { desktop_log "missing $tool (scripts/install-deps.sh build run test)"; return 3; }
  done
}

desktop_track() { DESKTOP_PIDS+=("$1"); }

# desktop_wait_for PID TRIES COMMAND...: retries COMMAND every 0.1 s until it succeeds; gives up
# early when the server PID has ended, since then it never will.
desktop_wait_for() {
  local pid=$1 tries=$2 i
  shift 2
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  "$@"
}

# desktop_failed NAME LOG: why a server did not come up.
desktop_failed() {
  desktop_log "$1 did not start"
  [ -f "$2" ] && cat "$2" >&2
  return 4
}

desktop_make_runtime() {
  DESKTOP_RUN=$(mktemp -d "${TMPDIR:-/tmp}/orvalis-desktop.XXXXXX") || return 4
  chmod 700 "$DESKTOP_RUN"
  mkdir -m 700 "$DESKTOP_RUN/xdg" "$DESKTOP_RUN/home" "$DESKTOP_RUN/pulse"
}

# Nothing of the user's own session may leak in: a private home and runtime folder, X only,
# and Qt pinned to the desktop's scale (1 unless told) so window sizes and pixels do not depend
# on the machine.
desktop_export_env() {
  export XDG_RUNTIME_DIR="$DESKTOP_RUN/xdg" HOME="$DESKTOP_RUN/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_DATA_HOME="$HOME/.local/share"
  export ORVALIS_TEST_RUNTIME="$DESKTOP_RUN"
  export QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$DESKTOP_SCALE QT_AUTO_SCREEN_SCALE_FACTOR=0
  unset SESSION_MANAGER WAYLAND_DISPLAY QT_ENABLE_HIGHDPI_SCALING QT_SCREEN_SCALE_FACTORS QT_FONT_DPI
}

desktop_x_answers() { xprop -root >/dev/null 2>&1; }
desktop_display_known() { [ -s "$DESKTOP_RUN/display" ]; }

# Xvfb picks a free display itself and writes its number to fd 3 once it accepts clients.
desktop_start_x() {
  local size
  size=$(awk -v s="$DESKTOP_SCALE" 'BEGIN { printf "%dx%d", 1024 * s, 768 * s }')
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset \
    3>"$DESKTOP_RUN/display" >"$DESKTOP_RUN/xvfb.log" 2>&1 &
  DESKTOP_XVFB_PID=$!
  desktop_track "$DESKTOP_XVFB_PID"
  desktop_wait_for "$DESKTOP_XVFB_PID" 100 desktop_display_known \
    || desktop_failed Xvfb "$DESKTOP_RUN/xvfb.log" || return
  DISPLAY=":$(head -n1 "$DESKTOP_RUN/display")"
  export DISPLAY
  desktop_wait_for "$DESKTOP_XVFB_PID" 100 desktop_x_answers \
    || desktop_failed Xvfb "$DESKTOP_RUN/xvfb.log" || return
  desktop_settle_keyboard
}

# The first key that xdotool sends (through XTest) to a fresh server switches the server's
# keyboard to XTest's own device, and every client is told that the keyboard map changed: a
# window manager then takes its key bindings again, and a binding pressed meanwhile (Alt+F4)
# goes by as if it had none. One key before any client connects, and the switch is over
# before there is anyone to tell. Without xdotool (./run --demo) nothing sends keys.
desktop_settle_keyboard() {
  command -v xdotool >/dev/null || return 0
  xdotool key shift
}

desktop_bus_answers() {
  dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply \
    /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1
}

desktop_start_bus() {
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$DESKTOP_RUN/dbus.sock"
  local pid
  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
    >"$DESKTOP_RUN/dbus.log" 2>&1 &
  pid=$!
  desktop_track "$pid"
  desktop_wait_for "$pid" 50 desktop_bus_answers || desktop_failed dbus-daemon "$DESKTOP_RUN/dbus.log"
}

# A window manager has taken the screen once the root window names its check window.
desktop_wm_answers() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# Each window manager with its defaults, apart from what would start other programs or
# depend on the user's own files.
desktop_start_wm() {
  local pid log="$DESKTOP_RUN/$DESKTOP_WM.log"
  case "$DESKTOP_WM" in
    openbox) openbox --sm-disable >"$log" 2>&1 & ;;
    icewm)
      mkdir -p "$HOME/.icewm"
      printf 'TaskBarAutoHide=0\nShowTaskBar=0\nTaskBarShowClock=0\n' >"$HOME/.icewm/preferences"
      icewm --replace >"$log" 2>&1 &
      ;;
    fluxbox)
      # Its own files from the defaults, with no toolbar (whose clock and pager would only
      # add windows), keys of its own (Alt+F4 closes, Alt+F10 maximises) and no wallpaper:
      # its style's wallpaper fails to be set here, and the box that says so comes up over the
      # tests' windows whenever the setter gives up, taking their clicks.
      mkdir -p "$HOME/.fluxbox"
      printf 'Mod1 F4 :Close\nMod1 F10 :Maximize\n' >"$HOME/.fluxbox/keys"
      printf 'background: unset\n' >"$HOME/.fluxbox/overlay"
      printf '%s\n' "session.keyFile: $HOME/.fluxbox/keys" 'session.screen0.toolbar.visible: false' \
        "session.styleOverlay: $HOME/.fluxbox/overlay" >"$HOME/.fluxbox/init"
      fluxbox -rc "$HOME/.fluxbox/init" >"$log" 2>&1 &
      ;;
  esac
  pid=$!
  desktop_track "$pid"
  desktop_wait_for "$pid" 100 desktop_wm_answers || desktop_failed "$DESKTOP_WM" "$log"
}

desktop_pulse_answers() { pactl info >/dev/null 2>&1; }

# Clients find only this daemon (its socket in the private folder) and never spawn another.
desktop_start_pulse() {
  local run=$DESKTOP_RUN
  cat >"$run/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$run/pulse/native
load-module module-null-sink sink_name=$DESKTOP_SINK rate=44100 channels=2 format=s16le sink_properties=device.description=MeterSink
set-default-sink $DESKTOP_SINK
set-default-source $DESKTOP_SINK.monitor
PA
  printf 'autospawn = no\ndefault-server = unix:%s/pulse/native\n' "$run" >"$run/client.conf"
  export ORVALIS_TEST_SINK=$DESKTOP_SINK
  export PULSE_RUNTIME_PATH="$run/pulse" PULSE_STATE_PATH="$run/pulse-state"
  export PULSE_CLIENTCONFIG="$run/client.conf" PULSE_SERVER="unix:$run/pulse/native"
  export PULSE_COOKIE="$HOME/pulse-cookie"
  env -u DISPLAY pulseaudio --daemonize=no --use-pid-file=no --system=no -n -F "$run/server.pa" \
    --exit-idle-time=-1 --disallow-exit --realtime=no --high-priority=no \
    --log-target=stderr >"$run/pulse.log" 2>&1 &
  DESKTOP_PULSE_PID=$!
  desktop_track "$DESKTOP_PULSE_PID"
  desktop_wait_for "$DESKTOP_PULSE_PID" 100 desktop_pulse_answers \
    || desktop_failed pulseaudio "$run/pulse.log"
}

desktop_start() {
  local pulse=1
  while [ $# -gt 0 ]; do
    case "$1" in
      --no-pulse) pulse=0; shift ;;
      --wm)
        case "${2:-}" in
          openbox | icewm | fluxbox) DESKTOP_WM=$2; shift 2 ;;
          *) desktop_log "unknown window manager '${2:-}' (openbox, icewm, fluxbox)"; return 2 ;;
        esac
        ;;
      --scale)
        case "${2:-}" in
          1 | 1.5 | 2) DESKTOP_SCALE=$2; shift 2 ;;
          *) desktop_log "unknown scale '${2:-}' (1, 1.5, 2)"; return 2 ;;
        esac
        ;;
      *) desktop_log "unknown option $1"; return 2 ;;
    esac
  done
  desktop_need_tools Xvfb "$DESKTOP_WM" xprop dbus-daemon dbus-send || return
  [ $pulse = 0 ] || desktop_need_tools pulseaudio pactl || return
  desktop_make_runtime || return
  desktop_export_env
  export ORVALIS_TEST_WM=$DESKTOP_WM
  desktop_start_x || return
  desktop_start_bus || return
  desktop_start_wm || return
  [ $pulse = 0 ] || desktop_start_pulse
}

desktop_stop_pid() {
  local p=$1 i
  kill -0 "$p" 2>/dev/null || { wait "$p" 2>/dev/null; return 0; }
  kill -TERM "$p" 2>/dev/null
  for ((i = 0; i < 30; i++)); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$p" 2>/dev/null && kill -KILL "$p" 2>/dev/null
  wait "$p" 2>/dev/null
  return 0
}

# Newest first, so clients go before the servers they talk to and the X server goes last.
desktop_stop() {
  local i
  for ((i = ${#DESKTOP_PIDS[@]} - 1; i >= 0; i--)); do desktop_stop_pid "${DESKTOP_PIDS[$i]}"; done
  DESKTOP_PIDS=()
  [ -n "$DESKTOP_RUN" ] || return 0
  if [ "${1:-}" = --keep ]; then desktop_log "kept $DESKTOP_RUN"; else rm -rf "$DESKTOP_RUN"; fi
  DESKTOP_RUN=""
}

# desktop_write_settings LINE...: the meter's stored settings in the private home, as the
# program reads them at start, e.g. desktop_write_settings '"AColor"=dword:00ff00ff'.
desktop_write_settings() {
  local dir="$XDG_CONFIG_HOME/Halvern"
  mkdir -p "$dir"
  {
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\n'
    printf '%s\n' "$@"
  } >"$dir/Varnesse.reg"
}
