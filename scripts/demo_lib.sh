# Helpers of the demonstration (sourced by demo_run.sh, which sets build, tools, dir and scale).

rmc() { "$tools/zqrmc" "$@"; }
# node K's install root; the service IP's address
node_root() { echo "$dir/nodes/$1/root"; }
vip_ip=192.0.2.50
fail() { echo "   FAILED: $*"; exit 1; }
# The value of ATTR in zqrmc list output on standard input, one line per resource.
values() { sed -n "s/^  $1 = //p"; }
handle_of() { rmc -n 1 list "$1" -s "$2" ResourceHandle | values ResourceHandle; }
millis() { echo $(( $(date +%s%N) / 1000000 )); }
# seconds with one decimal since the time in ms given
since() { local ms=$(( $(millis) - $1 )); printf '%d.%d s' $(( ms / 1000 )) $(( ms % 1000 / 100 )); }

declare -A node_of  # node id -> node number
map_nodes() {
  local k
  for k in 1 2 3; do
    node_of[$(rmc -n 1 list NRV.PeerNode -s "Name==\"node$k\"" NodeIDs | sed -n 's/.*NodeIDs = {\(.*\)}/\1/p')]=$k
  done
}

# on_nodes ASK CLASS NAME: "S1 S2 S3", the OpState of NAME's constituent on each node as node
# ASK lists it (- where it lists none)
on_nodes() {
  local -A on=([1]=- [2]=- [3]=-)
  local id state
  while read -r id state; do on[${node_of[$id]:-0}]=$state; done < <(rmc -n "$1" list "$2" \
    -s "Name==\"$3\" && ResourceType==0" NodeIDs OpState |
    sed -n 's/.*NodeIDs = {\(.*\)}/\1/p; s/^  OpState = //p' | paste - -)
  echo "${on[1]} ${on[2]} ${on[3]}"
}
# where STATES: the node numbers whose state in "S1 S2 S3" is 1 (online)
where() { local k=1 s; for s in $1; do [ "$s" = 1 ] && printf '%s ' "$k"; k=$((k + 1)); done; }

# snapshot ASK: sets db, app, vip (constituent states per node) and web (the group's OpState)
snapshot() {
  db=$(on_nodes "$1" NRV.Test db)
  app=$(on_nodes "$1" NRV.Application webapp)
  vip=$(if [ -n "$netns" ]; then on_nodes "$1" NRV.ServiceIP vip; else echo "$db"; fi)
  web=$(rmc -n "$1" list NRV.ResourceGroup -s 'Name=="web"' OpState | values OpState)
}

