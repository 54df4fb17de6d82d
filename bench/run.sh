#!/usr/bin/env bash
# Prints what a polling cycle costs, as one Markdown table: Google Benchmark times, callgrind
# instruction counts of one steady-state cycle of the plug-in and of libmodbus's RTU client on the
# same four reads, heap allocations per cycle, memory per device (x86-64 and mipsel), the mipsel
# library's size, and the wire time of a cycle at 9600 baud. Run after ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j "$(nproc)" --target hgm9420n-bench hgm9420n-cycle-probe >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Times (noisy on a shared machine; the instruction counts below are the stable figures).
build/bin/hgm9420n-bench --benchmark_format=csv --benchmark_min_time=0.2 2>/dev/null \
  | awk -F, 'NR > 1 && $1 !~ /^"?name/ {gsub(/"/, "", $1); printf "%s %.0f\n", $1, $4}' \
  > "$work/times"

# Instruction counts: one cycle of the plug-in against the no-op host, and the four reads.
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/cg.%p" \
  build/bin/hgm9420n-cycle-probe > "$work/probe" 2>/dev/null
cycle_file=$(grep -l 'Client Request: plugin-cycle' "$work"/cg.* | head -n 1)
reads_file=$(grep -l 'Client Request: transport-reads' "$work"/cg.* | head -n 1)
total=$(awk '/^totals:/ {print $2}' "$cycle_file")
reads=$(awk '/^totals:/ {print $2}' "$reads_file")
# The plug-in's own share: its entry points' inclusive cost less what the host's bodies spent.
# The first table lists each function once per source file it has code from; the entry of its
# own file, the largest, is its inclusive cost.
callgrind_annotate --inclusive=yes --threshold=100 --auto=no "$cycle_file" 2>/dev/null \
  | awk '/^Ir +file:function/ {t = 1; next} t && /^-+$/ {if (seen) exit; next}
         t && /^ *[0-9,]+ / {seen = 1; print}' > "$work/incl"
inclusive() {
  grep -E "$1" "$work/incl" | awk '{
      n = $1; gsub(/,/, "", n); f = $0; sub(/^[^:]*:/, "", f); sub(/ \[[^]]*\]$/, "", f)
      if (n + 0 > max[f]) max[f] = n + 0 }
    END { for (f in max) s += max[f]; print s + 0 }'
}
entries=$(inclusive ':HGM9420N::(process_payload|RefreshStatus)\(')
host=$(inclusive ':(SMDVDevice::|SMDSPDevice::|SPModbus::modbus_read_registers|get_ttime\()')
own=$((entries - host))
value() { awk -v k="$1" '$1 == k {print $2}' "$work/probe"; }

# The device on the target.
mips_device="n/a"
if command -v mipsel-linux-gnu-g++ >/dev/null && command -v qemu-mipsel >/dev/null; then
  mkdir -p "$work/boost" && ln -s /usr/include/boost "$work/boost/boost"
  printf '#include <cstdio>\n#include "controller/hgm9420n.h"\nint main() { std::printf("%%zu\\n", sizeof(HGM9420N)); }\n' \
    > "$work/sizes.cpp"
  if mipsel-linux-gnu-g++ -std=c++17 -I. -isystem /usr/include/jsoncpp -isystem "$work/boost" \
       "$work/sizes.cpp" -o "$work/sizes" 2>/dev/null; then
    mips_device=$(qemu-mipsel -L /usr/mipsel-linux-gnu "$work/sizes")
  fi
fi
lib_size="n/a"
if [ -f build-mipsel/lib/hgm9420n.so ]; then
  mipsel-linux-gnu-strip --strip-all -R .comment -R .gnu.attributes -R .mdebug.abi32 \
    -o "$work/h.so" build-mipsel/lib/hgm9420n.so
  lib_size="$(stat -c %s "$work/h.so") bytes ($(mipsel-linux-gnu-size "$work/h.so" | awk 'NR == 2 {printf "text %s, data %s, bss %s", $1, $2, $3}'))"
fi

# Wire time of one cycle at 9600 baud, 8N1 (10 bits a character): four requests of 8 bytes,
# replies of 5 + 2n bytes, and a 3.5-character silence after each of the eight frames.
wire=$(awk 'BEGIN { c = 10 / 9600 * 1000; n = 0;
  split("61 40 111 71", r, " "); for (i = 1; i <= 4; i++) n += 8 + 5 + 2 * r[i];
  printf "%.1f ms (%d characters, %.1f ms of it silences)", (n + 8 * 3.5) * c, n, 8 * 3.5 * c }')

t() { awk -v k="$1" '$1 == k {print $2 " ns"}' "$work/times"; }
cat <<TABLE
| measure | value |
|---|---|
| full cycle (4 replies, RoundDone, 276 checks), no-op host | $(t BM_FullCycle) |
| decode block 1 (0+61) / 2 (101+40) / 3 (149+111) / 4 (267+71) | $(t BM_DecodeBlock/block:0) / $(t BM_DecodeBlock/block:1) / $(t BM_DecodeBlock/block:2) / $(t BM_DecodeBlock/block:3) |
| alarm pass alone (276 checks) | $(t BM_AlarmPass) |
| Get_Value, last key ("earthCurrent") | $(t BM_GetValueLastKey) |
| InitSetting, 20-signal settings | $(t BM_InitSetting20Signals) |
| instructions, one steady cycle incl. no-op host | $total |
| instructions, the plug-in's own share of it | $own |
| instructions, libmodbus RTU client, same four reads | $reads |
| plug-in / transport | $(awk -v a="$own" -v b="$reads" 'BEGIN {printf "%.2f", a / b}') |
| heap allocations per steady cycle | $(value allocations_per_cycle) |
| bytes per device, x86-64 (sizeof HGM9420N; members allocate $(value device_member_bytes) bytes in $(value device_member_allocations) blocks) | $(value device_bytes) |
| bytes per device, mipsel (sizeof HGM9420N) | $mips_device |
| hgm9420n.so for mipsel, stripped as packaged | $lib_size |
| wire time of one cycle at 9600 baud | $wire |
TABLE
