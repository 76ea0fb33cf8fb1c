#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Rests the pointer on the meter's bars in the private desktop the benchmarks run in, and nudges
# it by a pixel every few seconds, so the meter's tooltip comes up and stays up whatever its time
# (each rest after a move shows it again). Runs until it is stopped, or the window is gone.
#   bench/hover-meter.sh &
set -u
window=$(xdotool search --sync --onlyvisible --name Orvalis | head -n 1) || exit 1
xdotool mousemove --window "$window" 60 150 || exit 1
while :; do
  sleep 5
  xdotool mousemove --window "$window" 61 150 mousemove --window "$window" 60 150 || exit 0
done
