#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The user-space instructions the running program spends per buffer, counted by callgrind: the
# program under valgrind in the private desktop of tests/env/desktop-lib.sh, the moving tone of
# bench/measure-program.sh playing into the null sink, the counters zeroed WARMUP s after the
# start and dumped DURATION s later. A buffer is 1100 frames at 44.1 kHz, so the interval held
# DURATION × 44100 / 1100 of them. Prints the total per buffer and the inclusive cost per buffer
# of each function that FUNCTIONS names; the dump stays in OUT for callgrind_annotate.
#
#   bench/callgrind-program.sh                     # Orvalis at the default update rate
#   bench/callgrind-program.sh --update-rate 20    # any further arguments go to the program
#
# Knobs (defaults in brackets): WARMUP [10]  DURATION [20]  PLAY_LATENCY_MS [25]
# FUNCTIONS [MeterRenderer::paint_column MeterRenderer::draw_frame]  BUILD_DIR [build-measure]  OUT [a fresh folder under /tmp]
# LOUDNESS_PANEL [0; 1 stores "Loudness panel" on]
# TOOLTIP [0; 1 rests the pointer on the meter's bars from the warm-up on, so the tooltip is shown]
set -u
cd "$(dirname "$0")/.." || exit
root=$PWD
# shellcheck source=tests/env/desktop-lib.sh
. tests/env/desktop-lib.sh

WARMUP=${WARMUP:-10}
DURATION=${DURATION:-20}
PLAY_LATENCY_MS=${PLAY_LATENCY_MS-25}
read -r -a FUNCTIONS <<<"${FUNCTIONS:-MeterRenderer::paint_column MeterRenderer::draw_frame}"
BUILD_DIR=${BUILD_DIR:-build-measure}
OUT=${OUT:-}
LOUDNESS_PANEL=${LOUDNESS_PANEL:-0}
TOOLTIP=${TOOLTIP:-0}

desktop_need_tools Xvfb openbox xprop dbus-daemon dbus-send pulseaudio pactl pacat sox \
  valgrind callgrind_control callgrind_annotate || exit 3

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 4
cmake --build "$BUILD_DIR" --target orvalis >/dev/null || exit 4

[ -n "$OUT" ] || OUT=$(mktemp -d "${TMPDIR:-/tmp}/orvalis-callgrind.XXXXXX") || exit 4
mkdir -p "$OUT"
len=$((WARMUP + DURATION + 30))
sox -D -n -r 44100 -b 16 -c 1 "$OUT/l.wav" synth "$len" sine 1000 tremolo 1.3 60 vol -6dB &&
  sox -D -n -r 44100 -b 16 -c 1 "$OUT/r.wav" synth "$len" sine 1000 tremolo 1.3 60 vol -12dB &&
  sox -M "$OUT/l.wav" "$OUT/r.wav" "$OUT/tone.wav" || exit 4
rm -f "$OUT/l.wav" "$OUT/r.wav"

trap desktop_stop EXIT
trap 'exit 130' INT TERM
desktop_start || exit
desktop_write_settings "\"LoudnessPanel\"=dword:$(printf %08x "$LOUDNESS_PANEL")"
pacat --playback --device="$ORVALIS_TEST_SINK" --file-format=wav \
      ${PLAY_LATENCY_MS:+--latency-msec=$PLAY_LATENCY_MS} "$OUT/tone.wav" >/dev/null 2>&1 &
desktop_track $!
# An idle null sink holds its first blocks back; let the tone settle before the start.
sleep 3

valgrind --tool=callgrind --callgrind-out-file="$OUT/callgrind.out" \
  "$root/$BUILD_DIR/app/orvalis" "$@" >"$OUT/program.log" 2>&1 &
prog=$!
desktop_track "$prog"
sleep "$WARMUP"
kill -0 "$prog" 2>/dev/null || { cat "$OUT/program.log" >&2; exit 1; }
if [ "$TOOLTIP" = 1 ]; then
  "$root/bench/hover-meter.sh" &
  desktop_track $!
  sleep 3  # the pointer's rest, at valgrind's pace
fi
callgrind_control --zero "$prog" >/dev/null 2>&1 || exit 1
t0=$(date +%s%N)
sleep "$DURATION"
callgrind_control --dump "$prog" >/dev/null 2>&1 || exit 1
t1=$(date +%s%N)
desktop_stop

# callgrind numbers its dumps from 1; the one at the program's end has no number.
dump=$OUT/callgrind.out.1
[ -s "$dump" ] || { echo "no dump in $OUT" >&2; exit 1; }
buffers=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f", (b - a) / 1e9 * 44100 / 1100 }')
callgrind_annotate --inclusive=yes "$dump" >"$OUT/inclusive.txt" 2>/dev/null
total=$(awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }' "$OUT/inclusive.txt")
echo "$buffers buffers in $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) / 1e9 }') s"
awk -v n="$buffers" -v t="$total" 'BEGIN { printf "%-40s %9.0f\n", "total per buffer", t / n }'
for f in "${FUNCTIONS[@]}"; do
  # The first (largest) line whose function name holds f, its inclusive count per buffer.
  awk -v n="$buffers" -v f="$f" '
    $0 ~ f && $1 ~ /^[0-9,]+$/ { c = $1; gsub(",", "", c); printf "%-40s %9.0f\n", f " (inclusive)", c / n; exit }
  ' "$OUT/inclusive.txt"
done
echo "dump: $dump"
