#!/usr/bin/env bash
# Configures (once) and builds the project into build/ (g++) and, with --fuzz, build-fuzz/ (clang).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
if [ ! -f "$root/build/build.ninja" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$root/build" -j "$jobs"
if [ "${1:-}" = "--fuzz" ]; then
  if [ ! -f "$root/build-fuzz/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_FUZZ=ON -DZQ_TESTS=OFF -DZQ_BENCH=OFF
  fi
  cmake --build "$root/build-fuzz" -j "$jobs"
fi
