#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The whole running program, measured the way a user runs it: in the private desktop of
# tests/env/desktop-lib.sh (Xvfb, openbox, session bus, PulseAudio with a null sink whose monitor
# is the default source), a stereo 1 kHz tone at L -6 / R -12 dBFS playing into the sink, then
# the program. Each run has a fresh desktop. Per run, over DURATION s from WARMUP s after start:
#   process CPU  user + system of the program's process tree, % of one core
#   system CPU   that plus the PulseAudio daemon, the Xvfb server and the tone player, each of
#                which is also shown on its own
#   peak RSS and private (anonymous) memory of the program's process tree
#   first drawn  the time from start to the first drawn buffer (Orvalis only)
# Prints each run, the medians of RUNS runs and, with --compare, the ratios of Orvalis to the
# other program.
#
#   bench/measure-program.sh                         # Orvalis, built in BUILD_DIR
#   bench/measure-program.sh -- COMMAND ARGS...      # another program alone
#   bench/measure-program.sh --compare COMMAND ARGS...  # both, their runs interleaved
#   RATES="40 20 13" PLAY_LATENCY_MS= bench/measure-program.sh  # Orvalis at each update rate
#
# Knobs (defaults in brackets): RUNS [3]  WARMUP [5]  DURATION [30]  TONE [moving: 1.3 Hz
# tremolo, so the bars move every buffer; steady]  PLAY_LATENCY_MS [25: the tone player's
# latency; empty for pacat's default of about 2 s, with which the null sink works in blocks
# that long; the slower update rates only save wake-ups when the player lets the sink run in
# longer blocks]  RATES [40: Orvalis's --update-rate, one row per rate given]
# BUILD_DIR [build-measure]  OUT [a fresh folder under /tmp; screenshots land there]
# TRUE_PEAK [0; 1 stores "True peak" on for Orvalis's runs, so its lamp reads true peaks]
# LOUDNESS_PANEL [0; 1 stores "Loudness panel" on for Orvalis's runs: its cost is a --compare
# against the same program, which runs in its fresh desktop with no settings, the panel clear]
# TOOLTIP [0; 1 rests the pointer on the meter's bars through the measurement, so its tooltip
# is shown and followed; "compare" measures Orvalis both ways, interleaved]
set -u
cd "$(dirname "$0")/.." || exit
root=$PWD
# shellcheck source=tests/env/desktop-lib.sh
. tests/env/desktop-lib.sh

RUNS=${RUNS:-3}
read -r -a RATES <<<"${RATES:-40}"
WARMUP=${WARMUP:-5}
DURATION=${DURATION:-30}
TONE=${TONE:-moving}
PLAY_LATENCY_MS=${PLAY_LATENCY_MS-25}
BUILD_DIR=${BUILD_DIR:-build-measure}
TRUE_PEAK=${TRUE_PEAK:-0}
LOUDNESS_PANEL=${LOUDNESS_PANEL:-0}
TOOLTIP=${TOOLTIP:-0}
OUT=${OUT:-}
HZ=$(getconf CLK_TCK)
# The first L bar is drawn in this colour (magenta, stored as 0x00BBGGRR), which nothing else
# on the screen has, so the probe can tell when the first buffer is drawn.
PROBE_RGB=FF00FF
PROBE_COLOUR=00ff00ff
PROBE_TIMEOUT_MS=10000

usage() {
  echo "usage: $0 [-- COMMAND ARGS... | --compare COMMAND ARGS...]" >&2
  exit 2
}

# What is measured: Orvalis (own=1), another program (other), or both.
own=1 other=()
case "${1:-}" in
  "") ;;
  --) shift; own=0; [ $# -gt 0 ] || usage; other=("$@") ;;
  --compare) shift; [ "${1:-}" != -- ] || shift; [ $# -gt 0 ] || usage; other=("$@") ;;
  *) usage ;;
esac
if [ ${#other[@]} -gt 0 ]; then
  command -v "${other[0]}" >/dev/null || { echo "missing ${other[0]}" >&2; exit 3; }
fi
desktop_need_tools Xvfb openbox xprop dbus-daemon dbus-send pulseaudio pactl pacat sox import \
  || exit 3
case "$TOOLTIP" in 0) ;; 1|compare) desktop_need_tools xdotool || exit 3 ;; *) echo "TOOLTIP: 0, 1 or compare" >&2; exit 2 ;; esac
case "$TONE" in steady) MOD=() ;; moving) MOD=(tremolo 1.3 60) ;; *) echo "TONE: steady or moving" >&2; exit 2 ;; esac

build_orvalis() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALIS_TESTS=ON \
        -DORVALIS_BENCH=OFF >/dev/null || return 4
  cmake --build "$BUILD_DIR" --target orvalis first_frame_probe >/dev/null || return 4
}

# One tone file for every run, long enough to outlast the probe, the warm-up and the window.
make_tone() {
  local dir=$1 len=$((PROBE_TIMEOUT_MS / 1000 + WARMUP + DURATION + 30))
  sox -D -n -r 44100 -b 16 -c 1 "$dir/l.wav" synth "$len" sine 1000 "${MOD[@]}" vol -6dB &&
  sox -D -n -r 44100 -b 16 -c 1 "$dir/r.wav" synth "$len" sine 1000 "${MOD[@]}" vol -12dB &&
  sox -M "$dir/l.wav" "$dir/r.wav" "$dir/tone.wav"
}

