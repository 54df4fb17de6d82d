#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, ASan+UBSan) and runs each for SECONDS
# (default 60) from the committed seeds. New inputs go to build-fuzz/corpus-TARGET and are kept
# between runs; a crashing input is written to build-fuzz/ and fails the run.
#   fuzz/run.sh            about a minute each, as test.sh does
#   fuzz/run.sh 3600       an hour each
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null
for target in settings device line sim json decode; do
  corpus=build-fuzz/corpus-$target
  mkdir -p "$corpus"
  echo "=== fuzz $target for ${seconds}s"
  log=build-fuzz/fuzz-$target.log
  if ! build-fuzz/bin/${target}_fuzz -max_total_time="$seconds" -print_final_stats=1 \
       -rss_limit_mb=4096 -artifact_prefix=build-fuzz/ "$corpus" fuzz/corpus/$target >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz $target: FAILED (input saved under build-fuzz/)"
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true
  grep -E 'stat::number_of_executed_units' "$log"
done
