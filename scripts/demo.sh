#!/usr/bin/env bash
# The main job: sets up the machine, builds what the demonstration runs (the zq_demo target: the
# programs, the tools, the logic deck and the catalogs, neither tests nor benchmarks) and runs it.
# Each step says one line; its output goes to build/demo-setup.log, shown only when it fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
log="$root/build/demo-setup.log"
mkdir -p "$root/build"
: >"$log"
step() {
  local what=$1 started=$SECONDS
  shift
  printf '%s ... ' "$what"
  if ! "$@" >>"$log" 2>&1; then
    echo "failed"
    tail -60 "$log"
    echo "(all of it in $log)"
    exit 1
  fi
  echo "done in $((SECONDS - started)) s"
}
step "Setting up the machine" bash "$root/scripts/setup.sh"
if [ ! -f "$root/build/build.ninja" ]; then
  step "Configuring build/" cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
step "Building the programs and the logic deck ($jobs jobs)" cmake --build "$root/build" -j "$jobs" --target zq_demo
exec bash "$root/scripts/demo_run.sh" "$root/build"