tree_pids() { local p=$1 c; echo "$p"; for c in $(ps -o pid= --ppid "$p" 2>/dev/null); do tree_pids "$c"; done; }
# utime + stime, in clock ticks; the command name may hold spaces, so count from its ')'.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
tree_ticks() { local s=0 p; for p in $(tree_pids "$1"); do s=$((s + $(ticks "$p"))); done; echo $s; }
status_kb() {  # status_kb PID FIELD: summed over the process tree
  local s=0 p v
  for p in $(tree_pids "$1"); do v=$(awk -v f="$2:" '$1 == f {print $2}' "/proc/$p/status" 2>/dev/null); s=$((s + ${v:-0})); done
  echo $s
}
# The counters of the program's tree, the sound server, the X server and the tone player, read
# together so they cover the same interval.
cpu_sample() { echo "$(date +%s%N) $(tree_ticks "$1") $(ticks "$2") $(ticks "$3") $(ticks "$4")"; }

# Starts the probe and waits until it watches the screen; its PID in probe_pid. Not run in a
# $(...), so that the probe stays this shell's child to wait for.
start_probe() {
  local out=$1 i
  "$root/$BUILD_DIR/tests/e2e/first_frame_probe" "$PROBE_RGB" "$PROBE_TIMEOUT_MS" >"$out" 2>/dev/null &
  probe_pid=$!
  desktop_track "$probe_pid"
  for i in $(seq 200); do grep -q ready "$out" 2>/dev/null && break; sleep 0.05; done
}

# one_run NAME N PROBE TIP COMMAND...: one run in a fresh desktop; prints "process_pct
# system_pct pulse_pct xvfb_pct player_pct peak_rss_mib anon_mib first_ms" (first_ms "-" without
# a probe).
one_run() (
  local name=$1 n=$2 probe=$3 tip=$4
  shift 4
  trap desktop_stop EXIT
  trap 'exit 130' INT TERM
  desktop_start || exit
  local run=$DESKTOP_RUN

  pacat --playback --device="$ORVALIS_TEST_SINK" --file-format=wav \
        ${PLAY_LATENCY_MS:+--latency-msec=$PLAY_LATENCY_MS} "$work/tone.wav" >/dev/null 2>&1 &
  local player=$!
  desktop_track "$player"
  # An idle null sink holds its first blocks back; let the tone settle before the start.
  sleep 3

  local probe_pid=""
  if [ "$probe" = 1 ]; then
    desktop_write_settings "\"AColor\"=dword:$PROBE_COLOUR" \
      "\"TruePeak\"=dword:$(printf %08x "$TRUE_PEAK")" \
      "\"LoudnessPanel\"=dword:$(printf %08x "$LOUDNESS_PANEL")"
    start_probe "$run/probe.out"
  fi
  local t0; t0=$(date +%s%N)
  "$@" >"$run/prog.log" 2>&1 &
  local prog=$!
  desktop_track "$prog"

  local first_ms=-
  if [ -n "$probe_pid" ] && wait "$probe_pid"; then
    first_ms=$(awk -v t0="$t0" 'NR == 2 { printf "%.0f", ($1 - t0) / 1e6 }' "$run/probe.out")
  fi
  # The warm-up counts from the start for every program, however long the probe watched.
  sleep "$(awk -v t0="$t0" -v now="$(date +%s%N)" -v w="$WARMUP" \
    'BEGIN { s = w - (now - t0) / 1e9; printf "%.3f", (s > 0 ? s : 0) }')"
  kill -0 "$prog" 2>/dev/null || { desktop_log "$name ended during the warm-up:"; cat "$run/prog.log" >&2; exit 1; }
  if [ "$tip" = 1 ]; then
    "$root/bench/hover-meter.sh" &
    desktop_track $!
    sleep 1.5  # the pointer's rest before the tooltip shows
  fi

  local before after
  before=$(cpu_sample "$prog" "$DESKTOP_PULSE_PID" "$DESKTOP_XVFB_PID" "$player")
  sleep "$DURATION"
  after=$(cpu_sample "$prog" "$DESKTOP_PULSE_PID" "$DESKTOP_XVFB_PID" "$player")
  kill -0 "$prog" 2>/dev/null || { desktop_log "$name ended during the measurement:"; cat "$run/prog.log" >&2; exit 1; }
  kill -0 "$player" 2>/dev/null || { desktop_log "the tone ended during the measurement"; exit 1; }
  local hwm anon
  hwm=$(status_kb "$prog" VmHWM); anon=$(status_kb "$prog" RssAnon)
  import -window root "$OUT/$name-$n.png" 2>/dev/null

  awk -v hz="$HZ" -v hwm="$hwm" -v anon="$anon" -v f="$first_ms" -v b="$before" -v a="$after" 'BEGIN {
    split(b, x); split(a, y); s = (y[1] - x[1]) / 1e9
    for (i = 2; i <= 5; i++) pct[i] = 100 * (y[i] - x[i]) / hz / s
    printf "%.2f %.2f %.2f %.2f %.2f %.1f %.1f %s\n", pct[2], pct[2] + pct[3] + pct[4] + pct[5],
           pct[3], pct[4], pct[5], hwm / 1024, anon / 1024, f }'
)

