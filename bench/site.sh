#!/usr/bin/env bash
# A site on one line against the wire: four controllers on a paced simulator (replies sent when
# a real line would have delivered them), polled back to back by the bench host, ROUNDS rounds
# at 9600 and at 115200 baud; the measured round time against four times the wire time of one
# cycle (8 frames of 618 bytes in all, a 3.5-character silence after each, and the controllers'
# 5 ms turnaround). Then what a fifth, absent controller costs the four others over SECONDS.
# Usage: bench/site.sh [ROUNDS] [SECONDS]   (default 20 rounds, 60 s). Run after building.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-20}
seconds=${2:-60}
bin=build/bin
lib=build/lib/hgm9420n.so
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

# The wire time of one cycle, in ms: 618 bytes of frames, 8 silences, 4 turnarounds.
wire_ms() {
  awk -v baud="$1" 'BEGIN {
    bits = 10; gap = baud > 19200 ? 1.75 : 3.5 * bits * 1000 / baud;
    printf "%.1f", 618 * bits * 1000 / baud + 8 * gap + 4 * 5 }'
}

# Runs the host against a paced simulator serving SLAVES, the host polling POLLED; prints the
# host's summary line.
site() {
  local baud=$1 served=$2 polled=$3; shift 3
  rm -f "$work/line"
  "$bin/hgm9420n-sim" --slave "$served" --link "$work/line" --paced --baud "$baud" \
    >/dev/null 2>"$work/sim.err" &
  local sim=$!
  "$bin/hgm9420n-host" --library "$lib" --port "$work/line" --baud "$baud" --slave "$polled" \
    --interval 0 --output json "$@" >"$work/out.json" 2>"$work/host.err" || true
  kill -INT "$sim"; wait "$sim" || true
  grep 'cycles completed' "$work/host.err"
}

echo "| line | rounds | measured round | 4 x wire time of a cycle | ratio |"
echo "|---|---|---|---|---|"
for baud in 9600 115200; do
  start=$(date +%s.%N)
  site "$baud" 1,2,3,4 1,2,3,4 --cycles "$rounds" >/dev/null
  end=$(date +%s.%N)
  wire=$(wire_ms "$baud")
  awk -v s="$start" -v e="$end" -v r="$rounds" -v w="$wire" -v b="$baud" 'BEGIN {
    round = (e - s) * 1000 / r;
    printf "| %d baud 8N1 | %d | %.0f ms | %.0f ms | %.3f |\n", b, r, round, 4 * w, round / (4 * w) }'
done

# The cost of an absent controller: rounds of the four others in SECONDS, with and without it.
echo
echo "| $seconds s at 9600 baud | cycles completed by the four | per minute |"
echo "|---|---|---|"
for polled in 1,2,3,4 1,2,3,4,5; do
  line=$(site 9600 1,2,3,4 "$polled" --cycles 1000000 & pid=$!; sleep "$seconds"; \
         pkill -INT -f "hgm9420n-host --library $lib --port $work/line" || true; wait $pid)
  done_cycles=$(grep -c '"status":"completed"' "$work/out.json" || true)
  label=$([ "$polled" = 1,2,3,4 ] && echo "four controllers" || echo "four and an absent fifth")
  awk -v n="$done_cycles" -v s="$seconds" -v l="$label" 'BEGIN {
    printf "| %s | %d | %.1f |\n", l, n, n * 60 / s }'
done
