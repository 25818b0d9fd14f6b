#!/usr/bin/env bash
# Figures of three hosts of this machine (network namespaces on a bridge, testing/hosts/hosts.sh,
# each running Corosync and zqnoded with testresd and recoveryd), next to the same figures of a
# simulated domain of three nodes:
#   failover after a crash: the host (node) running a group's floating test resource loses every
#     process (a host also its link); from then until the resource is online on the other
#     allowed node, by its resource manager's log;
#   failover after a link cut: the link of the node running it goes down (hosts: its veth; the
#     simulated domain: a partition of it from the others);
#   define: a resource group defined with zqrmc on node 2 (the master or not), until zqrmc
#     returns and until every node lists it (median and largest of FIG_DEFINES);
#   group services: FIG_MESSAGES one-phase messages of 64 bytes sent at once by a provider on
#     node 1 to a group of one provider per node, until the provider on node 3 was told of the
#     last (messages per second).
# A benchmark, not a test: steps wait on bounds and stop the run when one is not reached, but
# nothing judges the figures. Needs root for the hosts (else only the simulated domain runs).
# Usage: hosts_figures.sh BUILD_DIR. FIG_TOKENS (default "500 3000"): the Corosync token times
# (ms) the hosts are measured with; FIG_DEFINES (default 20); FIG_MESSAGES (default 2000);
# FIG_TIME_SCALE (default 1: the daemons' own time-outs as deployed); FIG_BOUND (default 180 s);
# FIG_KEEP=1: a failed run keeps its folders (the nodes' logs, the hosts' Corosync logs) and says
# where.
set -euo pipefail
build=$(cd "${1:?usage: hosts_figures.sh BUILD_DIR}" && pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
tools="$build/platform/domain"
defines=${FIG_DEFINES:-20} messages=${FIG_MESSAGES:-2000} bound=${FIG_BOUND:-180}
export ZQ_TIME_SCALE=${FIG_TIME_SCALE:-1} NLSPATH="$build/msg/%N"
top=$(mktemp -d /tmp/zqfigXXXXXX)
on="" dir="" members=()

fail() { echo "   FAILED: $*"; exit 1; }
millis() { echo $(( $(date +%s%N) / 1000000 )); }
hs() { bash "$repo/testing/hosts/hosts.sh" "$@"; }
# waits until the command holds, at most $bound s
until_true() {
  local what=$1 end=$(( SECONDS + bound ))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || fail "$what not reached within $bound s"
    sleep 0.05
  done
}

# Each platform: rmc K ARGS, root K (node K's install root), log K PROGRAM, crash K, cut_link K
# and their restore_ functions.
root() { if [ "$on" = hosts ]; then echo "$dir/host$1"; else echo "$dir/dom/nodes/$1/root"; fi; }
nodedir() { if [ "$on" = hosts ]; then echo "$dir/host$1/var/zq/node"; else echo "$dir/dom"; fi; }
rmc() { local k=$1; shift; "$tools/zqrmc" -D "$(nodedir "$k")" -n "$k" "$@"; }
log() { if [ "$on" = hosts ]; then echo "$(nodedir "$1")/log/$2.out"; else echo "$dir/dom/nodes/$1/log/$2.out"; fi; }
host_start() { hs exec "$dir/hosts" "$1" "$tools/zqdomain" host start --root "$(root "$1")" --wait 120 >/dev/null; }
crash() {
  if [ "$on" = hosts ]; then hs kill "$dir/hosts" "$1"; hs cut "$dir/hosts" "$1"; else "$tools/zqdomain" node "$dir/dom" "$1" down >/dev/null; fi
}
cut_link() {
  local others
  others=$(printf '%s\n' 1 2 3 | grep -vx "$1" | paste -sd, -)
  if [ "$on" = hosts ]; then hs cut "$dir/hosts" "$1"; else "$tools/zqdomain" partition "$dir/dom" "$1" / "$others" >/dev/null; fi
}
restore_crash() {
  if [ "$on" = hosts ]; then
    hs mend "$dir/hosts" "$1"; hs start "$dir/hosts" "$1" >/dev/null; host_start "$1"
  else
    "$tools/zqdomain" node "$dir/dom" "$1" up >/dev/null
  fi
}
status_of() {
  if [ "$on" = hosts ]; then "$tools/zqdomain" host status --root "$(root "$1")"; else "$tools/zqdomain" status "$dir/dom"; fi
}
restore_cut_link() { if [ "$on" = hosts ]; then hs mend "$dir/hosts" "$1"; else "$tools/zqdomain" heal "$dir/dom" >/dev/null; fi; }

stop_platform() {
  local k fd
  for fd in "${members[@]}"; do eval "exec $fd>&-"; done
  members=()
  [ -n "$dir" ] || return 0
  if [ "$on" = hosts ]; then
    for k in 1 2 3; do hs exec "$dir/hosts" "$k" "$tools/zqdomain" host stop --root "$(root "$k")" >/dev/null 2>&1 || true; done
    hs down "$dir/hosts" >/dev/null 2>&1 || true
  else
    "$tools/zqdomain" stop "$dir/dom" >/dev/null 2>&1 || true
  fi
  dir=""
}
finish() {
  local rc=$1
  stop_platform
  if [ "$rc" != 0 ] && [ -n "${FIG_KEEP:-}" ]; then echo "   kept: $top"; else rm -rf "$top"; fi
}
trap 'finish $?' EXIT

install_deck() {
  local k
  for k in 1 2 3; do
    mkdir -p "$(root "$k")/usr/sbin/qopl/bin"
    cp "$build/daemon/bridge/deck/DROMA_LOGIC.DVS" "$build/daemon/bridge/deck/stopvelmar" "$(root "$k")/usr/sbin/qopl/bin/"
  done
}
start_hosts() {
  local k
  on=hosts dir=$(mktemp -d "$top/hostsXXXX")
  hs up "$dir/hosts" 3 >/dev/null || fail "the hosts could not be made"
  for k in 1 2 3; do
    "$tools/zqdomain" host init --root "$(root "$k")" --cluster fig --node "$k" \
      --host 1,node1,10.77.0.1 --host 2,node2,10.77.0.2 --host 3,node3,10.77.0.3 \
      --rm "$build/testres/testresd" --rm "$build/daemon/recoveryd" --key "$dir/cluster.key" --corosync >/dev/null
  done
  install_deck
  for k in 1 2 3; do host_start "$k" || fail "host $k did not start"; done
}
start_domain() {
  on=domain dir=$(mktemp -d "$top/domainXXXX")
  "$tools/zqdomain" create "$dir/dom" --nodes 3 --rm "$build/testres/testresd" --rm "$build/daemon/recoveryd" >/dev/null
  install_deck
  "$tools/zqdomain" start "$dir/dom" --wait 120 >/dev/null
}

declare -A node_of
map_nodes() {
  local k
  for k in 1 2 3; do node_of[$(rmc 2 list NRV.PeerNode -s "Name==\"node$k\"" NodeIDs | sed -n 's/.*NodeIDs = {\(.*\)}/\1/p')]=$k; done
}
# the nodes on which f's constituent is online, as node 2 lists it
f_on() {
  local id state
  rmc 2 list NRV.Test -s 'Name=="f" && ResourceType==0' NodeIDs OpState |
    sed -n 's/.*NodeIDs = {\(.*\)}/\1/p; s/^  OpState = //p' | paste - - |
    while read -r id state; do [ "$state" = 1 ] && printf '%s ' "${node_of[$id]:-?}"; done
  true
}
f_only_on() { [ "$(f_on)" = "$1 " ]; }
# wall clock ms of node K's testresd putting f's constituent (a fixed resource: its handle's
# first word has bit 0x4000) online the last time
online_ms() { sed -n 's/^NRV\.Test: state of 0x4[0-9a-f]* .* [0-9]* -> 1 at \([0-9]*\) ms$/\1/p' "$(log "$1" testresd)" | tail -n 1; }
# Node K's host is ready, sees every node up, and its daemon is in one group with the two others.
# A node back from a cut answers at once from its own side, before the heal: the next step would
# meet the heal half done (a part that gave up its group state restarts its programs then).
settled() {
  local s
  s=$(status_of "$1") || return 1
  grep -qx 'ready = yes' <<<"$s" && ! grep -q '^node [0-9]* .* down$' <<<"$s" &&
    grep -q 'Joined Member Count *: 3$' <<<"$s" && ! grep 'Joined Member Count' <<<"$s" | grep -vq ': 3$'
}
formed() {
  settled 1 && settled 2 && settled 3 &&
    rmc 1 list NRV.ResourceGroup Name >/dev/null && rmc 2 list NRV.ResourceGroup Name >/dev/null && rmc 3 list NRV.ResourceGroup Name >/dev/null
}

f_handle() { rmc 2 list NRV.Test -s 'Name=="f" && ResourceType==1' ResourceHandle | sed -n 's/^  ResourceHandle = //p' | grep .; }
policy() {
  local ids
  map_nodes
  ids=$(for k in 1 3; do rmc 2 list NRV.PeerNode -s "Name==\"node$k\"" NodeIDs | sed -n 's/.*NodeIDs = {\(.*\)}/\1/p'; done | paste -sd, -)
  until_true "the daemon group" rmc 2 define NRV.ResourceGroup Name=g
  rmc 2 define NRV.Test Name=f ResourceType=1 "NodeIDs={$ids}" >/dev/null
  # Looked up by name on the host that defined it, as a user would.
  until_true "f listed" f_handle
  rmc 2 define NRV.ManagedResource "ManagedResource=\"$(f_handle)\"" MemberOf=g >/dev/null
  rmc 2 set NRV.ResourceGroup -s 'Name=="g"' NominalState=0 >/dev/null
  local end=$(( SECONDS + bound ))
  until [ "$(f_on)" = "1 " ] || [ "$(f_on)" = "3 " ]; do
    [ $SECONDS -lt $end ] || fail "f did not come online"
    sleep 0.1
  done
}
# failover KIND: KIND crash or cut of the node running f; prints the seconds until it is online on
# the other allowed node, then brings the node back
failover() {
  local x y t0 end
  x=$(f_on) x=${x% } y=$(( x == 1 ? 3 : 1 ))
  master=$(status_of 2 | sed -n 's/.*Master Node Name *: node\([0-9]*\).*/\1/p' | head -n 1)
  t0=$(millis)
  "$1" "$x"
  end=$(( SECONDS + bound ))
  until [ "$(f_on)" = "$y " ] && [ -n "$(online_ms "$y")" ] && [ "$(online_ms "$y")" -ge "$t0" ]; do
    [ $SECONDS -lt $end ] || fail "f did not fail over from node $x after its $1"
    sleep 0.05
  done
  echo "$1 $(( $(online_ms "$y") - t0 )) $([ "$x" = "$master" ] && echo master || echo other)"
  "restore_$1" "$x"
  until_true "node $x back" formed
  until_true "f on node $y only" f_only_on "$y"
}
listed() { rmc "$1" list NRV.ResourceGroup Name | grep -qx "  Name = $2"; }
define_times() {
  local i t0 t1 t2 ret=() all=()
  for i in $(seq 1 "$defines"); do
    t0=$(millis)
    rmc 2 define NRV.ResourceGroup "Name=d$i" >/dev/null
    t1=$(millis)
    for k in 1 3; do until_true "d$i listed on node $k" listed "$k" "d$i"; done
    t2=$(millis)
    ret+=($(( t1 - t0 ))) all+=($(( t2 - t0 )))
  done
  echo "define $(printf '%s\n' "${ret[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)], a[NR] }')" \
    "$(printf '%s\n' "${all[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)], a[NR] }')"
}
# One provider per node in group zqfig (approving every phase); node 1's sends the messages at once.
gs_rate() {
  local k fd t0 end
  for k in 1 2 3; do
    mkfifo "$dir/gs$k.in"
    ZQ_DOMAIN=$(nodedir "$k") ZQ_NODE=$k ZQ_ROOT=$(root "$k") "$build/platform/gs/zq_gs_member" <"$dir/gs$k.in" >"$dir/gs$k.out" 2>&1 &
    exec {fd}>"$dir/gs$k.in"
    members+=("$fd")
    printf 'init\nprovider zqfig 1\npolicy approve\njoin\n' >&"$fd"
    until_true "provider $k joined" grep -q "^A req=1 .*cur=[0-9,]*$k\b" "$dir/gs$k.out"
  done
  t0=$(millis)
  for _ in $(seq 1 "$messages"); do echo "msg 64 1"; done >&"${members[0]}"
  end=$(( SECONDS + bound ))
  until [ "$(grep -c ' msg=64$' "$dir/gs3.out")" -ge "$messages" ]; do
    [ $SECONDS -lt $end ] || fail "node 3 was told of $(grep -c ' msg=64$' "$dir/gs3.out") of $messages messages"
    sleep 0.02
  done
  echo "gs $(( messages * 1000 / ($(millis) - t0 + 1) ))"
}

