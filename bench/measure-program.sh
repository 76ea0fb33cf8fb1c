#!/usr/bin/env bash
# The whole running program, measured the way a user runs it: a private Xvfb, openbox, session
# bus and PulseAudio daemon (null sink, its monitor the default source), a stereo 1 kHz tone at
# L -6 / R -12 dBFS, then the meter. Per run: CPU % of one core (user + system of the program's
# process tree over DURATION s after WARMUP s), peak RSS, private (anonymous) memory, and the time
# from start to the first drawn buffer. Prints each run and the median of RUNS runs.
#
#   bench/measure-program.sh                 # the meter, built in build-measure/
#   bench/measure-program.sh -- pavumeter    # any other program in the same harness
#
# Knobs (defaults in brackets): RUNS [3]  WARMUP [5]  DURATION [30]  TONE [moving: 1.3 Hz
# tremolo, so the bars move every buffer; steady]  PLAY_LATENCY_MS [25: the tone player's
# latency; empty for pacat's default of about 2 s, with which the null sink works in blocks
# that long]  BUILD_DIR [build-measure]  OUT [a fresh folder under /tmp; screenshots land there]
set -u
cd "$(dirname "$0")/.."
root=$PWD

RUNS=${RUNS:-3}
WARMUP=${WARMUP:-5}
DURATION=${DURATION:-30}
TONE=${TONE:-moving}
PLAY_LATENCY_MS=${PLAY_LATENCY_MS-25}
BUILD_DIR=${BUILD_DIR:-build-measure}
OUT=${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/orvalis-measure.XXXXXX")}
HZ=$(getconf CLK_TCK)
# The first L bar is drawn in this colour (magenta, stored as 0x00BBGGRR), which nothing else
# on the screen has, so the probe can tell when the first buffer is drawn.
PROBE_RGB=FF00FF
PROBE_COLOUR=00ff00ff

own=1
if [ "${1:-}" = "--" ]; then
  shift
  own=0
  [ $# -gt 0 ] || { echo "usage: $0 [-- COMMAND ARGS...]" >&2; exit 2; }
fi

for tool in Xvfb openbox dbus-daemon pulseaudio pactl pacat sox import; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh build run test)" >&2; exit 3; }
done
case "$TONE" in steady) MOD="" ;; moving) MOD="tremolo 1.3 60" ;; *) echo "TONE: steady or moving" >&2; exit 2 ;; esac

