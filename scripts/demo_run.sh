#!/usr/bin/env bash
# The demonstration: a simulated peer domain of three nodes running testresd and recoveryd in a
# temporary folder; recoveryd's classes are listed, its group-services connection and host
# membership are shown, and its view of the cluster while the domain's quorum is forced and
# restored; the daemon group's master and version after a define on every node, and a node that
# catches up when it comes back; one test resource is defined, brought online and taken offline
# while its state is shown; two more are put under automation in a resource group; the cluster's
# active version is raised on every node; a group of two ordered members is set online and comes
# online in order, an operator's offline request stops them in reverse although the group's
# nominal state stays online, its cancellation brings them back, then the group is set offline
# and they stop in reverse; a group holding a floating resource comes online on one node and,
# when that node is taken down, on another; the daemon group of the nodes left; then the domain
# is stopped. Usage: demo_run.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: demo_run.sh BUILD_DIR}" && pwd)
tools="$build/platform/domain"
dir=$(mktemp -d /tmp/zqdemoXXXXXX)
export ZQ_DOMAIN="$dir" ZQ_TIME_SCALE=10 NLSPATH="$build/msg/%N"
cleanup() { "$tools/zqdomain" stop "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"; }
trap cleanup EXIT
rmc() { "$tools/zqrmc" "$@"; }
state() { rmc -n 1 list NRV.Test -s 'Name=="demo"' OpState | sed -n 's/ *OpState = //p'; }

echo "== a domain of three nodes with testresd and recoveryd (time runs 10 times faster) in $dir"
"$tools/zqdomain" create "$dir" --nodes 3 --name demo --rm "$build/testres/testresd" \
  --rm "$build/daemon/recoveryd" >/dev/null
for k in 1 2 3; do  # the logic deck recoveryd loads once its configuration is complete
  mkdir -p "$dir/nodes/$k/root/usr/sbin/qopl/bin"
  cp "$build/daemon/bridge/deck/DROMA_LOGIC.DVS" "$dir/nodes/$k/root/usr/sbin/qopl/bin/"
done
# returns once every resource manager of every node serves its classes
"$tools/zqdomain" start "$dir" --wait 120
"$tools/zqdomain" status "$dir"

echo "== the five classes recoveryd serves"
classes='NRV\.(DROMAControl|ResourceGroup|ManagedResource|ManagedRelationship|Equivalency) '
rmc -n 1 classes | grep -E "$classes"

echo "== recoveryd on every node: connected to group services, with the host membership it got"
for k in 1 2 3; do
  grep -hoE "GSCL API is now initialized|updateNodeMbrs\(\) initial node [0-9]+( \(group leader\))?" \
    "$dir/nodes/$k/root/var/zq/"*/log/mc/NRV.Tavelun/trace | sed "s/^/   node $k: /"
done

# recoveryd's view of the cluster, from each node's status text
view() {
  for _ in $(seq 100); do
    "$tools/zqdomain" status "$dir" | grep -q "Operational Quorum State: $1" && break
    sleep 0.1
  done
  "$tools/zqdomain" status "$dir" | grep -E "^node |Total Node Count|Quorum Count|Operational Quorum State"
}
echo "== recoveryd on every node: node count, quorum counts and the domain's quorum state"
view HAS_QUORUM
echo "== the domain's quorum forced to pending, then back to what the nodes give"
"$tools/zqdomain" quorum "$dir" 1
view PENDING_QUORUM
"$tools/zqdomain" quorum "$dir" auto
view HAS_QUORUM