figures() {
  policy
  failover crash
  failover cut_link
  define_times
  gs_rate
}
report() {
  awk -v what="$1" '
    $1 == "crash" { printf "   %-34s failover after a crash    %6.2f s (%s)\n", what, $2 / 1000, $3 == "master" ? "the master'"'"'s node" : "not the master'"'"'s node" }
    $1 == "cut_link" { printf "   %-34s failover after a link cut %6.2f s (%s)\n", what, $2 / 1000, $3 == "master" ? "the master'"'"'s node" : "not the master'"'"'s node" }
    $1 == "define" { printf "   %-34s define: zqrmc returns %d ms (largest %d), every node lists it %d ms (largest %d)\n", what, $2, $3, $4, $5 }
    $1 == "gs"    { printf "   %-34s group services: %d messages/s to three members\n", what, $2 }
    $1 == "FAILED:" { print "   " what ": " $0 }'
}

echo "== Figures (daemons' time scale $ZQ_TIME_SCALE; $defines defines, $messages messages)"
start_domain
figures | report "simulated domain"
stop_platform
if [ "$(id -u)" != 0 ] || ! unshare -n true 2>/dev/null || ! command -v corosync >/dev/null; then
  echo "   hosts skipped: they need root, network namespaces and corosync"
  exit 0
fi
for token in ${FIG_TOKENS:-500 3000}; do
  export ZQ_HOSTS_TOKEN=$token
  start_hosts
  figures | report "hosts, Corosync token $token ms"
  stop_platform
done
