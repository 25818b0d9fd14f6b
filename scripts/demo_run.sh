#!/usr/bin/env bash
# The demonstration: a simulated peer domain of three nodes, each running recoveryd, globalresd
# and testresd, in a temporary folder. An administrator defines with zqrmc a resource group web
# holding a floating application (shell scripts that start a small server, monitor it by its pid
# file and stop it) and a floating test resource it StartsAfter and DependsOn, allowed on
# the nodes of an equivalency, and, where network namespaces can be made, a floating service IP
# webapp StartsAfter; web is set online and its members come up in order; the
# node running web goes down and web fails over, the application never online on two nodes; the
# node comes back; an operator's offline request on web stops it until it is cancelled; then the
# daemon's diagnostics report of web and the events eventpubd wrote to its file transport; the
# domain is stopped and nothing is left running.
# Usage: demo_run.sh BUILD_DIR. ZQ_DEMO_TIME_SCALE (default 10) makes the system's timers run that
# many times faster; ZQ_DEMO_BOUND (default 60) is the seconds a step may take before the
# demonstration fails; ZQ_DEMO_KEEP=1 keeps the folder (traces, logs) when it ends.
set -euo pipefail
build=$(cd "${1:?usage: demo_run.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# Where hosts can be made here (root, namespaces, Corosync), the story runs on three of them
# (demo_hosts.sh); ZQ_DEMO_ON=domain keeps it on the simulated domain, =hosts insists on hosts.
hosts_why=""
if [ "$(id -u)" != 0 ]; then
  hosts_why="hosts need root"
else
  for tool in unshare nsenter corosync ip tcpdump; do
    command -v "$tool" >/dev/null || { hosts_why="hosts need $tool"; break; }
  done
  [ -n "$hosts_why" ] || unshare -n true 2>/dev/null || hosts_why="network namespaces cannot be made here"
fi
case "${ZQ_DEMO_ON:-}" in
  domain) ;;
  hosts) [ -z "$hosts_why" ] || { echo "== Not on hosts: $hosts_why"; exit 77; }
         exec bash "$here/demo_hosts.sh" "$build" ;;
  *) if [ -z "$hosts_why" ]; then
       echo "== On three hosts of this machine (network namespaces; ZQ_DEMO_ON=domain for the simulated domain)"
       exec bash "$here/demo_hosts.sh" "$build"
     fi
     echo "== On the simulated domain ($hosts_why)" ;;
esac
tools="$build/platform/domain"
scale=${ZQ_DEMO_TIME_SCALE:-10} bound=${ZQ_DEMO_BOUND:-60}
dir=$(mktemp -d /tmp/zqdemoXXXXXX)
export ZQ_DOMAIN="$dir" ZQ_TIME_SCALE="$scale" NLSPATH="$build/msg/%N"
# shellcheck source=scripts/demo_lib.sh
source "$here/demo_lib.sh"
cleanup() {
  "$tools/zqdomain" stop "$dir" >/dev/null 2>&1 || true
  netns_cleanup
  if [ -n "${ZQ_DEMO_KEEP:-}" ]; then echo "   kept $dir"; else rm -rf "$dir"; fi
}
trap cleanup EXIT

echo "== A domain of three nodes, each running recoveryd, globalresd and testresd (time runs $scale times faster)"
netns_setup
"$tools/zqdomain" create "$dir" --nodes 3 --name demo "${ns_options[@]}" --rm "$build/testres/testresd" \
  --rm "$gres" --rm "$build/daemon/recoveryd" >/dev/null
install_nodes
write_application
"$tools/zqdomain" start "$dir" --wait 120 >/dev/null
"$tools/zqdomain" status "$dir" | grep -E "^node "
map_nodes
echo "   the classes recoveryd serves: $(rmc -n 1 classes | awk '$2 ~ /^NRV\.(DROMAControl|ResourceGroup|ManagedResource|ManagedRelationship|Equivalency)$/ { printf "%s ", $2 }')"
echo "== The daemon group: one master and one configuration version on every node"
group 1 2 3
echo "== Node 3 down while a group is defined on node 2; back, it catches up"
"$tools/zqdomain" node "$dir" 3 down >/dev/null
group 1 2 >/dev/null
rmc -n 2 define NRV.ResourceGroup Name=spare >/dev/null
"$tools/zqdomain" node "$dir" 3 up >/dev/null
group 1 2 3 | grep "Our CVN" | sort -u
echo "   node 3 lists: $(rmc -n 3 list NRV.ResourceGroup Name | values Name | tr '\n' ' ')"
echo "== The cluster's active version raised to this release's on every node (CompleteMigration)"
complete_migration