# recoveryd's daemon group on the nodes given: waits until each is in configuration with one CVN
group() {
  for _ in $(seq 200); do
    local st inconfig cvns
    st=$("$tools/zqdomain" status "$dir" | awk -v up=" $* " '
      /^node / { keep = index(up, " " $2 " ") > 0 } keep')
    inconfig=$(grep -c "In Config State *: TRUE" <<<"$st" || true)
    cvns=$(grep "Our CVN" <<<"$st" | sort -u | wc -l)
    [ "$inconfig" = "$#" ] && [ "$cvns" = 1 ] && break
    sleep 0.1
  done
  grep -E "^node |Master Node Name|In Config State|Our CVN|Joined Member Count" <<<"$st"
}
echo "== the daemon group: one master (the group's leader) and one configuration version on every node"
group 1 2 3
echo "== a resource group defined on node 2 (sent on to the master), listed on node 3, the next CVN everywhere"
rmc -n 2 define NRV.ResourceGroup Name=mail
rmc -n 3 list NRV.ResourceGroup Name
group 1 2 3
echo "== node 3 down while three groups are defined; when it comes back it catches up"
"$tools/zqdomain" node "$dir" 3 down >/dev/null
group 1 2
for g in print backup cache; do rmc -n 1 define NRV.ResourceGroup "Name=$g" >/dev/null; done
"$tools/zqdomain" node "$dir" 3 up >/dev/null
group 1 2 3
rmc -n 3 list NRV.ResourceGroup Name
echo "   node 3 kept its previous configuration: $(cd "$dir/nodes/3/root/var/zq/demo/log/mc/NRV.Tavelun" && ls oldConfig.*)"

echo "== define a test resource on node 2 that takes 20 s to start and 10 s to stop"
node2=$(rmc -n 1 list NRV.PeerNode -s 'Name=="node2"' NodeIDs | sed -n 's/.*NodeIDs = {\(.*\)}/\1/p')
rmc -n 1 define NRV.Test Name=demo TimeToStart=20 TimeToStop=10 "NodeIDs={$node2}"
rmc -n 3 list NRV.Test -s 'Name=="demo"' Name NodeIDs TimeToStart TimeToStop OpState
echo "== a refused definition"
rmc -n 1 define NRV.Test Name=bad TimeToStart=600 || true

show() {  # prints each new OpState until it is $1
  local last="" s
  for _ in $(seq 200); do
    s=$(state)
    if [ "$s" != "$last" ]; then echo "   OpState = $s"; last=$s; fi
    [ "$s" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
echo "== online (1 online, 2 offline, 5 pending online, 6 pending offline)"
rmc -n 3 online NRV.Test -s 'Name=="demo"' >/dev/null
show 1
echo "== offline"
rmc -n 1 offline NRV.Test -s 'Name=="demo"' >/dev/null
show 2
echo "== forced state 3 (failed offline), then reset"
rmc -n 1 set NRV.Test -s 'Name=="demo"' ForceOpState=3 >/dev/null
show 3
rmc -n 1 reset NRV.Test -s 'Name=="demo"' >/dev/null
show 2
echo "== a resource group defined on node 2, with the managed resources of two new test resources"
for _ in $(seq 100); do  # once recoveryd's daemon group has formed
  rmc -n 2 define NRV.ResourceGroup Name=demogroup >/dev/null 2>&1 && break
  sleep 0.2
done
for k in 2 3; do
  nodek=$(rmc -n 1 list NRV.PeerNode -s "Name==\"node$k\"" NodeIDs | sed -n 's/.*NodeIDs = {\(.*\)}/\1/p')
  rmc -n 1 define NRV.Test "Name=member$k" TimeToStart=5 TimeToStop=5 "NodeIDs={$nodek}" >/dev/null
  handle=$(rmc -n 1 list NRV.Test -s "Name==\"member$k\"" ResourceHandle | sed -n 's/ *ResourceHandle = //p')
  rmc -n 2 define NRV.ManagedResource "ManagedResource=\"$handle\"" MemberOf=demogroup >/dev/null
done
rmc -n 3 list NRV.ManagedResource ManagedResource MemberOf
echo "== the migration completed: the cluster's active version raised to this release's (operator"
echo "   requests need 1.2.0.0), as every node reads it"
for _ in $(seq 100); do  # refused until every daemon is up
  rmc -n 2 class-action NRV.DROMAControl CompleteMigration Options=0 'NewActiveVersion=""' TimeOutValue=0 \
    >/dev/null 2>&1 && break
  sleep 0.2
done
raised() {  # whether the active version node $1 reads is 1.2.0.0 or later; sets version
  version=$(rmc -n "$1" get-class NRV.DROMAControl ActiveVersion | sed 's/^ *//')
  printf '1.2.0.0\n%s\n' "$(sed -n 's/.*{"\([0-9.]*\)".*/\1/p' <<<"$version")" | sort -V -C
}
for k in 1 2 3; do
  for _ in $(seq 100); do raised "$k" && break; sleep 0.1; done
  echo "   node $k: $version"
  raised "$k" || { echo "   node $k did not raise its active version"; exit 1; }
done
echo "== TimeOut of NRV.DROMAControl set on a node that is not the master (sent on to it), read on every node"
master=$("$tools/zqdomain" status "$dir" | sed -n 's/.*Master Node Name *: .*(node number = \([0-9]*\)).*/\1/p' | head -n 1)
other=$(( master == 3 ? 2 : 3 ))
rmc -n "$other" set-class NRV.DROMAControl TimeOut=120
for k in 1 2 3; do echo "   node $k: $(rmc -n "$k" get-class NRV.DROMAControl TimeOut | sed 's/^ *//')"; done
echo "== automation: group web on node 2 with db and app, app StartsAfter db; web's nominal state set"
echo "   to Online, and the members' OpStates as recoveryd brings them online in order"
node2=$(rmc -n 1 list NRV.PeerNode -s 'Name=="node2"' NodeIDs | sed -n 's/.*NodeIDs = {\(.*\)}/\1/p')
rmc -n 2 define NRV.ResourceGroup Name=web NominalState=1 >/dev/null
for m in db app; do
  rmc -n 1 define NRV.Test "Name=$m" TimeToStart=10 TimeToStop=5 "NodeIDs={$node2}" >/dev/null
  declare "h_$m=$(rmc -n 1 list NRV.Test -s "Name==\"$m\"" ResourceHandle | sed -n 's/ *ResourceHandle = //p')"
done
rmc -n 2 define NRV.ManagedResource "ManagedResource=\"$h_db\"" MemberOf=web >/dev/null
rmc -n 2 define NRV.ManagedResource "ManagedResource=\"$h_app\"" MemberOf=web >/dev/null
rmc -n 2 define NRV.ManagedRelationship Name=appAfterDb "Source=\"$h_app\"" "Target={\"$h_db\"}" \
  Relationship=6 >/dev/null
rmc -n 2 set NRV.ResourceGroup -s 'Name=="web"' NominalState=0 >/dev/null
opstate() { rmc -n 1 list "$1" -s "Name==\"$2\"" OpState | sed -n 's/ *OpState = //p'; }
# follow WANT: shows each change of the three OpStates until they read WANT (30 s at most: the
# demonstration fails otherwise)
follow() {
  local now last=""
  for _ in $(seq 150); do
    now="db=$(opstate NRV.Test db) app=$(opstate NRV.Test app) web=$(opstate NRV.ResourceGroup web)"
    if [ "$now" != "$last" ]; then echo "   $now"; last=$now; fi
    [ "$now" = "$1" ] && return 0
    sleep 0.2
  done
  echo "   not reached: $1"; return 1
}
follow "db=1 app=1 web=1"
# web_request ACTION: an operator request on web submitted on node 3 (1 offline, 3 cancel)
web_request() {
  rmc -n 3 action NRV.ResourceGroup -s 'Name=="web"' SubmitRequest Priority=u32:0 "Action=u32:$1" \
    Source=str:Operator 'Nodes=u64[]:{}' UserID=str:demo Comments=str:demonstration >/dev/null
}
echo "== an operator's offline request on web, submitted on node 3, wins over web's nominal state:"
echo "   app stops first, db after it"
web_request 1
follow "db=2 app=2 web=2"
echo "   web's NominalState is still $(rmc -n 1 list NRV.ResourceGroup -s 'Name=="web"' NominalState |
  sed -n 's/ *NominalState = //p') (Online)"
echo "== the request cancelled: web follows its nominal state again, db and app come back in order"
web_request 3
follow "db=1 app=1 web=1"
echo "== web's nominal state set to Offline: app stops first, db after it"
rmc -n 2 set NRV.ResourceGroup -s 'Name=="web"' NominalState=1 >/dev/null
follow "db=2 app=2 web=2"
echo "== failover: group ha holds svc, a floating test resource (no NodeIDs: one constituent on every"
echo "   node); ha's nominal state set to Online"
rmc -n 2 define NRV.ResourceGroup Name=ha NominalState=1 >/dev/null
rmc -n 1 define NRV.Test Name=svc ResourceType=1 TimeToStart=5 TimeToStop=5 >/dev/null
h_svc=$(rmc -n 1 list NRV.Test -s 'Name=="svc" && ResourceType==1' ResourceHandle | sed -n 's/ *ResourceHandle = //p')
rmc -n 2 define NRV.ManagedResource "ManagedResource=\"$h_svc\"" MemberOf=ha >/dev/null
declare -A node_of  # node id -> node number
for k in 1 2 3; do
  node_of[$(rmc -n 1 list NRV.PeerNode -s "Name==\"node$k\"" NodeIDs | sed -n 's/.*NodeIDs = {\(.*\)}/\1/p')]=$k
done
# svc's constituents as node ASK lists them: "node1=S node2=S node3=S ha=S" (S: OpState, - while
# the node is down)
svc_states() {
  local -A on=([1]=- [2]=- [3]=-)
  local id
  while read -r id state; do on[${node_of[$id]}]=$state; done < <(rmc -n "$1" list NRV.Test \
    -s 'Name=="svc" && ResourceType==0' NodeIDs OpState | sed -n 's/.*NodeIDs = {\(.*\)}/\1/p; s/ *OpState = //p' | paste - -)
  echo "node1=${on[1]} node2=${on[2]} node3=${on[3]} ha=$(rmc -n "$1" list NRV.ResourceGroup -s 'Name=="ha"' OpState |
    sed -n 's/ *OpState = //p')"
}
# follow_svc ASK NOT: shows each change until svc runs on exactly one node other than NOT and ha is
# online (60 s at most: the demonstration fails otherwise); sets svc_on to that node
follow_svc() {
  local now last="" online
  for _ in $(seq 300); do
    now=$(svc_states "$1")
    if [ "$now" != "$last" ]; then echo "   $now"; last=$now; fi
    online=$(grep -o 'node[0-9]=1' <<<"$now" | cut -c5) || true
    if [ "$(wc -w <<<"$online")" -gt 1 ]; then echo "   svc is online on two nodes"; return 1; fi
    if [ -n "$online" ] && [ "$online" != "$2" ] && [[ $now == *ha=1 ]]; then svc_on=$online; return 0; fi
    sleep 0.2
  done
  echo "   svc did not come online"; return 1
}
rmc -n 2 set NRV.ResourceGroup -s 'Name=="ha"' NominalState=0 >/dev/null
follow_svc 1 0
lost=$svc_on ask=$(( svc_on % 3 + 1 ))
echo "== node $lost, where svc runs, is taken down: svc comes online on another node (asked on node $ask;"
echo "   ha reads 3, failed offline, while the lost node's recovery waits)"
began=$(date +%s%N)
"$tools/zqdomain" node "$dir" "$lost" down >/dev/null
follow_svc "$ask" "$lost"
echo "   svc online on node $svc_on $(( ($(date +%s%N) - began) / 1000000 )) ms after node $lost went down"
echo "== the daemon group of the nodes left: their master in configuration with the policy"
group $(for k in 1 2 3; do [ "$k" != "$lost" ] && echo "$k"; done)
source "$(dirname "${BASH_SOURCE[0]}")/demo_replace.sh"; demo_replace "$build" "$dir" rmc
echo "== stop the domain"
