#!/bin/bash
# Hosts on this machine for multi-host tests: each host is a process holding its own network
# namespace (one veth on a bridge of the fixture) and its own mount namespace, in which
# /etc/corosync, /var/lib/corosync, /run and /dev/shm are the host's own, and which runs
# `corosync -f` with a generated corosync.conf and authkey. Every process it starts is recorded
# in the fixture folder; `down` kills only those and removes only the fixture's interfaces.
#
#   hosts.sh up DIR N [--wired] [quorum options...]
#                                            make N hosts (10.77.0.1 .. 10.77.0.N), start corosync
#                                            (Corosync token ZQ_HOSTS_TOKEN ms, default 500);
#                                            --wired: each host's link passes a wirefilter (below)
#   hosts.sh guest DIR I                     one more host 10.77.0.I on the bridge, without
#                                            corosync (a client of the cluster's addresses)
#   hosts.sh spawn DIR I LOG CMD ARGS...     start CMD inside host I (prints its pid)
#   hosts.sh exec DIR I CMD ARGS...          run CMD inside host I and wait for it
#   hosts.sh kill DIR I                      kill -9 what runs on host I (every process in it);
#                                            prints when all of it was stopped (ms since the epoch)
#   hosts.sh start DIR I                     start host I's corosync again
#   hosts.sh cut DIR I | mend DIR I          take host I's link down / up
#   hosts.sh block DIR I [in|out] [J...]     nftables in host I drop what goes to or comes from
#                                            hosts J... (every other host when none named); in or
#                                            out: only what comes from them / goes to them
#   hosts.sh unblock DIR I                   remove host I's dropping rules
#   hosts.sh lose DIR I PERCENT              nftables in host I drop that share of its packets at
#                                            random, both ways; unlose DIR I removes the rules
#   hosts.sh wire DIR I COMMAND...           a command to the wirefilter of host I's link (wired
#                                            hosts): "delay 200" (ms, both ways), "loss 10", ...
#   hosts.sh down DIR                        kill everything of the fixture, remove it
# Needs root, unshare, nsenter, ip and corosync (nft for block and lose; dpipe, vde_plug and
# wirefilter of VDE for --wired).
# Inside a host, /run/zq-host holds its number.
set -u

cmd=${1:?command}; dir=${2:?fixture folder}
# The fixture's interfaces are named after its folder, so that fixtures of runs side by side differ.
# Each one it made is written to $dir/links as it is made: `down` removes those only, so a
# fixture whose names were taken (a clash of tags, or a fixture left over) fails to come up and
# leaves the other's interfaces alone.
tag=$(printf '%s' "$(realpath -m "$dir")" | md5sum | cut -c1-8)
bridge="zb$tag"
made() { echo "$1" >> "$dir/links"; }

holder() { cat "$dir/h$1/holder.pid"; }
# The machine's end of host I's link: a veth, or the tap that the host's wirefilter feeds.
link() { if [ -e "$dir/wired" ]; then echo "zw$tag$1"; else echo "zv$tag$1"; fi; }
inhost() { local i=$1; shift; nsenter -t "$(holder "$i")" -m -n -- "$@"; }

write_conf() {
  local n=$1; shift
  {
    echo "totem {"
    echo "  version: 2"
    echo "  cluster_name: zq$tag"
    echo "  transport: knet"
    echo "  crypto_cipher: aes256"
    echo "  crypto_hash: sha256"
    echo "  token: ${ZQ_HOSTS_TOKEN:-500}"
    echo "  token_coefficient: 0"
    echo "}"
    echo "nodelist {"
    for i in $(seq 1 "$n"); do
      echo "  node {"
      echo "    ring0_addr: 10.77.0.$i"
      echo "    name: h$i"
      echo "    nodeid: $i"
      echo "  }"
    done
    echo "}"
    echo "quorum {"
    echo "  provider: corosync_votequorum"
    for opt in "$@"; do echo "  $opt"; done
    echo "}"
    echo "logging {"
    echo "  to_stderr: yes"
    echo "  to_syslog: no"
    echo "  to_logfile: no"
    echo "}"
  } > "$dir/corosync.conf"
}

start_corosync() {
  local i=$1 h="$dir/h$1"
  # A corosync that was killed leaves its IPC buffers in the host's /dev/shm (64 MB): after a few
  # kills the next one could not open its clients' buffers. None of them serves anybody now.
  inhost "$i" sh -c 'rm -rf /dev/shm/qb-*' 2> /dev/null
  # Not through inhost: $! must be the program itself (nsenter and setsid exec it), not a subshell.
  nsenter -t "$(holder "$i")" -m -n -- setsid corosync -f >> "$h/corosync.log" 2>&1 < /dev/null &
  echo $! > "$h/corosync.pid"
  echo $! >> "$h/pids"
  # Ready once its IPC answers.
  for _ in $(seq 1 100); do
    inhost "$i" corosync-cfgtool -s > /dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "host $i: corosync did not start" >&2
  return 1
}

