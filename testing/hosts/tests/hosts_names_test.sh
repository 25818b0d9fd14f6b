#!/bin/bash
# hosts.sh: a fixture whose interface names are taken (by a fixture of another run whose folder
# gives the same tag, or one left over) does not come up, and its `down` removes only what it
# made: the interface that was there stays, and nothing of the failed fixture is left.
# Exit 77 (skipped) without root or the tools.
set -u
script=$(dirname "$0")/../hosts.sh
[ "$(id -u)" = 0 ] || { echo "needs root"; exit 77; }
for tool in unshare nsenter ip corosync; do
  command -v "$tool" > /dev/null || { echo "needs $tool"; exit 77; }
done
unshare -n true 2> /dev/null || { echo "cannot make a network namespace"; exit 77; }

fails=0
# Each row: the interface of the fixture's names made first (a veth of that name; b: its bridge,
# v2: host 2's veth, w1: host 1's tap of a wired fixture), hosts.sh up's options.
while read -r which options; do
  dir=$(mktemp -d /tmp/zq_hosts_names_XXXXXX)
  tag=$(printf '%s' "$(realpath -m "$dir")" | md5sum | cut -c1-8)
  case "$which" in
    b) taken="zb$tag" ;;
    v2) taken="zv${tag}2" ;;
    w1) taken="zw${tag}1" ;;
  esac
  ip link add "$taken" type veth peer name "zq${tag}x"
  # shellcheck disable=SC2086
  if bash "$script" up "$dir" 2 $options > "$dir/up.log" 2>&1; then
    echo "FAIL [$which]: up succeeded with $taken taken"; fails=$((fails + 1))
  fi
  bash "$script" down "$dir"
  if ! ip link show "$taken" > /dev/null 2>&1; then
    echo "FAIL [$which]: down removed $taken, which the fixture did not make"; fails=$((fails + 1))
  fi
  left=$(ip -o link show | grep -o "z[bvwp]$tag[0-9]*" | grep -vx "$taken" | sort -u)
  if [ -n "$left" ]; then
    echo "FAIL [$which]: left after down: $left"; fails=$((fails + 1))
  fi
  ip link del "$taken" 2> /dev/null
  for l in $left; do ip link del "$l" 2> /dev/null; done
  rm -rf "$dir"
done <<'ROWS'
b
v2
w1 --wired
ROWS
[ "$fails" = 0 ] && echo "passed"
exit $((fails > 0))
