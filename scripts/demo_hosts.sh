#!/usr/bin/env bash
# The demonstration on three hosts of this machine (network namespaces on a bridge, made by
# testing/hosts/hosts.sh; needs root): each host runs Corosync and the node process zqnoded with
# recoveryd, globalresd and testresd under an install root of its own. An administrator defines
# with zqrmc on host 2 the group web of a floating test resource db, a floating service IP vip
# 10.77.0.50 and a floating application webapp (a small TCP server on port 8080 of its host)
# that StartsAfter and DependsOn db and StartsAfter vip; a client host on the bridge asks the
# service IP and the server of the host that carries it answers. The host running web crashes
# (every process killed, its link down): web fails over, the new host announces the address by
# gratuitous ARP and the client is answered from there; the crashed host restarts and rejoins;
# web goes offline and the hosts are stopped, nothing left running.
# Usage: demo_hosts.sh BUILD_DIR (demo_run.sh runs it where hosts can be made). ZQ_DEMO_TIME_SCALE,
# ZQ_DEMO_BOUND and ZQ_DEMO_KEEP as for demo_run.sh.
set -euo pipefail
build=$(cd "${1:?usage: demo_hosts.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tools="$build/platform/domain"
scale=${ZQ_DEMO_TIME_SCALE:-10} bound=${ZQ_DEMO_BOUND:-60}
dir=$(mktemp -d /tmp/zqdemohXXXXXX)
hosts="$dir/hosts" client=200
export ZQ_TIME_SCALE="$scale" NLSPATH="$build/msg/%N"
# shellcheck source=scripts/demo_lib.sh
source "$here/demo_lib.sh"
hs() { bash "$here/../testing/hosts/hosts.sh" "$@"; }

# What differs from the simulated domain: each host's tools reach its own node directory, the
# group's state is each host's status, the service IP lives on the hosts' bridge.
node_root() { echo "$dir/host$1"; }
rmc() {
  local k=1
  if [ "$1" = -n ]; then k=$2; shift 2; fi
  "$tools/zqrmc" -D "$(node_root "$k")/var/zq/node" -n "$k" "$@"
}
vip_ip=10.77.0.50 netns=hosts
group() {
  local st k inconfig cvns end=$(( SECONDS + bound ))
  while :; do
    st=$(for k in "$@"; do
      "$tools/zqdomain" host status --root "$(node_root "$k")" | awk -v k="$k" '/^node / { keep = $2 == k } keep'
    done)
    inconfig=$(grep -c "In Config State *: TRUE" <<<"$st" || true)
    cvns=$(grep "Our CVN" <<<"$st" | sort -u | wc -l)
    [ "$inconfig" = "$#" ] && [ "$cvns" = 1 ] && break
    [ $SECONDS -lt $end ] || fail "the daemon group of hosts $* did not form"
    sleep 0.1
  done
  grep -E "^node |Master Node Name|Our CVN" <<<"$st"
}
host_start() {
  hs exec "$hosts" "$1" "$tools/zqdomain" host start --root "$(node_root "$1")" --wait 120 >/dev/null ||
    fail "host $1 did not start"
}
# vip_on K: the alias of host K's interface that carries the service IP, or nothing
vip_on() { hs exec "$hosts" "$1" ip -4 -o addr show | sed -n "s|.* inet \($vip_ip/[0-9]*\) .* \(eth0:[0-9]*\).*|\2 carries \1|p"; }
# ask_vip: what the client is answered at the service IP
ask_vip() {
  hs exec "$hosts" "$client" timeout -k 1 3 bash -c "exec 9<>/dev/tcp/$vip_ip/8080 && head -n 1 <&9" 2>/dev/null ||
    echo "(no answer)"
}
mac_of() { hs exec "$hosts" "$1" ip -o link show eth0 | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p'; }
cleanup() {
  local k
  for k in 1 2 3; do
    hs exec "$hosts" "$k" "$tools/zqdomain" host stop --root "$(node_root "$k")" >/dev/null 2>&1 || true
  done
  hs down "$hosts" >/dev/null 2>&1 || true
  if [ -n "${ZQ_DEMO_KEEP:-}" ]; then echo "   kept $dir"; else rm -rf "$dir"; fi
}
trap cleanup EXIT

echo "== Three hosts (network namespaces 10.77.0.1-3 on a bridge), each running Corosync and zqnoded"
echo "   with recoveryd, globalresd and testresd (time runs $scale times faster; Corosync's token 500 ms)"
hs up "$hosts" 3 >/dev/null || fail "the hosts could not be made"
hs guest "$hosts" "$client" >/dev/null || fail "the client host could not be made"
for k in 1 2 3; do
  "$tools/zqdomain" host init --root "$(node_root "$k")" --cluster demo --node "$k" \
    --host 1,node1,10.77.0.1 --host 2,node2,10.77.0.2 --host 3,node3,10.77.0.3 \
    --rm "$build/testres/testresd" --rm "$build/globalres/globalresd" --rm "$build/daemon/recoveryd" \
    --key "$dir/cluster.key" --corosync >/dev/null || fail "host $k: init"
done
install_nodes
write_application 0.0.0.0 8080
for k in 1 2 3; do host_start "$k"; done
map_nodes
group 1 2 3
echo "== The cluster's active version raised to this release's on every host (CompleteMigration)"
complete_migration

echo "== Policy, defined with zqrmc on host 2: group web of webapp (a TCP server on port 8080 of its"
echo "   host), db and the service IP vip $vip_ip; webapp StartsAfter and DependsOn db, StartsAfter vip"
define_policy
rmc -n 3 list -t NRV.ManagedResource ManagedResource MemberOf
ask=2
echo "== web set online (watched on host $ask)"
began=$(millis)
rmc -n 2 set NRV.ResourceGroup -s 'Name=="web"' NominalState=0 >/dev/null
web_on "$ask" 0
echo "   web online on host $node after $(since "$began"); host $node's $(vip_on "$node")"
echo "   the client (10.77.0.$client) asks $vip_ip:8080: $(ask_vip)"

lost=$node
echo "== Host $lost crashes (every process killed, its link down): web fails over"
hs exec "$hosts" "$client" ip neigh flush dev eth0 >/dev/null 2>&1 || true
ask_vip >/dev/null
hs spawn "$hosts" "$client" "$dir/arp.log" tcpdump -i eth0 -n -e -l arp >/dev/null
end=$(( SECONDS + bound ))
until grep -q "listening on" "$dir/arp.log" 2>/dev/null; do
  [ $SECONDS -lt $end ] || fail "tcpdump did not start"
  sleep 0.1
done
began=$(millis)
hs kill "$hosts" "$lost"
hs cut "$hosts" "$lost"
web_on "$ask" "$lost"
echo "   web online on host $node $(since "$began") after host $lost crashed; host $node's $(vip_on "$node")"
end=$(( SECONDS + bound ))
until [ "$(grep -c "Request who-has $vip_ip tell $vip_ip" "$dir/arp.log")" -ge 2 ]; do
  [ $SECONDS -lt $end ] || fail "no gratuitous ARP for $vip_ip"
  sleep 0.1
done
echo "   tcpdump on the client: host $node ($(mac_of "$node")) announces the address:"
grep "who-has $vip_ip tell $vip_ip" "$dir/arp.log" | sed 's/^/     /'
echo "   the client's ARP cache: $(hs exec "$hosts" "$client" ip neigh show "$vip_ip")"
echo "   the client asks $vip_ip:8080: $(ask_vip)"

echo "== Host $lost restarts (its aliases gone with the crash) and rejoins: web stays on host $node"
hs exec "$hosts" "$lost" ip addr flush dev eth0 label 'eth0:*'
hs mend "$hosts" "$lost"
hs start "$hosts" "$lost" >/dev/null
host_start "$lost"
group 1 2 3 >/dev/null
web_on "$ask" 0
echo "   webapp: $(on_nodes "$ask" NRV.Application webapp | awk '{ print "node1=" $1, "node2=" $2, "node3=" $3 }');" \
  "vip: $(on_nodes "$ask" NRV.ServiceIP vip | awk '{ print "node1=" $1, "node2=" $2, "node3=" $3 }')"
echo "   the client asks $vip_ip:8080: $(ask_vip)"

echo "== web set offline"
rmc -n 2 set NRV.ResourceGroup -s 'Name=="web"' NominalState=1 >/dev/null
web_off "$ask"
echo "   the client asks $vip_ip:8080: $(ask_vip)"
echo "== The hosts stopped"
for k in 1 2 3; do hs exec "$hosts" "$k" "$tools/zqdomain" host stop --root "$(node_root "$k")" >/dev/null; done
hs down "$hosts"
rm -rf "$hosts"
left=$(pgrep -f -- "$dir" || true)
[ -z "$left" ] || fail "still running: $(ps -o pid=,args= -p "$(paste -sd, <<<"$left")")"
echo "   nothing left running"
