#!/usr/bin/env bash
# Placement figures, side by side: the engine's first placement (deck_placement_bench,
# BM_FirstPlacement at 1,000 and 10,000 resources: 8 nodes, 5-member collocated groups in
# anti-collocated pairs) of this build and, when BEFORE=file names another build's benchmark
# binary, of that one, interleaved round by round (in turns: this build first in odd rounds) so
# that both see the same load. Prints each round's processor seconds, peak memory and the
# after/before ratios of both, then the medians.
# Usage: bench/placement_figures.sh [ROUNDS] (default 3); BUILD=dir picks the build tree,
# BENCH=file the benchmark binary itself, BEFORE=file the binary to compare with.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
build=${BUILD:-$root/build}
bench=${BENCH:-$build/daemon/bridge/deck/deck_placement_bench}
before=${BEFORE:-}
[ -x "$bench" ] || { echo "no $bench: build the deck_placement_bench target first" >&2; exit 2; }
[ -z "$before" ] || [ -x "$before" ] || { echo "no $before" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Processor seconds of one BM_FirstPlacement/N run (one iteration) of binary $1 (the cpu_time
# column: wall time on a shared machine mostly measures the others), and its peak memory in KiB.
run() {
  /usr/bin/time -f "%M" -o "$work/time" "$1" --benchmark_filter="BM_FirstPlacement/$2\$" --benchmark_min_time=0 \
    --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_FirstPlacement/ { printf "%.3f", $4 / 1000; exit }'
  echo " $(tail -1 "$work/time")"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

for n in 1000 10000; do : > "$work/after$n"; : > "$work/ratio$n"; : > "$work/mem$n"; done
printf "%-6s %10s %10s %10s %10s %10s %10s %10s %10s\n" round "1k s" "1k KiB" "10k s" "10k KiB" \
  "1k s/s" "1k KiB/KiB" "10k s/s" "10k KiB/KiB"
for ((i = 1; i <= rounds; ++i)); do
  line="$i"
  ratios=""
  for n in 1000 10000; do
    # Which build runs first alternates round by round: the second run of a pair is often
    # faster on a loaded machine, and a fixed order would show that as a difference of builds.
    if [ -n "$before" ] && ((i % 2 == 0)); then read -r bs bm < <(run "$before" "$n"); fi
    read -r s m < <(run "$bench" "$n")
    echo "$s" >> "$work/after$n"
    line="$line $s $m"
    if [ -n "$before" ]; then
      ((i % 2 == 0)) || read -r bs bm < <(run "$before" "$n")
      ratio "$s" "$bs" >> "$work/ratio$n"
      echo >> "$work/ratio$n"
      ratio "$m" "$bm" >> "$work/mem$n"
      echo >> "$work/mem$n"
      ratios="$ratios $(tail -1 "$work/ratio$n") $(tail -1 "$work/mem$n")"
    else
      ratios="$ratios - -"
    fi
  done
  set -- $line $ratios
  printf "%-6s %10s %10s %10s %10s %10s %10s %10s %10s\n" "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$8" "$9"
done
echo "median at 1,000: $(median < "$work/after1000") s; at 10,000: $(median < "$work/after10000") s (goal < 5 s)"
if [ -n "$before" ]; then
  echo "median after/before, processor time: 1,000 $(grep . "$work/ratio1000" | median), 10,000 $(grep . "$work/ratio10000" | median)"
  echo "median after/before, peak memory: 1,000 $(grep . "$work/mem1000" | median), 10,000 $(grep . "$work/mem10000" | median)"
fi
