#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs built trees' suites the way ./test does: every test in a private desktop under openbox,
# then the tests whose outcome depends on the window manager again under icewm and fluxbox, the
# window-place tests again with Qt drawing at device-pixel ratios of 2 and 1.5, and the weston
# tests (Xwayland and native Wayland) in a private weston desktop; for a fuzzing tree, its fuzz
# targets (tests/fuzz/run-fuzzers.sh). A tree built with the sanitizers runs with their options.
#   tests/env/run-suites.sh BUILD_DIR...
#
# Each of those passes has a desktop of its own, so they run side by side: half as many at once
# as there are cores (ORVALIS_TEST_LANES sets it), the pass under openbox split into that many
# parts, each with its share of the tests. Each pass's output is printed whole when it ends, with
# its name and status; every pass runs even when another fails, the failed ones are named at the
# end, and the status is non-zero when any failed. A pass's ctest files (its LastTest.log) are in
# BUILD_DIR/passes/, so that passes of one tree do not write over each other's.
set -u
cd "$(dirname "$0")/../.." || exit
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR..." >&2; exit 2; }
for tree in "$@"; do
  [ -f "$tree/CTestTestfile.cmake" ] || [ -f "$tree/tests/fuzz/fuzzers.txt" ] ||
    { echo "run-suites: $tree is not a built tree" >&2; exit 2; }
done
root=$PWD
cores=$(nproc)
lanes=${ORVALIS_TEST_LANES:-$((cores / 2))}
[[ $lanes =~ ^[0-9]+$ ]] && [ "$lanes" -ge 1 ] || lanes=1
# The tests a pass runs at once beside the one that holds its desktop: the cores left to each
# pass. The tests wait for events, with deadlines far beyond what this load makes of them.
jobs=$((cores / lanes))
[ "$jobs" -ge 1 ] || jobs=1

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

# One pass: ctest over TREE with ARGS... in a desktop started by SESSION... ; its ctest files in
# TREE/passes/SLUG, where a CTestTestfile names the tree's own.
ctest_pass() {
  local tree=$1 slug=$2
  shift 2
  local session=() dir
  while [ "$1" != -- ]; do session+=("$1"); shift; done
  shift
  dir=$(cd "$tree" && pwd)/passes/$slug
  mkdir -p "$dir"
  printf 'subdirs("%s")\n' "$(cd "$tree" && pwd)" >"$dir/CTestTestfile.cmake"
  if grep -q '^ORVALIS_SANITIZE:BOOL=ON' "$tree/CMakeCache.txt"; then
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export LSAN_OPTIONS="suppressions=$root/tests/env/lsan.supp:print_suppressions=0"
    # Under weston the stacks are unwound in full, so that the leak suppressions see the
    # libraries below an unloaded graphics driver.
    [ "${session[0]}" = tests/env/weston-session.sh ] && ASAN_OPTIONS+=:fast_unwind_on_malloc=0
  fi
  "${session[@]}" -- ctest --test-dir "$dir" --output-on-failure "$@"
}

# The passes, in the order they start: the longest first, so that the short ones fill the
# lanes at the end. Each is a name and a command line (words quoted for eval).
names=() commands=()
add() {
  names+=("$1")
  shift
  commands+=("$(printf '%q ' "$@")")
}
suite_trees=() fuzz_trees=()
for tree in "$@"; do
  if [ -f "$tree/CTestTestfile.cmake" ]; then suite_trees+=("$tree"); else fuzz_trees+=("$tree"); fi
done
for tree in "${suite_trees[@]}"; do
  for ((part = 1; part <= lanes; part++)); do
    if [ "$lanes" -eq 1 ]; then
      add "$tree: every test, under openbox" \
        ctest_pass "$tree" openbox tests/env/desktop-session.sh -- -j "$jobs"
    else
      add "$tree: every test, under openbox, part $part of $lanes" \
        ctest_pass "$tree" "openbox-$part" tests/env/desktop-session.sh -- -j "$jobs" -I "$part,,$lanes"
    fi
  done