# median FORMAT: the median of the numbers on stdin, "-" when there are none.
median() {
  sort -g | awk -v f="$1" '{ v[NR] = $1 }
    END { if (NR == 0) print "-"; else printf f "\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# column FILE K: the median of column K of a results file, runs without a value left out,
# printed as precisely as the runs are.
column() {
  local format=%.2f
  [ "$2" -lt 6 ] || format=%.1f
  [ "$2" -lt 8 ] || format=%.0f
  awk -v k="$2" '$k != "-" { print $k }' "$1" | median "$format"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f\n", a / b }'; }

print_row() {  # print_row RUN PROGRAM FIGURES...
  printf '%-10s %-10s %8s %8s %8s %8s %8s %9s %9s %8s\n' "$@"
}
print_header() {
  print_row "" "" process system pulse Xvfb player "peak RSS" private first
  print_row run program "CPU %" "CPU %" "CPU %" "CPU %" "CPU %" MiB MiB "drawn ms"
}

# The programs, by index: a name, whether it is Orvalis (probe and settings apply) and its
# update rate.
names=() owns=() rates=() tips=()
if [ $own = 1 ]; then
  build_orvalis || exit 4
  for rate in "${RATES[@]}"; do
    if [ ${#RATES[@]} = 1 ]; then names+=(orvalis); else names+=("orvalis-$rate"); fi
    owns+=(1); rates+=("$rate"); tips+=("$([ "$TOOLTIP" = 1 ] && echo 1 || echo 0)")
  done
  if [ "$TOOLTIP" = compare ]; then
    names+=(orvalis-tooltip); owns+=(1); rates+=("${RATES[0]}"); tips+=(1)
  fi
fi
if [ ${#other[@]} -gt 0 ]; then
  names+=("$(basename "${other[0]}")"); owns+=(0); tips+=(0)
fi
# Both names are used in file names; two builds of the same program must not share them.
[ ${#names[@]} = 1 ] || [ "${names[0]}" != "${names[1]}" ] || names[1]="${names[1]}-2"

[ -n "$OUT" ] || OUT=$(mktemp -d "${TMPDIR:-/tmp}/orvalis-measure.XXXXXX") || exit 4
mkdir -p "$OUT"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvalis-measure-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
make_tone "$work" || exit 4

# measure N I: run N of program I, recorded in the results file of I and printed.
measure() {
  local n=$1 i=$2 line figures
  if [ "${owns[$i]}" = 1 ]; then
    line=$(one_run "${names[$i]}" "$n" 1 "${tips[$i]}" "$root/$BUILD_DIR/app/orvalis" \
      --update-rate "${rates[$i]}") || return
  else
    line=$(one_run "${names[$i]}" "$n" 0 0 "${other[@]}") || return
  fi
  echo "$line" >>"$work/results-$i"
  read -r -a figures <<<"$line"
  print_row "$n" "${names[$i]}" "${figures[@]}"
}

echo "tone $TONE, player latency ${PLAY_LATENCY_MS:-default}, $RUNS runs of ${DURATION} s after ${WARMUP} s"
print_header
for n in $(seq "$RUNS"); do
  # Interleaved, and each round starts with the program that went second in the last, so a
  # drift of the machine's state (clock, caches, other load) falls on both alike.
  order=("${!names[@]}")
  if [ ${#order[@]} = 2 ] && [ $((n % 2)) = 0 ]; then order=(1 0); fi
  for i in "${order[@]}"; do measure "$n" "$i" || exit 1; done
done

# medians I: the median of each figure over the runs of program I, on one line.
medians() {
  local k m=()
  for k in 1 2 3 4 5 6 7 8; do m+=("$(column "$work/results-$1" "$k")"); done
  echo "${m[*]}"
}
for i in "${!names[@]}"; do
  read -r -a figures <<<"$(medians "$i")"
  print_row median "${names[$i]}" "${figures[@]}"
done
if [ ${#names[@]} = 2 ] && [ $own = 1 ] && [ "$TOOLTIP" = compare ]; then
  read -r -a m0 <<<"$(medians 0)"
  read -r -a m1 <<<"$(medians 1)"
  echo "with the tooltip / without: process CPU $(ratio "${m1[0]}" "${m0[0]}")," \
       "system CPU $(ratio "${m1[1]}" "${m0[1]}")"
elif [ ${#names[@]} = 2 ] && [ $own = 1 ]; then
  read -r -a m0 <<<"$(medians 0)"
  read -r -a m1 <<<"$(medians 1)"
  echo "${names[0]} / ${names[1]}: process CPU $(ratio "${m0[0]}" "${m1[0]}")," \
       "private memory $(ratio "${m0[6]}" "${m1[6]}")"
fi
echo "screenshots: $OUT"
