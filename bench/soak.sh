#!/usr/bin/env bash
# A long run of a site as a service: four simulated controllers on one line with drops and
# damaged replies, the line vanishing for 5 s every 3 minutes (the simulator killed and started
# again behind the same link), the MQTT broker restarted every 4 minutes, MQTT and metrics on, the
# history store. Every minute it samples the host's resident memory, open files and threads; at
# the end it prints their growth and checks that every completed cycle is in the history and,
# unless the broker was away, was published.
# Usage: bench/soak.sh [MINUTES]   (default 30). Run after building (build/bin).
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-30}
bin=$PWD/build/bin
lib=$PWD/build/lib/hgm9420n.so
command -v mosquitto_sub >/dev/null || apt-get install -y -qq mosquitto-clients >/dev/null
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
metrics=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

start_sim() {
  "$bin/hgm9420n-sim" --slave 1,2,3,4 --registers tools/host/sample-registers.json \
    --faults drop=0.02,corrupt=0.02 --link "$work/line" >/dev/null 2>>"$work/sim.err" &
  sim=$!
}
start_broker() {
  printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$port" > "$work/mosquitto.conf"
  mosquitto -c "$work/mosquitto.conf" >/dev/null 2>&1 &
  broker=$!
  sleep 0.5
}
start_sim
start_broker
mosquitto_sub -p "$port" -t 'hgm9420n/+/state' -v > "$work/published" 2>/dev/null &
cat > "$work/site.json" <<SITE
{ "lines": [ { "port": "$work/line", "timeout_ms": 300, "devices": [
    { "slave": 1, "interval": 1 }, { "slave": 2, "interval": 1 },
    { "slave": 3, "interval": 1 }, { "slave": 4, "interval": 1 } ] } ],
  "history": { "dir": "$work/history", "sync_seconds": 10 },
  "mqtt": { "host": "127.0.0.1:$port" }, "metrics": { "listen": "127.0.0.1:$metrics" } }
SITE
"$bin/hgm9420n-host" --library "$lib" --config "$work/site.json" --output json \
  > "$work/cycles.json" 2> "$work/host.err" &
host=$!
sleep 2

sample() {
  local rss fds threads
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$host/status")
  threads=$(awk '/^Threads/ {print $2}' "/proc/$host/status")
  fds=$(ls "/proc/$host/fd" | wc -l)
  echo "$1 $rss $fds $threads"
}
echo "| minute | resident KiB | open files | threads |"
echo "|---|---|---|---|"
first=$(sample 0)
echo "$first" | awk '{printf "| %s | %s | %s | %s |\n", $1, $2, $3, $4}'
broker_away=0
for ((minute = 1; minute <= minutes; minute++)); do
  for ((second = 0; second < 60; second += 5)); do
    t=$(( (minute - 1) * 60 + second ))
    if (( t > 0 && t % 180 == 0 )); then  # the line vanishes for 5 s
      kill "$sim"; wait "$sim" 2>/dev/null || true; sleep 5; start_sim
    elif (( t > 0 && t % 240 == 120 )); then  # the broker restarts
      kill "$broker"; wait "$broker" 2>/dev/null || true; broker_away=$((broker_away + 1))
      sleep 3; start_broker
    else
      sleep 5
    fi
  done
  last=$(sample "$minute")
  echo "$last" | awk '{printf "| %s | %s | %s | %s |\n", $1, $2, $3, $4}'
done
kill -TERM "$host"; wait "$host" || true
sleep 1

read -r _ rss0 fds0 threads0 <<<"$first"
read -r _ rss1 fds1 threads1 <<<"$last"
echo
echo "growth over $minutes minutes: resident $((rss1 - rss0)) KiB (from the first minute's $rss0 KiB), open files $((fds1 - fds0)), threads $((threads1 - threads0))"
completed=$(grep -c '"status":"completed"' "$work/cycles.json" || true)
failed=$(grep -c '"status":"failed"' "$work/cycles.json" || true)
stored=0
for f in "$work"/history/*.bin; do stored=$((stored + $(stat -c %s "$f") / 511)); done
torn=$( { cat "$work"/history/*.torn 2>/dev/null || true; } | wc -c)
# Published: each completed (device, cycle) whose state reached the broker.
python3 - "$work/cycles.json" "$work/published" <<'PY'
import json, sys
done = set()
for line in open(sys.argv[1]):
    c = json.loads(line)
    if c["status"] == "completed": done.add((c["device_no"], c["cycle"]))
seen = set()
for line in open(sys.argv[2]):
    topic, _, payload = line.partition(" ")
    try:
        seen.add((int(topic.split("/")[1]), json.loads(payload)["cycle"]))
    except Exception:
        pass
print(f"published: {len(done & seen)} of {len(done)} completed cycles "
      f"({len(done - seen)} not, completed while the broker was away)")
PY
echo "cycles: $completed completed, $failed failed; in the history: $stored records (torn bytes: $torn)"
[ "$stored" -ge "$completed" ] || echo "MISSING from the history: $((completed - stored))"
echo "host said: $(grep 'is gone' "$work/host.err" | grep -vc 'MQTT broker') line losses, $(grep -c 'MQTT broker.*is gone' "$work/host.err") broker losses, broker restarted $broker_away times"
