#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the ctest suites of built trees N times in a row while half the cores are kept busy, and
# prints every failure with the run it came in. For finding tests that fail now and then: one red
# run in a hundred is a test to fix.
#   tests/env/repeat.sh N [BUILD_DIR...]        (default: build build-asan)
# Each run's output is kept in BUILD_DIR/repeat/run-K.log.
set -u
cd "$(dirname "$0")/../.."
usage() { echo "usage: $0 N [BUILD_DIR...]" >&2; exit 2; }
[ $# -ge 1 ] && [[ $1 =~ ^[1-9][0-9]*$ ]] || usage
runs=$1
shift
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(build build-asan)
for tree in "${trees[@]}"; do
  [ -f "$tree/CTestTestfile.cmake" ] || { echo "repeat: $tree is not a built tree" >&2; exit 2; }
done

# The load: busy loops on half the cores, stopped by their PIDs however this ends.
busy=()
stop_load() {
  [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null
  wait "${busy[@]}" 2>/dev/null
  busy=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM
load=$(($(nproc) / 2))
[ "$load" -ge 1 ] || load=1
for ((i = 0; i < load; i++)); do
  (while :; do :; done) &
  busy+=($!)
done
echo "repeat: $runs runs of ${trees[*]}, $load of $(nproc) cores kept busy"

failures=()
for ((run = 1; run <= runs; run++)); do
  for tree in "${trees[@]}"; do
    mkdir -p "$tree/repeat"
    log="$tree/repeat/run-$run.log"
    started=$SECONDS
    if tests/env/run-suites.sh "$tree" >"$log" 2>&1; then
      echo "run $run, $tree: passed ($((SECONDS - started)) s)"
    else
      echo "run $run, $tree: FAILED ($((SECONDS - started)) s), output in $log"
      # ctest's summary lines, e.g. "  12 - ui_tests.meter_window.x (Failed)"
      while IFS= read -r line; do
        failures+=("run $run, $tree: ${line#"${line%%[![:space:]]*}"}")
      done < <(sed -n '/The following tests FAILED:/,/^Errors while running/p' "$log" |
               grep -E '^[[:space:]]+[0-9]+ - ')
      grep -q 'The following tests FAILED:' "$log" ||
        failures+=("run $run, $tree: the suite did not run to its end (see $log)")
    fi
  done
done

echo
if [ ${#failures[@]} -eq 0 ]; then
  echo "repeat: all $runs runs passed"
  exit 0
fi
echo "repeat: ${#failures[@]} failures in $runs runs:"
printf '  %s\n' "${failures[@]}"
exit 1