# reach ASK WHAT TEST: polls node ASK until TEST (a command over db, app, web) holds, for at most
# $bound seconds; fails when it does not, or when webapp is ever online on two nodes
reach() {
  local ask=$1 what=$2 test=$3 end=$(( SECONDS + bound )) both
  while :; do
    snapshot "$ask"
    both=$(where "$app")
    [ "$(wc -w <<<"$both")" -le 1 ] || fail "webapp is online on nodes $both at once"
    both=$(where "$vip")
    [ "$(wc -w <<<"$both")" -le 1 ] || fail "the service IP is online on nodes $both at once"
    eval "$test" && return 0
    [ $SECONDS -lt $end ] || fail "$what not reached within $bound s (db: $db, webapp: $app, web: $web)"
    sleep 0.1
  done
}
# web_on ASK NOT: web online with db and webapp online together on one node other than NOT;
# sets node to it
on=""
web_on() {
  reach "$1" "web online" "[ \"\$web\" = 1 ] && on=\$(where \"\$app\") && [ -n \"\$on\" ] &&
    [ \"\$on\" = \"\$(where \"\$db\")\" ] && [ \"\$on\" = \"\$(where \"\$vip\")\" ] && [ \"\${on% }\" != \"$2\" ]"
  node=${on% }
}
web_off() {
  reach "$1" "web offline" "[ \"\$web\" = 2 ] && [ -z \"\$(where \"\$app\")\" ] && [ -z \"\$(where \"\$db\")\" ] &&
    [ -z \"\$(where \"\$vip\")\" ]"
}

# watch_start ASK: watches of the OpStates of web and its members on node ASK (zqrmc watch, one
# time-stamped line per change); sets began (ms) once they run
watch_start() {
  watched=$(mktemp -d "$dir/watchXXXXXX")
  watchers=()
  local sel k end=$(( SECONDS + bound ))
  for sel in 'NRV.ResourceGroup web' 'NRV.Test db' 'NRV.Application webapp' ${netns:+'NRV.ServiceIP vip'}; do
    rmc -n "$1" watch "${sel% *}" -s "Name==\"${sel#* }\"" >"$watched/${#watchers[@]}" 2>/dev/null &
    watchers+=($!)
  done
  # each prints the current states first
  for k in "${!watchers[@]}"; do
    until [ -s "$watched/$k" ]; do
      [ $SECONDS -lt $end ] || fail "the watch of node $1 did not start"
      sleep 0.05
    done
  done
  sleep 0.2
  from=$(date '+%F %T.%3N')
  began=$(millis)
}
# watch_stop: ends the watches and prints the changes they saw, in time order; fails when they
# saw webapp online on two nodes at once
watch_stop() {
  kill "${watchers[@]}" 2>/dev/null || true
  wait "${watchers[@]}" 2>/dev/null || true
  sort -s -k1,2 "$watched"/[0-9] | awk -v from="$from" '($1 " " $2) >= from' | sed 's/^[0-9-]* /   /' \
    >"$watched/all"
  cat "$watched/all"
  awk '$2 == "webapp" && $3 == "on" { on[$4] = ($7 == 1) ; n = 0; for (k in on) n += on[k];
       if (n > 1) { print "   FAILED: webapp online on two nodes: " $0; bad = 1 } } END { exit bad }' "$watched/all"
  rm -rf "$watched"
}

# group NODE...: waits until recoveryd on each node given is in configuration with one
# configuration version, and prints their daemon group lines
group() {
  local st inconfig cvns end=$(( SECONDS + bound ))
  while :; do
    st=$("$tools/zqdomain" status "$dir" | awk -v up=" $* " '/^node / { keep = index(up, " " $2 " ") > 0 } keep')
    inconfig=$(grep -c "In Config State *: TRUE" <<<"$st" || true)
    cvns=$(grep "Our CVN" <<<"$st" | sort -u | wc -l)
    [ "$inconfig" = "$#" ] && [ "$cvns" = 1 ] && break
    [ $SECONDS -lt $end ] || fail "the daemon group of nodes $* did not form"
    sleep 0.1
  done
  grep -E "^node |Master Node Name|Our CVN" <<<"$st"
}

# Every node: the logic deck recoveryd loads, its deactivate command, and the event publisher MOX
# (eventpubd, writing to the file events.txt of its node) that EnablePublisher turns on.
install_nodes() {
  local k root
  for k in 1 2 3; do
    root=$(node_root "$k")
    mkdir -p "$root/usr/sbin/qopl/bin" "$root/usr/lib/zq" "$root/etc/Brasko/mox" "$root/var/zq/events"
    cp "$build/daemon/bridge/deck/DROMA_LOGIC.DVS" "$build/daemon/bridge/deck/stopvelmar" \
      "$build/event/publisher/eventpubd/eventpubd" "$root/usr/sbin/qopl/bin/"
    cp "$build/event/publisher/eventpubd/libMOXPublisher.so" "$root/usr/lib/zq/"
    printf 'Publisher=MOX\nLibraryPath=/usr/lib/zq/libMOXPublisher.so\nConfigPath=/etc/Brasko/mox/MOXPublisher.conf\n' \
      >"$root/etc/Brasko/mox/velmarPublisher.conf"
    printf 'TransportList=tf\ntfType=FILE\ntfChannels=cf\ncfFileName=%s\nBufEvtPath=%s\n' \
      "$root/var/zq/events/events.txt" "$root/var/zq/events/cache" >"$root/etc/Brasko/mox/MOXPublisher.conf"
  done
}

# The application: a small server that names its node, on a free port of 127.0.0.1 or on
# write_application's ADDRESS PORT. globalresd runs the commands in the node's install root, where
# the pid and port files are kept.
write_application() {
  mkdir -p "$dir/apps"
  echo "${1:-127.0.0.1} ${2:-0}" >"$dir/apps/listen"
  cat >"$dir/apps/server.py" <<'PY'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[3], int(sys.argv[4])))
s.listen(8)
with open(sys.argv[1], "w") as f:
    f.write("%d\n" % s.getsockname()[1])
while True:
    c, _ = s.accept()
    c.sendall(("webapp on %s\n" % sys.argv[2]).encode())
    c.close()
PY
  cat >"$dir/apps/start.sh" <<'SH'
#!/bin/sh
mkdir -p var/webapp
# a host's number, or the node's from its install root's folder in the simulated domain
node=node$(cat /run/zq-host 2>/dev/null || basename "$(dirname "$PWD")")
/usr/bin/python3 "$(dirname "$0")/server.py" var/webapp/port "$node" $(cat "$(dirname "$0")/listen") \
  </dev/null >/dev/null 2>&1 &
