#!/usr/bin/env bash
# Placement against its anchor, side by side: the engine's first placement (deck_placement_bench,
# BM_FirstPlacement at 1,000 and 10,000 resources: 8 nodes, 5-member collocated groups in
# anti-collocated pairs) and the reference scheduler's simulation run on the same shape
# (`crm_simulate -S -Q` on what `gen_cib.py 8 200 5 pairs` writes), interleaved round by round so
# both see the same load; prints each round's times and ratios, then the medians.
# The reference scheduler is a measurement tool only (its command-line tools package); nothing
# in the project depends on it. At 10,000 resources it runs for a quarter of an hour and more, so
# the larger shape is timed on the engine alone (its goal is absolute: under 5 s).
# Usage: bench/placement_vs_anchor.sh [ROUNDS] (default 3); BUILD=dir picks the build tree, BENCH=file
# the benchmark binary itself (an older build's, to compare).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
build=${BUILD:-$root/build}
bench=${BENCH:-$build/daemon/bridge/deck/deck_placement_bench}
anchor=$(command -v crm_simulate || true)
[ -x "$bench" ] || { echo "no $bench: build the deck_placement_bench target first" >&2; exit 2; }
[ -n "$anchor" ] || { echo "no crm_simulate: install the reference scheduler's command-line tools for the measurement" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/gen_cib.py" 8 200 5 pairs > "$work/cib1000.xml"

# Seconds of one BM_FirstPlacement/N run (one iteration), and its peak memory in KiB.
engine_run() {
  "$bench" --benchmark_filter="BM_FirstPlacement/$1\$" --benchmark_min_time=0 \
    --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_FirstPlacement/ { printf "%.3f %d\n", $3 / 1000, $NF; exit }'
}
# Seconds of one simulation run of the anchor (it may stop at its first simulated action: the
# time is its parsing plus scheduling either way), and its peak memory in KiB.
anchor_run() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$anchor" -S -Q -x "$work/cib1000.xml" >/dev/null 2>&1 || true
  cat "$work/time" | tail -1
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$work/r1000"
: > "$work/r10000"
printf "%-6s %12s %12s %8s %14s %12s\n" round "engine 1k s" "anchor 1k s" ratio "engine 10k s" "10k/1k"
for ((i = 1; i <= rounds; ++i)); do
  read -r e1 m1 < <(engine_run 1000)
  read -r a1 am < <(anchor_run)
  read -r e10 m10 < <(engine_run 10000)
  r=$(awk -v e="$e1" -v a="$a1" 'BEGIN { printf "%.3f", e / a }')
  g=$(awk -v e="$e10" -v f="$e1" 'BEGIN { printf "%.1f", e / f }')
  echo "$r" >> "$work/r1000"
  echo "$e10" >> "$work/r10000"
  printf "%-6s %12s %12s %8s %14s %12s\n" "$i" "$e1" "$a1" "$r" "$e10" "$g"
done
echo "peak memory (last round): engine 1k ${m1} KiB, 10k ${m10} KiB ($(awk -v m="$m10" 'BEGIN { printf "%.1f", m / 10000 }') KiB a resource); anchor 1k ${am} KiB"
echo "median ratio engine/anchor at 1,000: $(median < "$work/r1000") (goal <= 0.5)"
echo "median engine time at 10,000: $(median < "$work/r10000") s (goal < 5)"
