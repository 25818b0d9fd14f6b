#!/usr/bin/env bash
# Sets up the machine, builds everything, runs every test, then runs each fuzz target briefly
# under ASan/UBSan (its corpus first).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" --fuzz
cd "$root/build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
fuzz_seconds=${ZQ_FUZZ_SECONDS:-10}
if [ -s "$root/build-fuzz/fuzzers.txt" ]; then
  while IFS='|' read -r name binary corpus seconds; do
    [ -n "$name" ] || continue
    target_seconds=${ZQ_FUZZ_SECONDS:-${seconds:-$fuzz_seconds}}
    work=$(mktemp -d)
    cp -r "$corpus"/. "$work"/ 2>/dev/null || true
    echo "fuzz: $name for ${target_seconds}s"
    mkdir -p "$root/build-fuzz/findings/$name"
    "$binary" -max_total_time="$target_seconds" -print_final_stats=0 \
      -artifact_prefix="$root/build-fuzz/findings/$name/" "$work" >"$work.log" 2>&1 \
      || { tail -40 "$work.log"; echo "fuzz target $name failed; input in build-fuzz/findings/$name"; exit 1; }
    rm -rf "$work" "$work.log"
  done < "$root/build-fuzz/fuzzers.txt"
fi