make_host() {
  local i=$1 h="$dir/h$1"
  mkdir -p "$h/etc" "$h/varlib" "$h/run" "$h/shm"
  cp "$dir/corosync.conf" "$dir/authkey" "$h/etc/"
  chmod 400 "$h/etc/authkey"
  setsid unshare -n -m --propagation private sh -c "
    mount --bind '$h/etc' /etc/corosync && mount --bind '$h/varlib' /var/lib/corosync &&
    mount --bind '$h/run' /run && mount -t tmpfs -o size=64m tmpfs /dev/shm &&
    echo $i > /run/zq-host && touch /run/zq-host-ready && exec sleep infinity" < /dev/null > "$h/holder.log" 2>&1 &
  echo $! > "$h/holder.pid"
  echo $! >> "$h/pids"
  for _ in $(seq 1 100); do
    [ -e "$h/run/zq-host-ready" ] && break
    sleep 0.05
  done
  [ -e "$h/run/zq-host-ready" ] || { echo "host $i: namespaces not made" >&2; return 1; }
  if [ -e "$dir/wired" ]; then
    wire_host "$i" || return 1
  else
    ip link add "zv$tag$i" type veth peer name "zp$tag$i" || return 1
    made "zv$tag$i"
    ip link set "zp$tag$i" netns "$(holder "$i")" || return 1
    ip link set "zv$tag$i" master "$bridge" up || return 1
  fi
  inhost "$i" ip link set lo up
  inhost "$i" ip link set "zp$tag$i" name eth0
  inhost "$i" ip addr add "10.77.0.$i/24" dev eth0
  inhost "$i" ip link set eth0 up
}

# Host I's link through a wirefilter: two taps of the machine joined by it, one moved into the
# host (the processes holding them stay outside, so a crash of the host leaves its link). The
# filter's management socket is h$i/wire.ctl.
wire_host() {
  local i=$1 h="$dir/h$1"
  # vde_plug would take a tap of that name that is there already.
  if ip link show "zp$tag$i" > /dev/null 2>&1 || ip link show "zw$tag$i" > /dev/null 2>&1; then
    echo "host $i: the link's names zp$tag$i/zw$tag$i are taken" >&2
    return 1
  fi
  # dpipe makes itself a process group: down ends it and what it started together.
  dpipe vde_plug "tap://zp$tag$i" = wirefilter -M "$h/wire.ctl" = vde_plug "tap://zw$tag$i" \
    > "$h/wire.log" 2>&1 < /dev/null &
  echo $! > "$h/wire.pid"
  for _ in $(seq 1 100); do
    ip link show "zp$tag$i" > /dev/null 2>&1 && ip link show "zw$tag$i" > /dev/null 2>&1 && [ -S "$h/wire.ctl" ] && break
    sleep 0.05
  done
  ip link set "zp$tag$i" netns "$(holder "$i")" || return 1
  made "zw$tag$i"
  ip link set "zw$tag$i" master "$bridge" up || return 1
}

# Sends a command line to host I's wirefilter; fails unless the filter took it.
wire_command() {
  python3 - "$dir/h$1/wire.ctl" "${@:2}" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(5)
s.connect(sys.argv[1])
def answer():
    data = b""
    while b"VDEwf$ " not in data:
        part = s.recv(4096)
        if not part:
            break
        data += part
    return data.decode(errors="replace")
answer()
s.sendall((" ".join(sys.argv[2:]) + "\n").encode())
out = answer()
print(out.replace("VDEwf$ ", "").strip())
sys.exit(0 if "1000 Success" in out else 1)
PY
}

# Every process inside host I's network namespace but its holder: what the host runs, the
# processes that what was spawned started in turn included.
# One stat for all of them: a program per process would take seconds on a busy machine, and a
# crash must stop the host at once.
host_processes() {
  local holder ns
  holder=$(holder "$1")
  ns=$(readlink "/proc/$holder/ns/net") || return 0
  stat -c '%n %N' /proc/[0-9]*/ns/net 2> /dev/null |
    awk -v ns="$ns" -v holder="$holder" '{ split($1, p, "/"); t = $NF; gsub(/\047/, "", t)
                                           if (t == ns && p[3] != holder) print p[3] }'
}

