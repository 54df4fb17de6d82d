#!/usr/bin/env bash
# Decodes a 1 GiB history in every mode of hgm9420n-decode and prints the time and the peak
# resident memory of each, as a Markdown table. The history is made here: records of the sample
# registers, one every 10 s, an alarm rising and clearing every 1,000 records.
#   bench/decode_large.sh [BYTES]      (default 1 GiB; run after ./test.sh or ./run.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
bytes=${1:-1073741824}
cmake --build build -j "$(nproc)" --target hgm9420n-decode hgm9420n-host >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bin/hgm9420n-host --registers tools/host/sample-registers.json --cycles 1 --interval 0 \
  --output none --history "$work/one.bin" 2>/dev/null
python3 - "$work/one.bin" "$work/big.bin" "$bytes" <<'PY'
import struct, sys
base = bytearray(open(sys.argv[1], 'rb').read()[:511])
count = int(sys.argv[3]) // 511
t0 = 1_800_000_000  # seconds; the stamp is laid out as the stand-in host's
import datetime
with open(sys.argv[2], 'wb') as out:
    chunk = bytearray()
    for i in range(count):
        rec = bytearray(base)
        t = datetime.datetime.utcfromtimestamp(t0 + 10 * i)
        rec[504:511] = struct.pack('<HBBBBB', t.year, t.month, t.day, t.hour, t.minute, t.second)
        if (i // 1000) % 2:
            rec[8 + 2] |= 0x02  # register 2 bit 1: a row rises and clears
        chunk += rec
        if len(chunk) > (1 << 22):
            out.write(chunk); chunk = bytearray()
    out.write(chunk)
PY
size=$(stat -c %s "$work/big.bin")
echo "| mode ($((size / 511)) records, $size bytes) | time | peak resident memory |"
echo "|---|---|---|"
run() {
  local name=$1; shift
  /usr/bin/time -f '%e %M' -o "$work/t" build/bin/hgm9420n-decode "$@" "$work/big.bin" >/dev/null 2>"$work/err" \
    || { cat "$work/err"; exit 1; }
  read -r secs kib < "$work/t"
  echo "| $name | $secs s | $((kib / 1024)) MiB |"
}
run "JSON records" 
run "CSV records" --csv
run "events" --events
run "report" --report "$work/report.html"
