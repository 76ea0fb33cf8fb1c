#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a build tree's ctest suites the way ./test does: every test in a private desktop under
# openbox, then the tests whose outcome depends on the window manager again under icewm and
# fluxbox, then the window-place tests again with Qt drawing at device-pixel ratios of 2 and 1.5,
# then the weston tests (Xwayland and native Wayland) in a private weston desktop. A tree built
# with the sanitizers runs with their options. Every suite runs even when an earlier one fails;
# the status is non-zero when any did.
#   tests/env/run-suites.sh BUILD_DIR
set -u
cd "$(dirname "$0")/../.."
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
tree=$1
[ -f "$tree/CTestTestfile.cmake" ] || { echo "run-suites: $tree is not a built tree" >&2; exit 2; }
jobs=$(nproc)
root=$PWD

# Placement, topmost, resizing, closing and saving through the window manager; the dialog's
# keyboard focus and a close that reaches it past an open menu.
wm_tests='meter_window_place|meter_window\.|meter_window_reopened|made_taller|topmost_meter'
wm_tests+='|opens_centred|program\.opens_where|e2e_program|e2e_sound_server\.shows'
wm_tests+='|out_of_reach|loudness_panel|dialog_enlarged'
wm_tests+='|context_menu_closes|tab_into_a_radio|swatch_is_reached_by_tab'
# The places stored and reopened, in the X screen's pixels whatever Qt's scale.
scaled_tests='meter_window_place|meter_window_reopened|closing_drains_the_capture'
scaled_tests+='|opens_centred|out_of_reach|program\.opens_where'
# The loudness panel below the window, and the window's pixels above it, at the screen's scale.
scaled_tests+='|loudness_panel'
# Under weston: the places through its moves, the on-top box, the native-Wayland run.
weston_tests='weston_xwayland|on_top_box|e2e_wayland'

if grep -q '^ORVALIS_SANITIZE:BOOL=ON' "$tree/CMakeCache.txt"; then
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$root/tests/env/lsan.supp:print_suppressions=0"
fi

status=0
echo "--- $tree: every test, under openbox"
tests/env/desktop-session.sh -- ctest --test-dir "$tree" --output-on-failure -j "$jobs" || status=1
for wm in icewm fluxbox; do
  echo "--- $tree: window-manager tests, under $wm"
  tests/env/desktop-session.sh --wm "$wm" -- \
    ctest --test-dir "$tree" --output-on-failure -j "$jobs" -R "$wm_tests" || status=1
done
for scale in 2 1.5; do
  echo "--- $tree: window places at scale $scale, under openbox"
  tests/env/desktop-session.sh --scale "$scale" -- \
    ctest --test-dir "$tree" --output-on-failure -j "$jobs" -R "$scaled_tests" || status=1
done
# One at a time: they share weston's one pointer. With the sanitizers the stacks are unwound in
# full, so that the leak suppressions see the libraries below an unloaded graphics driver.
echo "--- $tree: weston tests, under weston with Xwayland"
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:fast_unwind_on_malloc=0}" tests/env/weston-session.sh -- \
  ctest --test-dir "$tree" --output-on-failure -j 1 -R "$weston_tests" || status=1
exit $status
