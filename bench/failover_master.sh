#!/usr/bin/env bash
# Fail-over of a group of one floating test resource when the node it runs on is the master's:
# a domain of three nodes, the group online, the resource brought to the master's node, that node
# taken down; the time until the resource is online on another node, against the bound of the
# daemon's ResourceRestartTimeOut, the resource's start time and 2 s. RUNS (default 3) fail-overs
# are timed for each node as the lost master. A benchmark, not a test: it prints every time and a
# summary line per node; the exit code says whether every fail-over kept the bound.
# Usage: failover_master.sh BUILD_DIR [RUNS]. FAILOVER_KEEP=1 keeps the folder.
set -euo pipefail
build=$(cd "${1:?usage: failover_master.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-3}
restart_s=5 start_s=1
bound_ms=$(( (restart_s + start_s + 2) * 1000 ))
tools="$build/platform/domain"
dir=$(mktemp -d /tmp/zqfailoverXXXXXX)
export ZQ_DOMAIN="$dir" ZQ_TIME_SCALE=1 NLSPATH="$build/msg/%N"

rmc() { "$tools/zqrmc" "$@"; }
millis() { echo $(( $(date +%s%N) / 1000000 )); }
cleanup() {
  "$tools/zqdomain" stop "$dir" >/dev/null 2>&1 || true
  if [ -n "${FAILOVER_KEEP:-}" ]; then echo "kept $dir"; else rm -rf "$dir"; fi
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 2; }

status() { "$tools/zqdomain" status "$dir"; }
up_nodes() { local k; for k in 1 2 3; do [ "${down:-0}" = "$k" ] || printf '%s ' "$k"; done; }
# the master as the nodes up see it (empty while they do not agree)
master() {
  local views
  views=$(status | awk -v up=" $(up_nodes)" '/^node / { keep = index(up, " " $2 " ") > 0 } keep' |
    sed -n 's/.*Master Node Name *: .*(node number = \([0-9]*\)).*/\1/p' | sort -u)
  [ "$(wc -l <<<"$views")" = 1 ] && echo "$views"
}
formed() {
  local st n
  n=$(up_nodes | wc -w)
  st=$(status | awk -v up=" $(up_nodes)" '/^node / { keep = index(up, " " $2 " ") > 0 } keep')
  [ "$(grep -c "In Config State *: TRUE" <<<"$st" || true)" = "$n" ] &&
    [ "$(grep "Master Node Name" <<<"$st" | sort -u | wc -l)" = 1 ]
}
declare -A node_of_id
for k in 1 2 3; do node_of_id[$k]=""; done
# the node numbers where f's constituent is online, as node $1 sees it
online_on() {
  local id
  for id in $(rmc -n "$1" list NRV.Test -s 'Name=="f" && ResourceType==0 && OpState==1' NodeIDs 2>/dev/null |
    sed -n 's/.*NodeIDs = {\(.*\)}/\1/p'); do
    echo "${node_of_id[$id]:-?}"
  done
}
wait_for() {  # SECONDS TEST...
  local end=$(( SECONDS + $1 ))
  shift
  until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.2; done
}

"$tools/zqdomain" create "$dir" --nodes 3 --name fo --rm "$build/testres/testresd" \
  --rm "$build/daemon/recoveryd" >/dev/null
for k in 1 2 3; do
  mkdir -p "$dir/nodes/$k/root/usr/sbin/qopl/bin"
  cp "$build/daemon/bridge/deck/DROMA_LOGIC.DVS" "$dir/nodes/$k/root/usr/sbin/qopl/bin/"
done
"$tools/zqdomain" start "$dir" --wait 120 >/dev/null
down=0
wait_for 180 formed || fail "the daemon group did not form"
for k in 1 2 3; do
  id=$(rmc -n 1 list NRV.PeerNode -s "Name==\"node$k\"" NodeIDs | sed -n 's/.*NodeIDs = {\(.*\)}/\1/p')
  node_of_id[$id]=$k
done
rmc -n 1 define NRV.Test Name=f ResourceType=1 TimeToStart=$start_s TimeToStop=1 >/dev/null
rmc -n 1 define NRV.ResourceGroup Name=g >/dev/null
h=$(rmc -n 1 list NRV.Test -s 'Name=="f" && ResourceType==1' ResourceHandle | sed -n 's/.*ResourceHandle = //p')
rmc -n 1 define NRV.ManagedResource "ManagedResource=\"$h\"" MemberOf=g >/dev/null
rmc -n 1 set NRV.ResourceGroup -s 'Name=="g"' NominalState=0 >/dev/null
one_online() { [ "$(online_on "$1" | wc -l)" = 1 ]; }
on_master() { [ "$(online_on "$1")" = "$1" ]; }
id_of() { local id; for id in "${!node_of_id[@]}"; do [ "${node_of_id[$id]}" = "$1" ] && echo "$id"; done; }
wait_for 120 one_online 1 || fail "f not online"

declare -A done_runs times
for k in 1 2 3; do done_runs[$k]=0; times[$k]=""; done
ok=1 tries=0
while :; do
  all=1
  for k in 1 2 3; do [ "${done_runs[$k]}" -ge "$runs" ] || all=0; done
  [ "$all" = 0 ] || break
  tries=$((tries + 1))
  [ "$tries" -le $(( runs * 12 )) ] || fail "the master did not come round every node"
  wait_for 120 formed || fail "no daemon group"
  m=$(master)
  at=$(online_on "$m" | head -n 1)
  [ -n "$at" ] || { wait_for 60 one_online "$m" || fail "f not online"; at=$(online_on "$m" | head -n 1); }
  if [ "$at" != "$m" ]; then
    # Not on the master's node: f's constituents on the other nodes are forced Failed, f comes
    # online on the master's node, and they are reset (untimed).
    echo "   (f on node $at, master node $m: brought to node $m)"
    for k in 1 2 3; do
      [ "$k" = "$m" ] && continue
      rmc -n "$m" set NRV.Test -s "Name==\"f\" && ResourceType==0 && NodeIDs==$(id_of "$k")" ForceOpState=3 >/dev/null 2>&1 || true
    done
    wait_for 120 on_master "$m" || fail "f not brought to node $m"
    for k in 1 2 3; do
      [ "$k" = "$m" ] && continue
      rmc -n "$m" reset NRV.Test -s "Name==\"f\" && ResourceType==0 && NodeIDs==$(id_of "$k")" >/dev/null 2>&1 || true
    done
    continue
  fi
  if [ "${done_runs[$m]}" -ge "$runs" ]; then
    # Enough runs with this master: its node goes down and up, untimed, and another one leads.
    echo "   (master node $m has had its runs: it goes down and up)"
    down=$m
    "$tools/zqdomain" node "$dir" "$m" down >/dev/null
    wait_for 120 formed || fail "no daemon group with node $m down"
    wait_for 120 one_online "$(master)" || fail "f not online with node $m down"
    "$tools/zqdomain" node "$dir" "$m" up >/dev/null
    down=0
    continue
  fi
  ask=$(( m % 3 + 1 ))
  t0=$(millis)
  down=$m
  "$tools/zqdomain" node "$dir" "$m" down >/dev/null
  elsewhere() { local on; on=$(online_on "$ask"); [ -n "$on" ] && [ "$on" != "$m" ] && [ "$(wc -l <<<"$on")" = 1 ]; }
  if wait_for 120 elsewhere; then
    ms=$(( $(millis) - t0 ))
  else
    ms=999999
  fi
  to=$(online_on "$ask" | head -n 1)
  verdict=ok
  [ "$ms" -le "$bound_ms" ] || { verdict=MISSED; ok=0; }
  printf 'master node %s lost: f online on node %s after %d.%03d s (bound %d s) %s\n' \
    "$m" "${to:-none}" $((ms / 1000)) $((ms % 1000)) $((bound_ms / 1000)) "$verdict"
  done_runs[$m]=$(( ${done_runs[$m]} + 1 ))
  times[$m]="${times[$m]} $ms"
  "$tools/zqdomain" node "$dir" "$m" up >/dev/null
  down=0
done
for k in 1 2 3; do
  printf 'node %s as the lost master:%s ms\n' "$k" "${times[$k]}"
done
[ "$ok" = 1 ]
