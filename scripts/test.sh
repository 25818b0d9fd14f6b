#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test; then the sanitizer trees: every test
# under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer (build-asan, Debug), and the
# tests of the threaded libraries under ThreadSanitizer (build-tsan); last, each fuzz target runs
# briefly under ASan/UBSan (its corpus first). A failing test or any sanitizer report fails the run;
# each stage says how long it took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
free_disk() { df -h --output=avail "$1" | tail -1 | tr -d ' '; }
# One compiler cache for every tree and every clone: paths under the clone are hashed relative to
# it, so a fresh clone elsewhere still finds what an earlier run compiled.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
bash "$root/scripts/setup.sh"
echo "start: free disk $(free_disk "$root")"
started=$SECONDS
# The main tree (g++) is built with warnings as errors: the project's code builds without any.
ZQ_WERROR=ON bash "$root/scripts/build.sh" --fuzz
cd "$root/build"
echo "build: built in $((SECONDS - started)) s; free disk $(free_disk .)"
# Domain tests (label multiprocess) run side by side, each holding a few of the -j slots
# (ZQ_DOMAIN_PROCESSORS), so that their load stays bounded.
started=$SECONDS
ctest --output-on-failure -j "$jobs" --timeout 600
echo "build: tests ran in $((SECONDS - started)) s"

# Folders whose tests run under ThreadSanitizer: the libraries with threads of their own, the
# programs built on them and the engine core (its lock is taken by several threads).
tsan_folders="platform;event_delivery;daemon;event/publisher;globalres;testres;engine/core"

# sanitized NAME KIND BUILD_TYPE [FOLDERS]: configures and builds build-NAME with the
# sanitizer KIND (address or thread), only the test targets of FOLDERS (all when empty), and runs
# those tests. ASan, LSan and TSan reports of every process the tests start (domains, daemons,
# tools) go to files, so that a report from a child process fails the run too; an UndefinedBehavior
# report ends its process at once (no recovery), shows in that process's output and goes to a file
# as well (testing/ubsan_report.c, preloaded into every process of the ASan run).
sanitized() {
  local name=$1 kind=$2 type=$3 folders=${4:-}
  local dir="$root/build-$name"
  # Configured every time (quick once done), so that a changed folder list reaches the tree.
  # A sanitized domain test's processes take up to one and a half cores (ASan): each holds 2 -j slots.
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DZQ_SANITIZE="$kind" -DZQ_BENCH=OFF \
    "-DZQ_TEST_FOLDERS=$folders" -DZQ_DOMAIN_PROCESSORS=2 >/dev/null
  local built=$SECONDS
  if ! cmake --build "$dir" -j "$jobs" --target zq_tests; then
    echo "$name: build failed, its tests not run; free disk: $(free_disk "$dir")"
    return 1
  fi
  echo "$name: built in $((SECONDS - built)) s; free disk: $(free_disk "$dir")"
  local reports="$dir/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  local status=0 preload=""
  if [ "$kind" = address ]; then
    # The preloaded library comes before the ASan runtime, which it does not interpose.
    preload="$dir/testing/libzq_ubsan_report.so"
  fi
  local started=$SECONDS
  run() {
    ASAN_OPTIONS="log_path=$reports/asan:verify_asan_link_order=0" \
    LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1" ZQ_UBSAN_REPORTS="$reports" LD_PRELOAD="$preload" \
    TSAN_OPTIONS="log_path=$reports/tsan:second_deadlock_stack=1:suppressions=$root/scripts/sanitizers/tsan.supp" \
      ctest --test-dir "$dir" --output-on-failure --timeout 900 "$@"
  }
  run -j "$jobs" || status=$?
  if [ "$status" != 0 ]; then
    # A sanitized tree runs several times slower, so a multi-process test may miss a bound that
    # holds in build/: failed tests run once more, alone. Reports of the first run still count.
    echo "$name: failed tests run once more"
    status=0
    run --rerun-failed || status=$?
  fi
  echo "$name: tests ran in $((SECONDS - started)) s"
  if compgen -G "$reports/*" >/dev/null; then
    for f in "$reports"/*; do
      echo "==== $name report: $f"
      head -120 "$f"
    done
    echo "$name: sanitizer reports above (all in $reports)"
    status=1
  fi
  return "$status"
}

# A sanitizer report of any process a test starts fails the run, as a failing test does. A known
# report in third-party code only is suppressed in scripts/sanitizers/<tool>.supp, with its reason
# beside it. ZQ_SANITIZERS_STRICT=0 (a local run, never CI) lists the reports without failing.
sanitizer_status=0
sanitized asan address Debug || sanitizer_status=1
sanitized tsan thread RelWithDebInfo "$tsan_folders" || sanitizer_status=1

# fuzz_one NAME BINARY CORPUS SECONDS: fuzzes one target on a copy of its corpus; its findings go
# to build-fuzz/findings/NAME, its log is shown when it fails.
fuzz_one() {
  local name=$1 binary=$2 corpus=$3 seconds=$4 work status=0
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  mkdir -p "$root/build-fuzz/findings/$name"
  "$binary" -max_total_time="$seconds" -print_final_stats=0 \
    -artifact_prefix="$root/build-fuzz/findings/$name/" "$work" >"$work.log" 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    tail -40 "$work.log"
    echo "fuzz target $name failed; input in build-fuzz/findings/$name"
  fi
  rm -rf "$work" "$work.log"
  return "$status"
}

# The targets fuzz side by side (each is one process of one thread), half as many as cores at a
# time, so that their memory stays well within the machine's.
fuzz_seconds=${ZQ_FUZZ_SECONDS:-10}
fuzz_jobs=$(((jobs + 1) / 2))
fuzz_status=0
started=$SECONDS
if [ -s "$root/build-fuzz/fuzzers.txt" ]; then
  running=0
  while IFS='|' read -r name binary corpus seconds; do
    [ -n "$name" ] || continue
    target_seconds=${ZQ_FUZZ_SECONDS:-${seconds:-$fuzz_seconds}}
    echo "fuzz: $name for ${target_seconds}s"
    fuzz_one "$name" "$binary" "$corpus" "$target_seconds" </dev/null &
    running=$((running + 1))
    if [ "$running" -ge "$fuzz_jobs" ]; then
      wait -n || fuzz_status=1
      running=$((running - 1))
    fi
  done < "$root/build-fuzz/fuzzers.txt"
  while [ "$running" -gt 0 ]; do
    wait -n || fuzz_status=1
    running=$((running - 1))
  done
  echo "fuzz: ran in $((SECONDS - started)) s"
fi
if [ "$fuzz_status" != 0 ]; then
  echo "fuzz: a target failed (above)"
  exit 1
fi

if [ "$sanitizer_status" != 0 ]; then
  echo "sanitizers: reports or failures above"
  if [ "${ZQ_SANITIZERS_STRICT:-1}" != 0 ]; then exit 1; fi
fi
