#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every fuzz target of a fuzzing build for a short, bounded time, all at once, each on a
# temporary copy of its committed corpus (corpus/<target>/). Fails on any crash, leak or broken
# property, and keeps the failing inputs in BUILD_DIR/fuzz-artifacts/.
#   tests/fuzz/run-fuzzers.sh BUILD_DIR
# ORVALIS_FUZZ_SECONDS sets the time per target (default 25).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
manifest=$build/tests/fuzz/fuzzers.txt
seconds=${ORVALIS_FUZZ_SECONDS:-25}
if [ ! -f "$manifest" ]; then
  echo "run-fuzzers: $build has no fuzz targets (configure it with -DORVALIS_FUZZ=ON)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

names=()
pids=()
while read -r name; do
  [ -n "$name" ] || continue
  exe=$build/tests/fuzz/$name
  if [ ! -x "$exe" ]; then
    echo "run-fuzzers: $name is not built in $build" >&2
    exit 1
  fi
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  if [ -d "$here/corpus/$name" ]; then
    cp -R "$here/corpus/$name/." "$work/$name/corpus/"
  fi
  (
    cd "$work/$name"
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/$name/artifacts/" corpus >log 2>&1
  ) &
  names+=("$name")
  pids+=("$!")
done <"$manifest"

if [ ${#names[@]} -eq 0 ]; then
  echo "run-fuzzers: no targets listed in $manifest" >&2
  exit 1
fi
echo "Fuzzing ${names[*]} for ${seconds} s each"

failed=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log" | tail -n 1)
    echo "  $name: ${runs:-?} inputs, no failure"
  else
    failed=1
    echo "  $name: FAILED"
    tail -n 60 "$work/$name/log"
    if compgen -G "$work/$name/artifacts/*" >/dev/null; then
      mkdir -p "$build/fuzz-artifacts/$name"
      cp "$work/$name/artifacts/"* "$build/fuzz-artifacts/$name/"
      echo "  reproduce with: $build/tests/fuzz/$name $build/fuzz-artifacts/$name/<file>"
    fi
  fi
done
exit "$failed"