if [ $own = 1 ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALIS_TESTS=ON \
        -DORVALIS_BENCH=OFF >/dev/null || exit 4
  cmake --build "$BUILD_DIR" --target orvalis first_frame_probe >/dev/null || exit 4
  set -- "$root/$BUILD_DIR/app/orvalis"
  probe="$root/$BUILD_DIR/tests/e2e/first_frame_probe"
fi
mkdir -p "$OUT"

PIDS=()
log() { echo "[measure] $*" >&2; }
stop_pid() {
  local p=$1 i
  kill -0 "$p" 2>/dev/null || { wait "$p" 2>/dev/null; return 0; }
  kill -TERM "$p" 2>/dev/null
  for i in $(seq 30); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$p" 2>/dev/null && kill -KILL "$p" 2>/dev/null
  wait "$p" 2>/dev/null
}
stop_all() {
  local i
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do stop_pid "${PIDS[$i]}"; done
  PIDS=()
}
trap 'exit 130' INT TERM

tree_pids() { local p=$1 c; echo "$p"; for c in $(ps -o pid= --ppid "$p" 2>/dev/null); do tree_pids "$c"; done; }
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
tree_ticks() { local s=0 p; for p in $(tree_pids "$1"); do s=$((s + $(ticks "$p"))); done; echo $s; }
status_kb() {  # status_kb PID FIELD: summed over the process tree
  local s=0 p v
  for p in $(tree_pids "$1"); do v=$(awk -v f="$2:" '$1 == f {print $2}' "/proc/$p/status" 2>/dev/null); s=$((s + ${v:-0})); done
  echo $s
}

# One run in a fresh private desktop; prints "cpu_pct peak_rss_mib anon_mib first_ms".
one_run() {
  local n=$1; shift
  RUN=$(mktemp -d "${TMPDIR:-/tmp}/orvalis-measure-run.XXXXXX")
  chmod 700 "$RUN"; mkdir -m 700 "$RUN/xdg" "$RUN/home" "$RUN/pulse"
  (
    trap stop_all EXIT
    export XDG_RUNTIME_DIR="$RUN/xdg" HOME="$RUN/home" XDG_CONFIG_HOME="$RUN/home/.config"
    export XDG_CACHE_HOME="$RUN/home/.cache" XDG_DATA_HOME="$RUN/home/.local/share"
    export QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1
    unset SESSION_MANAGER WAYLAND_DISPLAY

    exec 3>"$RUN/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$RUN/xvfb.log" 2>&1 &
    PIDS+=($!); exec 3>&-
    for i in $(seq 100); do [ -s "$RUN/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n1 "$RUN/display")"
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$RUN/dbus.sock" >/dev/null 2>&1 &
    PIDS+=($!); export DBUS_SESSION_BUS_ADDRESS="unix:path=$RUN/dbus.sock"
    openbox --sm-disable >/dev/null 2>&1 &
    PIDS+=($!)

    cat >"$RUN/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$RUN/pulse/native
load-module module-null-sink sink_name=meter rate=44100 channels=2 format=s16le
set-default-sink meter
set-default-source meter.monitor
PA
    printf 'autospawn = no\ndefault-server = unix:%s/pulse/native\n' "$RUN" >"$RUN/client.conf"
    export PULSE_RUNTIME_PATH="$RUN/pulse" PULSE_STATE_PATH="$RUN/pulse-state"
    export PULSE_CLIENTCONFIG="$RUN/client.conf" PULSE_SERVER="unix:$RUN/pulse/native"
    env -u DISPLAY pulseaudio --daemonize=no --use-pid-file=no --system=no -n -F "$RUN/server.pa" \
        --exit-idle-time=-1 --disallow-exit --realtime=no --high-priority=no >"$RUN/pulse.log" 2>&1 &
    PIDS+=($!)
    for i in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

    local len=$((WARMUP + DURATION + 60))
    sox -D -n -r 44100 -b 16 -c 1 "$RUN/l.wav" synth "$len" sine 1000 $MOD vol -6dB
    sox -D -n -r 44100 -b 16 -c 1 "$RUN/r.wav" synth "$len" sine 1000 $MOD vol -12dB
    sox -M "$RUN/l.wav" "$RUN/r.wav" "$RUN/tone.wav"
    pacat --playback --device=meter --file-format=wav ${PLAY_LATENCY_MS:+--latency-msec=$PLAY_LATENCY_MS} \
          "$RUN/tone.wav" >/dev/null 2>&1 &
    PIDS+=($!)
    # An idle null sink holds its first blocks back; let the tone settle before the start.
    sleep 3

    local first_ms=- probe_pid=""
    if [ $own = 1 ]; then
      mkdir -p "$XDG_CONFIG_HOME/Halvern"
      printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\n"AColor"=dword:%s\n' \
        "$PROBE_COLOUR" >"$XDG_CONFIG_HOME/Halvern/Varnesse.reg"
      "$probe" "$PROBE_RGB" 10000 >"$RUN/probe.out" 2>/dev/null &
      probe_pid=$!; PIDS+=($probe_pid)
      for i in $(seq 200); do grep -q ready "$RUN/probe.out" 2>/dev/null && break; sleep 0.05; done
    fi
    local t0; t0=$(date +%s%N)
    "$@" >"$RUN/prog.log" 2>&1 &
    local prog=$!; PIDS+=($prog)
    if [ -n "$probe_pid" ]; then
      wait "$probe_pid" && first_ms=$(awk -v t0="$t0" 'NR == 2 { printf "%.0f", ($1 - t0) / 1e6 }' "$RUN/probe.out")
    fi
    sleep "$WARMUP"
    kill -0 "$prog" 2>/dev/null || { log "the program ended during the warm-up:"; cat "$RUN/prog.log" >&2; exit 1; }
    local c0 c1 w0 w1
    w0=$(date +%s%N); c0=$(tree_ticks "$prog")
    sleep "$DURATION"
    w1=$(date +%s%N); c1=$(tree_ticks "$prog")
    local hwm anon
    hwm=$(status_kb "$prog" VmHWM); anon=$(status_kb "$prog" RssAnon)
    import -window root "$OUT/$(basename "$1")-$n.png" 2>/dev/null
    awk -v c="$((c1 - c0))" -v hz="$HZ" -v w0="$w0" -v w1="$w1" -v hwm="$hwm" -v anon="$anon" -v f="$first_ms" \
      'BEGIN { printf "%.2f %.1f %.1f %s\n", 100 * c / hz / ((w1 - w0) / 1e9), hwm / 1024, anon / 1024, f }'
    stop_all
  )
  local status=$?
  rm -rf "$RUN"
  return $status
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

results=()
for n in $(seq "$RUNS"); do
  line=$(one_run "$n" "$@") || exit 1
  read -r cpu rss anon first <<<"$line"
  echo "run $n: cpu_pct=$cpu peak_rss_mib=$rss anon_mib=$anon first_drawn_ms=$first"
  results+=("$line")
done
col() { printf '%s\n' "${results[@]}" | awk -v k="$1" '$k != "-" { print $k }' | median; }
echo "$(basename "$1") median of $RUNS (tone $TONE, player latency ${PLAY_LATENCY_MS:-default}):" \
     "cpu_pct=$(col 1) peak_rss_mib=$(col 2) anon_mib=$(col 3) first_drawn_ms=$(col 4)"
echo "screenshots: $OUT"
