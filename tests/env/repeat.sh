#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the ctest suites of built trees N times in a row while half the cores are kept busy, and
# prints every failure with the run and pass it came in. For finding tests that fail now and
# then: one red run in a hundred is a test to fix.
#   tests/env/repeat.sh N [BUILD_DIR...]        (default: build build-asan)
# Each run is one tests/env/run-suites.sh of all the trees, its passes side by side on the cores
# the load leaves; its output is kept in FIRST_BUILD_DIR/repeat/run-K.log.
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
# The passes side by side on the cores the load leaves, as run-suites.sh runs them on all of them.
lanes=$((($(nproc) - load) / 2))
[ "$lanes" -ge 1 ] || lanes=1
echo "repeat: $runs runs of ${trees[*]}, $load of $(nproc) cores kept busy, $lanes passes at once"

failures=()
mkdir -p "${trees[0]}/repeat"
for ((run = 1; run <= runs; run++)); do
  log="${trees[0]}/repeat/run-$run.log"
  started=$SECONDS
  if ORVALIS_TEST_LANES=$lanes tests/env/run-suites.sh "${trees[@]}" >"$log" 2>&1; then
    echo "run $run: passed ($((SECONDS - started)) s)"
  else
    echo "run $run: FAILED ($((SECONDS - started)) s), output in $log"
    # run-suites.sh's lines for the failed passes, e.g.
    # "  build: window-manager tests, under icewm: 12 - ui_tests.meter_window.x (Failed)"
    while IFS= read -r line; do
      failures+=("run $run, ${line#  }")
    done < <(sed -n '/^run-suites: [0-9]* of [0-9]* passes failed:$/,$p' "$log" | grep '^  ')
    grep -q '^run-suites: [0-9]* of [0-9]* passes failed:$' "$log" ||
      failures+=("run $run: the suites did not run to their end (see $log)")
  fi
done

echo
if [ ${#failures[@]} -eq 0 ]; then
  echo "repeat: all $runs runs passed"
  exit 0
fi
echo "repeat: ${#failures[@]} failures in $runs runs:"
printf '  %s\n' "${failures[@]}"
exit 1
