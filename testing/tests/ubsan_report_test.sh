#!/bin/sh
# A report of undefined behaviour in a grandchild process reaches the report folder through the
# preloaded hook: usage ubsan_report_test.sh HOOK PROBE.
set -u
hook=$1 probe=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
LD_PRELOAD="$hook" ZQ_UBSAN_REPORTS="$dir" ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
  sh -c "\"$probe\" 2>/dev/null"
rc=$?
[ "$rc" -ne 0 ] || { echo "the probe did not end on its undefined behaviour (rc $rc)"; exit 1; }
grep -q "signed-integer-overflow" "$dir"/ubsan.* 2>/dev/null || { echo "no report in $dir"; ls -l "$dir"; exit 1; }
