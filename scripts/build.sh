#!/usr/bin/env bash
# Configures (once) and builds the project into build/ (g++) and, with --fuzz, build-fuzz/ (clang).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# ZQ_WERROR=ON (what CI sets) makes a compiler warning in the project's code fail the build.
if [ ! -f "$root/build/build.ninja" ] || [ -n "${ZQ_WERROR:-}" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    ${ZQ_WERROR:+-DZQ_WERROR=$ZQ_WERROR}
fi
cmake --build "$root/build" -j "$jobs"
if [ "${1:-}" = "--fuzz" ]; then
  if [ ! -f "$root/build-fuzz/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_FUZZ=ON -DZQ_TESTS=OFF -DZQ_BENCH=OFF
  fi
  # Only the fuzz targets and what they link: the programs and tools of that tree run nowhere.
  cmake --build "$root/build-fuzz" -j "$jobs" --target zq_fuzzers
fi