kill_host() {
  local h="$dir/h$1" seen=" " more=1 pid
  [ -f "$h/pids" ] || return 0
  # The holder stays: the host's namespaces outlive a crash of what ran in them. All at once:
  # every process is stopped before any is killed, so none sees another end first (a node
  # process would restart its child, or reset its node on Corosync's end).
  while [ "$more" = 1 ]; do
    more=0
    for pid in $(host_processes "$1"); do
      case "$seen" in *" $pid "*) continue ;; esac
      kill -STOP "$pid" 2> /dev/null
      seen="$seen$pid "
      more=1
    done
  done
  # From here on nothing of the host runs again: the moment of the crash (ms).
  date +%s%3N
  for pid in $seen; do kill -9 "$pid" 2> /dev/null; done
  holder "$1" > "$h/pids"
}

case "$cmd" in
  up)
    n=${3:?number of hosts}; shift 3
    mkdir -p "$dir"
    if [ "${1:-}" = --wired ]; then touch "$dir/wired"; shift; fi
    write_conf "$n" "$@"
    head -c 256 /dev/urandom > "$dir/authkey"
    ip link add "$bridge" type bridge || exit 1
    made "$bridge"
    ip link set "$bridge" up
    for i in $(seq 1 "$n"); do make_host "$i" || exit 1; done
    for i in $(seq 1 "$n"); do start_corosync "$i" || exit 1; done
    echo "$n" > "$dir/count"
    # Up once every host sees all of them in one membership.
    for i in $(seq 1 "$n"); do
      for _ in $(seq 1 300); do
        inhost "$i" corosync-quorumtool -s 2> /dev/null | grep -Eq "^Nodes: +$n\$" && break
        sleep 0.1
      done
    done
    ;;
  guest) make_host "${3:?host}" ;;
  spawn)
    i=${3:?host}; log=${4:?log}; shift 4
    nsenter -t "$(holder "$i")" -m -n -- setsid "$@" > "$log" 2>&1 < /dev/null &
    echo $! >> "$dir/h$i/pids"
    echo $!
    ;;
  exec)
    i=${3:?host}; shift 3
    inhost "$i" "$@"
    ;;
  kill) kill_host "${3:?host}" ;;
  start) start_corosync "${3:?host}" ;;
  cut) ip link set "$(link "${3:?host}")" down ;;
  block)
    i=${3:?host}; shift 3
    way=both
    case "${1:-}" in in|out) way=$1; shift ;; esac
    peers=()
    if [ $# -gt 0 ]; then
      for j in "$@"; do peers+=("10.77.0.$j"); done
    else
      for j in $(seq 1 "$(cat "$dir/count")"); do [ "$j" = "$i" ] || peers+=("10.77.0.$j"); done
    fi
    set=$(IFS=,; echo "${peers[*]}")
    # In the host's own network namespace: the machine's rules are not touched.
    rules_in="ip saddr { $set } drop;"; rules_out="ip daddr { $set } drop;"
    [ "$way" = out ] && rules_in=""
    [ "$way" = in ] && rules_out=""
    inhost "$i" nft -f - <<EOF
table inet zqcut {
  chain in { type filter hook input priority -300; policy accept; $rules_in }
  chain out { type filter hook output priority -300; policy accept; $rules_out }
}
EOF
    ;;
  unblock) inhost "${3:?host}" nft delete table inet zqcut ;;
  lose)
    i=${3:?host}; pct=${4:?percent}
    inhost "$i" nft -f - <<EOF
table inet zqloss {
  chain in { type filter hook input priority -310; policy accept; iifname "eth0" numgen random mod 100 < $pct drop; }
  chain out { type filter hook output priority -310; policy accept; oifname "eth0" numgen random mod 100 < $pct drop; }
}
EOF
    ;;
  unlose) inhost "${3:?host}" nft delete table inet zqloss ;;
  wire) wire_command "${3:?host}" "${@:4}" ;;
  mend) ip link set "$(link "${3:?host}")" up ;;
  down)
    for h in "$dir"/h*; do
      [ -f "$h/pids" ] || continue
      for pid in $(host_processes "${h##*/h}"); do kill -9 "$pid" 2> /dev/null; done
      while read -r pid; do kill -9 "$pid" 2> /dev/null; done < "$h/pids"
    done
    for h in "$dir"/h*; do
      [ -f "$h/wire.pid" ] && kill -9 -- "-$(cat "$h/wire.pid")" 2> /dev/null
    done
    if [ -f "$dir/links" ]; then
      while read -r link; do ip link del "$link" 2> /dev/null; done < "$dir/links"
      rm -f "$dir/links"
    fi
    true
    ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