done
for tree in "${suite_trees[@]}"; do
  for wm in icewm fluxbox; do
    add "$tree: window-manager tests, under $wm" \
      ctest_pass "$tree" "$wm" tests/env/desktop-session.sh --wm "$wm" -- -j "$jobs" -R "$wm_tests"
  done
done
for tree in "${fuzz_trees[@]}"; do
  add "$tree: fuzzing" tests/fuzz/run-fuzzers.sh "$tree"
done
for tree in "${suite_trees[@]}"; do
  for scale in 2 1.5; do
    add "$tree: window places at scale $scale, under openbox" \
      ctest_pass "$tree" "scale-$scale" tests/env/desktop-session.sh --scale "$scale" -- \
      -j "$jobs" -R "$scaled_tests"
  done
  # One at a time: they share weston's one pointer.
  add "$tree: weston tests, under weston with Xwayland" \
    ctest_pass "$tree" weston tests/env/weston-session.sh -- -j 1 -R "$weston_tests"
done

# Each pass in a process group of its own, its output into a file until it ends. Stopped, this
# stops each pass with a SIGTERM to its group: its tests, the servers they started and its
# desktop at once (a SIGINT could be ignored by what runs in the background), and its desktop
# script then removes what is left.
set -m
logs=$(mktemp -d "${TMPDIR:-/tmp}/orvalis-passes.XXXXXX") || exit 1
declare -A pass_of=() started_at=()
stop_passes() {
  local pid
  trap '' INT TERM
  for pid in "${!pass_of[@]}"; do
    echo "run-suites: stopping ${names[${pass_of[$pid]}]}"
    kill -TERM -- "-$pid" 2>/dev/null
  done
  wait
  rm -rf "$logs"
}
trap stop_passes EXIT
trap 'exit 130' INT TERM

echo "run-suites: ${#names[@]} passes of $*, $lanes at once, ctest -j $jobs each ($cores cores)"
failed=()
next=0
start_next() {
  local i=$next
  next=$((next + 1))
  (eval "${commands[$i]}") >"$logs/$i.log" 2>&1 </dev/null &
  pass_of[$!]=$i
  started_at[$!]=$SECONDS
}
while [ "$next" -lt "${#names[@]}" ] && [ "${#pass_of[@]}" -lt "$lanes" ]; do start_next; done
while [ "${#pass_of[@]}" -gt 0 ]; do
  wait -n -p ended
  status=$?
  i=${pass_of[$ended]}
  took=$((SECONDS - started_at[$ended]))
  unset "pass_of[$ended]" "started_at[$ended]"
  [ "$next" -lt "${#names[@]}" ] && start_next
  echo
  echo "--- ${names[$i]}"
  cat "$logs/$i.log"
  if [ "$status" -eq 0 ]; then
    echo "--- ${names[$i]}: passed (${took} s)"
  else
    echo "--- ${names[$i]}: FAILED, status $status (${took} s)"
    failed+=("$i")
  fi
done

echo
if [ ${#failed[@]} -eq 0 ]; then
  echo "run-suites: all ${#names[@]} passes passed"
  exit 0
fi
# One line for each failed test, after its pass's name (ctest's line, e.g. "12 -
# ui_tests.meter_window.x (Failed)"), or one for the pass when ctest names none; repeat.sh
# collects these lines.
echo "run-suites: ${#failed[@]} of ${#names[@]} passes failed:"
for i in "${failed[@]}"; do
  tests=$(sed -n '/The following tests FAILED:/,/^Errors while running/p' "$logs/$i.log" |
    grep -E '^[[:space:]]+[0-9]+ - ' | sed 's/^[[:space:]]*//')
  if [ -n "$tests" ]; then
    while IFS= read -r line; do echo "  ${names[$i]}: $line"; done <<<"$tests"
  else
    echo "  ${names[$i]}: failed, no test named (see its output above)"
  fi
done
exit 1