echo $! >var/webapp/pid
SH
  cat >"$dir/apps/monitor.sh" <<'SH'
#!/bin/sh
# 1: online (the process of the pid file runs), 2: offline
pid=$(cat var/webapp/pid 2>/dev/null) || exit 2
state=$(sed 's/.*) \(.\).*/\1/' "/proc/$pid/stat" 2>/dev/null) || exit 2
[ -n "$state" ] && [ "$state" != Z ] && exit 1
exit 2
SH
  cat >"$dir/apps/stop.sh" <<'SH'
#!/bin/sh
pid=$(cat var/webapp/pid 2>/dev/null) && kill "$pid" 2>/dev/null
rm -f var/webapp/pid var/webapp/port
exit 0
SH
  chmod +x "$dir/apps/"*.sh
}
# ask_server K: what the server of node K answers
ask_server() {
  local port
  port=$(cat "$dir/nodes/$1/root/var/webapp/port" 2>/dev/null) || { echo "(no server)"; return; }
  in_node "$1" bash -c "exec 9<>/dev/tcp/127.0.0.1/$port && head -n 1 <&9"
}
# drop_address K: the service address leaves node K's interface, as when the node fails (its
# processes, the server among them, ended with the node)
drop_address() { [ -z "$netns" ] || ip -n "$netns$1" addr del 192.0.2.50/24 dev zqa 2>/dev/null || true; }
# server_gone K: fails unless the server that node K started has ended
server_gone() {
  local pid
  pid=$(cat "$dir/nodes/$1/root/var/webapp/pid" 2>/dev/null) || fail "node $1 started no server"
  if [ -e "/proc/$pid" ] && ! grep -q ') Z ' "/proc/$pid/stat" 2>/dev/null; then fail "node $1's server (pid $pid) still runs"; fi
  echo "   node $1's server (pid $pid) ended with its node"
}

complete_migration() {
  local end=$(( SECONDS + bound )) version k
  # refused until every daemon is up
  until rmc -n 2 class-action NRV.DROMAControl CompleteMigration Options=0 'NewActiveVersion=""' TimeOutValue=0 \
    >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || fail "CompleteMigration was refused"
    sleep 0.2
  done
  for k in 1 2 3; do
    until version=$(rmc -n "$k" get-class NRV.DROMAControl ActiveVersion | sed -n 's/.*{"\([0-9.]*\)".*/\1/p') &&
      printf '1.2.0.0\n%s\n' "$version" | sort -V -C; do
      [ $SECONDS -lt $end ] || fail "node $k did not raise its active version"
      sleep 0.1
    done
    echo "   node $k: $version"
  done
}

define_policy() {
  local a=$dir/apps h_app h_db members k
  rmc -n 2 set-class NRV.DROMAControl "EnablePublisher=RMC MOX" >/dev/null
  members=$(rmc -n 2 list NRV.PeerNode Name | sed -n 's/^Resource Handle = \(.*\)/"\1"/p' | paste -sd, -)
  rmc -n 2 define NRV.Equivalency Name=webNodes MemberClass=NRV.PeerNode "Membership={$members}" >/dev/null
  rmc -n 2 define NRV.ResourceGroup Name=web NominalState=1 \
    "AllowedNode=\"$(handle_of NRV.Equivalency 'Name=="webNodes"')\"" >/dev/null
  rmc -n 2 define NRV.Application Name=webapp ResourceType=1 "UserName=$(id -un)" "StartCommand=$a/start.sh" \
    "StopCommand=$a/stop.sh" "MonitorCommand=$a/monitor.sh" MonitorCommandPeriod=5 ProtectionMode=1 >/dev/null
  rmc -n 2 define NRV.Test Name=db ResourceType=1 TimeToStart=5 TimeToStop=3 >/dev/null
  h_app=$(handle_of NRV.Application 'Name=="webapp" && ResourceType==1')
  h_db=$(handle_of NRV.Test 'Name=="db" && ResourceType==1')
  rmc -n 2 define NRV.ManagedResource "ManagedResource=\"$h_db\"" MemberOf=web >/dev/null
  rmc -n 2 define NRV.ManagedResource "ManagedResource=\"$h_app\"" MemberOf=web >/dev/null
  rmc -n 2 define NRV.ManagedRelationship Name=webappAfterDb "Source=\"$h_app\"" "Target={\"$h_db\"}" \
    Relationship=6 >/dev/null
  rmc -n 2 define NRV.ManagedRelationship Name=webappOnDb "Source=\"$h_app\"" "Target={\"$h_db\"}" \
    Relationship=7 >/dev/null
  if [ -n "$netns" ]; then
    rmc -n 2 define NRV.ServiceIP Name=vip ResourceType=1 "IPAddress=$vip_ip" NetMask=255.255.255.0 >/dev/null
    rmc -n 2 define NRV.ManagedResource \
      "ManagedResource=\"$(handle_of NRV.ServiceIP 'Name=="vip" && ResourceType==1')\"" MemberOf=web >/dev/null
    rmc -n 2 define NRV.ManagedRelationship Name=webappAfterVip "Source=\"$h_app\"" \
      "Target={\"$(handle_of NRV.ServiceIP 'Name=="vip" && ResourceType==1')\"}" Relationship=6 >/dev/null
  fi
  rmc -n 2 action NRV.ResourceGroup -s 'Name=="web"' Subscribe Consumer=str:MOX EventFamily=u32:3 \
    EventFilter=u64:0 >/dev/null
}

