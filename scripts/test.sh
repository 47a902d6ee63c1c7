#!/usr/bin/env bash
# Every test of the ci build (build/, warnings as errors), then the unit,
# capture, batch, window, engine and session tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/). Expects what
# ./scripts/setup.sh installs; prints how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."

cores="$(nproc)"
# Some engine tests watch the clock: more parallel tests than cores starve them.
jobs=$((cores < 6 ? cores : 6))

step() {
  local started=$SECONDS
  echo "test: $*"
  "$@"
  echo "test: $* took $((SECONDS - started)) s"
}

step cmake --preset ci
step cmake --build --preset ci -j"$cores"
step ctest --preset ci -j"$jobs"
step cmake --preset asan
step cmake --build --preset asan -j"$cores"
step ctest --preset asan -j"$jobs"
