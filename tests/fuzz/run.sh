#!/usr/bin/env bash
# Builds the fuzz targets with clang (into build-fuzz/) and runs each for
# SECONDS, all at once; a working corpus grows from seeds/ in
# build-fuzz/corpus/<name>, and a crash or hang is kept in
# build-fuzz/findings/<name>/. Exits 1 when any target found something.
#   tests/fuzz/run.sh SECONDS [target...]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:?usage: tests/fuzz/run.sh SECONDS [target...]}"
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(options devtools base64 png stitch list shaping)

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DLUMACAP_FUZZ=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

export QT_QPA_PLATFORM=offscreen
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  "$build/tests/fuzz/fuzz_$t" "$build/corpus/$t" "tests/fuzz/seeds/$t" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=65536 \
    -artifact_prefix="$build/findings/$t/" -print_final_stats=1 \
    >"$build/findings/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${targets[$i]}: clean, $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/findings/${targets[$i]}.log" | grep -o '[0-9]*$') runs"
  else
    echo "fuzz ${targets[$i]}: FOUND, see $build/findings/${targets[$i]}/ and $build/findings/${targets[$i]}.log"
    status=1
  fi
done
exit $status