# web_request ASK ACTION: an operator request on web submitted on node ASK (1 offline, 3 cancel)
web_request() {
  rmc -n "$1" action NRV.ResourceGroup -s 'Name=="web"' SubmitRequest Priority=u32:0 "Action=u32:$2" \
    Source=str:Operator 'Nodes=u64[]:{}' UserID=str:demo Comments=str:demonstration >/dev/null
}

# Each event of the nodes' files: its kind and message (of a status change, the observed state).
show_events() {
  local k f
  for k in 1 2 3; do
    f=$(node_root "$k")/var/zq/events/events.txt
    [ -s "$f" ] || continue
    echo "   node $k ($f):"
    sed -E "s/^([^;]*);.*;msg='(([^'\\\\]|\\\\.)*)'.*/     \1: \2/; s/  Common observed state: \"([^\"]*)\".*/ (observed \1)/" "$f"
  done
}

# Network namespaces of the demonstration's own, one per node (it needs root and ip netns): each
# node's globalresd, and so every command it runs, lives in its node's, where the interface zqa
# carries 192.0.2.K/24; the service IP 192.0.2.50 comes up on one node's zqa only. Sets netns
# (the namespaces' prefix, empty without them), gres (the command line of globalresd) and
# ns_options (of zqdomain create).
netns="" ns_options=()
netns_setup() {
  local k probe=zqd$$probe
  gres=$build/globalres/globalresd
  if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null || ! ip netns add "$probe" 2>/dev/null; then
    netns_why="network namespaces need root and ip netns"
    return 0
  fi
  ip netns del "$probe"
  netns=zqd$$_
  for k in 1 2 3; do
    ip netns add "$netns$k" && ip -n "$netns$k" link set lo up &&
      ip -n "$netns$k" link add zqa type veth peer name zqp &&
      ip -n "$netns$k" addr add "192.0.2.$k/24" brd 192.0.2.255 dev zqa &&
      ip -n "$netns$k" link set zqa up && ip -n "$netns$k" link set zqp up || fail "network namespace $netns$k"
  done
  printf '#!/bin/sh\nexec ip netns exec %s${ZQ_NODE} "$@"\n' "$netns" >"$dir/in-node-ns.sh"
  chmod +x "$dir/in-node-ns.sh"
  gres="$dir/in-node-ns.sh $build/globalres/globalresd"
  ns_options=(--iface zqa --netmask 255.255.255.0)
}
netns_cleanup() {
  local k
  [ -n "$netns" ] || return 0
  for k in 1 2 3; do
    ip netns pids "$netns$k" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns del "$netns$k" 2>/dev/null || true
  done
}
# in_node K COMMAND...: runs COMMAND in node K's network namespace (where there are none, here)
in_node() {
  local k=$1
  shift
  if [ -n "$netns" ]; then ip netns exec "$netns$k" "$@"; else "$@"; fi
}
# the service IP's address on node K's interface, or nothing
vip_on() { [ -z "$netns" ] || ip -n "$netns$1" -4 -o addr show dev zqa | grep -o '192\.0\.2\.50/[0-9]*' || true; }

# Fails when a process of the domain's folder still runs.
nothing_left() {
  local left
  left=$(pgrep -f -- "$dir" || true)
  if [ -n "$netns" ]; then left+=$(for k in 1 2 3; do ip netns pids "$netns$k"; done); fi
  [ -z "$left" ] || fail "still running: $(ps -o pid=,args= -p "$(paste -sd, <<<"$left")")"
  echo "   nothing left running"
}