echo "== Policy, defined with zqrmc on node 2: group web with a floating application webapp (scripts"
echo "   in $dir/apps) and a floating test resource db; webapp StartsAfter and DependsOn db; web may"
echo "   run on the nodes of the equivalency webNodes; its events (configuration, status) go to eventpubd"
if [ -n "$netns" ]; then
  echo "   Service IP vip 192.0.2.50 in web, webapp StartsAfter it (each node's globalresd in a network"
  echo "   namespace of its own, interface zqa 192.0.2.K/24)"
else
  echo "   Service IPs skipped: $netns_why"
fi
define_policy
rmc -n 3 list -t NRV.ResourceGroup Name OpState NominalState
rmc -n 3 list -t NRV.ManagedResource ManagedResource MemberOf
rmc -n 3 list -t NRV.ManagedRelationship Name Source Target Relationship
rmc -n 3 list -t NRV.Equivalency Name MemberClass Membership

ask=3
echo "== web set online: db (and vip) come online, then webapp beside them (zqrmc watch on node $ask; times at time scale $scale)"
watch_start "$ask"
rmc -n 2 set NRV.ResourceGroup -s 'Name=="web"' NominalState=0 >/dev/null
web_on "$ask" 0
took=$(since "$began")
watch_stop
echo "   web online on node $node after $took; the server answers: $(ask_server "$node")"
[ -z "$netns" ] || echo "   node $node's zqa carries $(vip_on "$node")"

lost=$node ask=$(( node % 3 + 1 ))
echo "== Node $lost, where web runs, goes down with its processes: web fails over (watched on node $ask)"
watch_start "$ask"
"$tools/zqdomain" node "$dir" "$lost" down >/dev/null
server_gone "$lost"
drop_address "$lost"
web_on "$ask" "$lost"
took=$(since "$began")
watch_stop
echo "   web online on node $node $took after node $lost went down; the server answers: $(ask_server "$node")"
[ -z "$netns" ] || echo "   node $node's zqa carries $(vip_on "$node")"
echo "== Node $lost back: its webapp stays offline, web stays on node $node"
"$tools/zqdomain" node "$dir" "$lost" up >/dev/null
group 1 2 3 >/dev/null
reach "$ask" "node $lost's constituents offline" "on_nodes $ask NRV.Application webapp | awk -v k=$lost '{ exit \$k != 2 }'"
web_on "$ask" 0
echo "   webapp: $(on_nodes "$ask" NRV.Application webapp | awk '{ print "node1=" $1, "node2=" $2, "node3=" $3 }')"

echo "== An operator's offline request on web (node $ask): webapp stops, then db; web's nominal state stays Online"
watch_start "$ask"
web_request "$ask" 1
web_off "$ask"
watch_stop
echo "   web: $(rmc -n 1 list -t NRV.ResourceGroup -s 'Name=="web"' OpState NominalState | tail -n 1)"
echo "== The request cancelled: db (and vip), then webapp, online again"
watch_start "$ask"
web_request "$ask" 3
web_on "$ask" 0
watch_stop

echo "== The daemon's diagnostics report of web (class action velmardiag of NRV.DROMAControl)"
rmc -n "$ask" class-action NRV.DROMAControl velmardiag "Resource=str:$(handle_of NRV.ResourceGroup 'Name=="web"')" |
  sed '1s/^Output = {"//; $s/"}$//; s/^/   /'
echo "== The events eventpubd wrote to its file transport"
show_events

echo "== web set offline"
rmc -n 2 set NRV.ResourceGroup -s 'Name=="web"' NominalState=1 >/dev/null
web_off "$ask"
source "$(dirname "${BASH_SOURCE[0]}")/demo_replace.sh"; demo_replace "$build" "$dir" rmc
echo "== The domain stopped"
"$tools/zqdomain" stop "$dir" >/dev/null
nothing_left
