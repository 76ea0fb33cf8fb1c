#!/usr/bin/env bash
# Runs one command inside a private desktop: an Xvfb server (24-bit), a session bus, openbox
# and a PulseAudio daemon whose default source is the monitor of a null sink. Everything it
# starts is stopped afterwards by the PIDs it started. The command's exit status is returned.
#
#   tests/env/desktop-session.sh [--no-pulse] [--keep] -- COMMAND ARGS...
#
# Inside COMMAND: DISPLAY, PULSE_SERVER, ORVALIS_TEST_SINK (the null sink's name),
# ORVALIS_TEST_RUNTIME (the private folder), a private HOME, XDG_RUNTIME_DIR and XDG_CONFIG_HOME.
set -u

pulse=1 keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --no-pulse) pulse=0; shift ;;
    --keep) keep=1; shift ;;
    --) shift; break ;;
    *) echo "usage: $0 [--no-pulse] [--keep] -- COMMAND ARGS..." >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--no-pulse] [--keep] -- COMMAND ARGS..." >&2; exit 2; }

for tool in Xvfb openbox xprop dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "desktop-session: missing $tool (scripts/install-deps.sh test)" >&2; exit 3; }
done
if [ $pulse = 1 ]; then for tool in pulseaudio pactl; do
  command -v "$tool" >/dev/null || { echo "desktop-session: missing $tool" >&2; exit 3; }; done
fi

RUN=$(mktemp -d "${TMPDIR:-/tmp}/orvalis-desktop.XXXXXX")
chmod 700 "$RUN"
mkdir -m 700 "$RUN/xdg" "$RUN/home" "$RUN/pulse"
PIDS=()
log() { echo "[desktop] $*" >&2; }

stop_pid() {
  local p=$1 i
  kill -0 "$p" 2>/dev/null || { wait "$p" 2>/dev/null; return 0; }
  kill -TERM "$p" 2>/dev/null
  for i in $(seq 30); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$p" 2>/dev/null && kill -KILL "$p" 2>/dev/null
  wait "$p" 2>/dev/null
}
cleanup() {
  local i
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do stop_pid "${PIDS[$i]}"; done
  if [ $keep = 1 ]; then log "kept $RUN"; else rm -rf "$RUN"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export XDG_RUNTIME_DIR="$RUN/xdg" HOME="$RUN/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
export ORVALIS_TEST_RUNTIME="$RUN"
export QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 QT_AUTO_SCREEN_SCALE_FACTOR=0
unset SESSION_MANAGER WAYLAND_DISPLAY QT_ENABLE_HIGHDPI_SCALING

# Xvfb picks a free display itself and writes its number to fd 3.
exec 3>"$RUN/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$RUN/xvfb.log" 2>&1 &
PIDS+=($!)
exec 3>&-
for i in $(seq 100); do [ -s "$RUN/display" ] && break; sleep 0.1; done
[ -s "$RUN/display" ] || { echo "desktop-session: Xvfb did not start" >&2; cat "$RUN/xvfb.log" >&2; exit 4; }
export DISPLAY=":$(head -n1 "$RUN/display")"
for i in $(seq 100); do xprop -root >/dev/null 2>&1 && break; sleep 0.1; done

dbus-daemon --session --nofork --nopidfile --address="unix:path=$RUN/dbus.sock" >"$RUN/dbus.log" 2>&1 &
PIDS+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$RUN/dbus.sock"
for i in $(seq 50); do [ -S "$RUN/dbus.sock" ] && break; sleep 0.1; done

openbox --sm-disable >"$RUN/openbox.log" 2>&1 &
PIDS+=($!)
for i in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' \
  || { echo "desktop-session: openbox did not start" >&2; cat "$RUN/openbox.log" >&2; exit 4; }

if [ $pulse = 1 ]; then
  export ORVALIS_TEST_SINK=meter
  cat >"$RUN/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$RUN/pulse/native
load-module module-null-sink sink_name=meter rate=44100 channels=2 format=s16le sink_properties=device.description=MeterSink
set-default-sink meter
set-default-source meter.monitor
PA
  printf 'autospawn = no\ndefault-server = unix:%s/pulse/native\n' "$RUN" >"$RUN/client.conf"
  export PULSE_RUNTIME_PATH="$RUN/pulse" PULSE_STATE_PATH="$RUN/pulse-state"
  export PULSE_CLIENTCONFIG="$RUN/client.conf" PULSE_SERVER="unix:$RUN/pulse/native"
  export PULSE_COOKIE="$HOME/pulse-cookie"
  env -u DISPLAY pulseaudio --daemonize=no --use-pid-file=no --system=no -n -F "$RUN/server.pa" \
      --exit-idle-time=-1 --disallow-exit --realtime=no --high-priority=no \
      --log-target=stderr >"$RUN/pulse.log" 2>&1 &
  PIDS+=($!)
  for i in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || { echo "desktop-session: pulseaudio did not start" >&2; cat "$RUN/pulse.log" >&2; exit 4; }
fi

"$@"
