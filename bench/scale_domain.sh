#!/usr/bin/env bash
# A scale run in a simulated domain of three nodes: N floating test resources in groups of five,
# their policy defined one by one (optional) and by whole-policy replacement, set online, the
# master's node taken down, everything online again. Prints each phase's time and each daemon's
# peak memory. A benchmark, not a test: the phases wait on bounds and stop the run when one is
# not reached, but nothing judges the times.
# Usage: scale_domain.sh BUILD_DIR [N]. N (default 1000) is rounded down to a multiple of 5.
# SCALE_ONE_BY_ONE=1 also defines the policy one by one first (default: when N <= 1000);
# SCALE_ON_MASTER=0 lets the groups be placed where the automation chooses (default 1: every group
# is placed on the master's node, by its constituents elsewhere forced Failed until all are online);
# SCALE_TIME_SCALE (default 1) makes the system's timers run that many times faster;
# SCALE_BOUND (default 1800) is the seconds a phase may take; SCALE_KEEP=1 keeps the folder
# (ZQ_KEEP_FAILED_DOMAIN=1 only when the run failed).
set -euo pipefail
build=$(cd "${1:?usage: scale_domain.sh BUILD_DIR [N]}" && pwd)
n=$(( ${2:-1000} / 5 * 5 ))
[ "$n" -ge 5 ] || { echo "N must be at least 5"; exit 2; }
groups=$(( n / 5 ))
one_by_one=${SCALE_ONE_BY_ONE:-$([ "$n" -le 1000 ] && echo 1 || echo 0)}
scale=${SCALE_TIME_SCALE:-1} bound=${SCALE_BOUND:-1800}
tools="$build/platform/domain"
dir=$(mktemp -d /tmp/zqscaleXXXXXX)
export ZQ_DOMAIN="$dir" ZQ_TIME_SCALE="$scale" NLSPATH="$build/msg/%N"

rmc() { "$tools/zqrmc" "$@"; }
# A failure says what was not online at the time, and whether the domain's folder was still there
# (a clean-up of /tmp by another run takes the domain's socket and every trace with it).
fail() {
  echo "   FAILED: $*"
  if [ ! -d "$dir" ]; then
    echo "   (the domain folder $dir was removed while the run went on)"
  else
    local k
    for k in 1 2 3; do
      echo "   node $k lists as not online: $(rmc -n "$k" list NRV.Test -s 'ResourceType==1 && OpState!=1' Name 2>&1 |
        sed -n 's/^  Name = //p' | head -n 10 | tr '\n' ' ')"
    done
  fi
  exit 1
}
millis() { echo $(( $(date +%s%N) / 1000000 )); }
secs() { local ms=$(( $(millis) - $1 )); printf '%d.%d s' $(( ms / 1000 )) $(( ms % 1000 / 100 )); }

sampler=""
cleanup() {
  local rc=$?
  [ -z "$sampler" ] || kill "$sampler" 2>/dev/null || true
  "$tools/zqdomain" stop "$dir" >/dev/null 2>&1 || true
  # ZQ_KEEP_FAILED_DOMAIN keeps a failed run's folder, as it does for the domain tests.
  if [ -n "${SCALE_KEEP:-}" ] || { [ "$rc" != 0 ] && [ -n "${ZQ_KEEP_FAILED_DOMAIN:-}" ]; }; then
    echo "   kept $dir"
  else
    rm -rf "$dir"
  fi
}
trap cleanup EXIT

# Peak memory: every second the high-water mark of each process of the domain's nodes, kept per
# node and program (a daemon that exits or is restarted keeps its highest). "passes" counts the
# walks over the process table done: one walk may take seconds on a loaded machine.
sample_memory() {
  local p k comm hwm key line passes=0
  local -A peak=()
  while :; do
    for p in $(pgrep -u "$(id -u)"); do
      p=/proc/$p
      k=$(tr '\0' '\n' 2>/dev/null <"$p/environ" | sed -n "s|^ZQ_ROOT=$dir/nodes/\([0-9]*\)/root$|\1|p") || continue
      [ "$p" != "/proc/$(cat 2>/dev/null "$dir/zqdomaind.pid")" ] || k=0
      [ -n "$k" ] || continue
      comm=$(cat 2>/dev/null "$p/comm") || continue
      hwm=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' 2>/dev/null "$p/status") || continue
      [ -n "$hwm" ] || continue
      key="node$k $comm"
      [ "$k" != 0 ] || key="domain $comm"
      if [ "${peak[$key]:-0}" -lt "$hwm" ]; then
        peak[$key]=$hwm
        for line in "${!peak[@]}"; do echo "$line ${peak[$line]}"; done | sort >"$dir/peaks.tmp"
        mv "$dir/peaks.tmp" "$dir/peaks"
      fi
    done
    passes=$((passes + 1))
    echo "$passes" >"$dir/passes.tmp"
    mv "$dir/passes.tmp" "$dir/passes"
    sleep 1
  done
}
sampled() { [ "$(cat 2>/dev/null "$dir/passes" || echo 0)" -ge "$1" ]; }

# wait_for WHAT TEST...: runs TEST every half second until it succeeds, for at most $bound s
wait_for() {
  local what=$1 end=$(( SECONDS + bound ))
  shift
  until "$@"; do
    [ $SECONDS -lt $end ] || fail "$what not reached within $bound s"
    sleep 0.5
  done
}
# count NODE CLASS SELECT ATTR: how many resources node NODE lists
count() { rmc -n "$1" list "$2" ${3:+-s "$3"} "$4" 2>/dev/null | grep -c "^  $4 = " || true; }
has_count() { [ "$(count "$1" "$2" "$3" "${5:-Name}")" = "$4" ]; }
# none NODE CLASS SELECT: node NODE lists no resource of the selection (a failed list is not none)
none() {
  local out
  out=$(rmc -n "$1" list "$2" -s "$3" Name 2>/dev/null) || return 1
  ! grep -q '^  Name = ' <<<"$out"
}
status() { "$tools/zqdomain" status "$dir"; }
# the master as the nodes given (default every node) see it
master() {
  status | awk -v up=" ${*:-1 2 3} " '/^node / { keep = index(up, " " $2 " ") > 0 } keep' |
    sed -n 's/.*Master Node Name *: .*(node number = \([0-9]*\)).*/\1/p' | sort -u | head -n 1
}
formed() {
  local st
  st=$(status | awk -v up=" $* " '/^node / { keep = index(up, " " $2 " ") > 0 } keep')
  [ "$(grep -c "In Config State *: TRUE" <<<"$st" || true)" = "$#" ] &&
    [ "$(grep "Our CVN" <<<"$st" | sort -u | wc -l)" = 1 ] &&
    [ "$(grep "Master Node Name" <<<"$st" | sort -u | wc -l)" = 1 ]
}
# all resources of the policy online, as node $1 sees them; with a node id as $2, each on a
# constituent of another node than that one. A poll lists what is still missing (a list of N
# rows takes seconds at 10,000 and loads the managers the run measures), and only once the last
# resource reads online: until then one row answers. Right after a loss a floating resource may
# still read online from before it while its constituent there no longer does: so at the end the
# constituents online are counted too, one for each resource.
all_online() {
  has_count "$1" NRV.Test "ResourceType==1 && Name==\"t$n\" && OpState==1" 1 || return 1
  none "$1" NRV.Test 'ResourceType==1 && OpState!=1' || return 1
  [ -z "${2:-}" ] && return 0
  none "$1" NRV.Test "ResourceType==0 && OpState==1 && NodeIDs==$2" || return 1
  has_count "$1" NRV.Test "ResourceType==0 && OpState==1" "$n"
}
node_id() { rmc -n 1 list NRV.PeerNode -s "Name==\"node$1\"" NodeIDs | sed -n 's/.*NodeIDs = {\(.*\)}/\1/p'; }

phase_began=0
phase() { phase_began=$(millis); echo "== $*"; }
took() { echo "   took $(secs "$phase_began")"; }

# Lines for define-many: the groups P1..PG (P the prefix given) and, for each, five managed
# resources.
group_lines() { local g; for (( g = 1; g <= groups; g++ )); do printf 'Name=%s%d\n' "$1" "$g"; done; }
member_lines() {
  rmc -n 1 list NRV.Test -s 'ResourceType==1' Name ResourceHandle |
    awk '/^  Name = / { k = substr($3, 2) + 0 } /^  ResourceHandle = / { sub(/^  ResourceHandle = /, ""); print k "\t" $0 }' |
    sort -n | awk -F'\t' '{ printf "ManagedResource=\"%s\"\tMemberOf=%s%d\n", $2, p, int(($1 - 1) / 5) + 1 }' p="$1"
}
# define_many NODE CLASS: the lines on standard input defined over one connection; prints the
# time of the 100th and of the last define
define_many() {
  local out
  out=$(rmc -n "$1" --timeout 600 define-many "$2") || { tail -n 3 <<<"$out"; fail "define-many $2"; }
  cat >>"$dir/defines-$2.txt" <<<"$out"
  awk -v cls="$2" '{ t[NR] = $(NF - 1) } END {
      if (NR >= 100) printf "   %s: %d defined, the 100th took %s ms, the last %s ms\n", cls, NR, t[100], t[NR];
      else printf "   %s: %d defined, the last took %s ms\n", cls, NR, t[NR] }' <<<"$out"
}

echo "== A domain of three nodes running recoveryd and testresd; $n floating test resources in $groups groups of 5 (time scale $scale)"
"$tools/zqdomain" create "$dir" --nodes 3 --name scale --rm "$build/testres/testresd" \
  --rm "$build/daemon/recoveryd" >/dev/null
for k in 1 2 3; do
  mkdir -p "$dir/nodes/$k/root/usr/sbin/qopl/bin"
  cp "$build/daemon/bridge/deck/DROMA_LOGIC.DVS" "$dir/nodes/$k/root/usr/sbin/qopl/bin/"
done
"$tools/zqdomain" start "$dir" --wait 120 >/dev/null
# daemon_pid K PROGRAM: the pid of PROGRAM on node K (none when it does not run)
daemon_pid() {
  local p
  for p in $(pgrep -u "$(id -u)" -x "$2"); do
    tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" | grep -qx "ZQ_ROOT=$dir/nodes/$1/root" && echo "$p"
  done
  return 0
}

sample_memory &
sampler=$!
wait_for "the daemon group" formed 1 2 3

phase "$n floating test resources defined (TimeToStart 1 s)"
for (( k = 1; k <= n; k++ )); do printf 'Name=t%d\tResourceType=1\tTimeToStart=1\tTimeToStop=1\n' "$k"; done |
  define_many 1 NRV.Test
took

if [ "$one_by_one" = 1 ]; then
  phase "The policy defined one by one on node 2: $groups groups, $n managed resources"
  group_lines g | define_many 2 NRV.ResourceGroup
  member_lines g | define_many 2 NRV.ManagedResource
  took
fi

m=$(master)
client=$(( m == 1 ? 2 : 1 ))
# What the replacement defines, and the lead's pid, are gathered before it begins (and before its
# time is taken: a list of the N test resources' handles takes seconds at 10,000): its command
# timer (90 s, a tenth of it at time scale 10) runs from each command to the next, and on a loaded
# machine these lookups alone can outlast it.
group_lines r >"$dir/replace-groups.txt"
member_lines r >"$dir/replace-members.txt"
lead=$(daemon_pid "$m" recoveryd)
phase "The policy replaced as a whole from node $client (master node $m): begin, $groups groups, $n managed resources, end"
rmc -n "$client" class-action NRV.DROMAControl VelmarReplaceConfig UserName=scale Action=1 >/dev/null ||
  fail "the replacement did not begin"
define_many "$client" NRV.ResourceGroup <"$dir/replace-groups.txt"
define_many "$client" NRV.ManagedResource <"$dir/replace-members.txt"
staged=$(millis)
rmc -n "$client" --timeout 600 class-action NRV.DROMAControl VelmarReplaceConfig UserName=scale Action=2 >/dev/null ||
  fail "the replacement did not end"
echo "   staged in $(secs "$phase_began"), ended in $(secs "$staged")"
# The lead leaves the group and exits after the end; its successor takes the new policy on.
gone() { [ ! -e "/proc/$1" ]; }
[ -z "$lead" ] || wait_for "the lead's exit" gone "$lead"
# The last group and its members listed first (a few rows a poll), then every group and member
# counted once (lists of N rows).
last_group() {
  has_count "$1" NRV.ResourceGroup "Name==\"r$groups\"" 1 &&
    has_count "$1" NRV.ManagedResource "MemberOf==\"r$groups\"" 5 MemberOf
}
new_policy() {
  has_count "$1" NRV.ResourceGroup "" "$groups" && has_count "$1" NRV.ManagedResource "" "$n" MemberOf
}
for k in 1 2 3; do wait_for "node $k listing the new policy's last group" last_group "$k"; done
wait_for "the daemon group after the replacement" formed 1 2 3
echo "   the new policy's last group listed on every node, the daemon group formed after $(secs "$phase_began")"
for k in 1 2 3; do wait_for "node $k listing the new policy" new_policy "$k"; done
took

m=$(master)
ask=$(( m % 3 + 1 ))
# on_master_only SET|reset: the constituents on the nodes other than the master's forced Failed
# (so that every group is placed on the master's node) or reset (Offline: usable again). Asked
# again while it fails: right after the replacement the nodes may for a moment name different
# leaders of the class group, and a request is then redirected more than once (0x10041).
on_master_only() {
  local k
  for k in 1 2 3; do
    [ "$k" = "$m" ] && continue
    if [ "$1" = set ]; then
      rmc -n "$ask" --timeout 600 set NRV.Test -s "ResourceType==0 && NodeIDs==$(node_id "$k")" ForceOpState=3 >/dev/null 2>&1 || return 1
    else
      rmc -n "$ask" --timeout 600 reset NRV.Test -s "ResourceType==0 && NodeIDs==$(node_id "$k")" >/dev/null 2>&1 || return 1
    fi
  done
}
on_master=${SCALE_ON_MASTER:-1}
if [ "$on_master" = 1 ]; then
  phase "The constituents off the master's node $m forced Failed, so that every group is placed there"
  wait_for "the constituents off the master's node forced Failed" on_master_only set
  took
fi
phase "Every group set online (asked on node $ask, master node $m)"
# refused while the daemons still rebuild the new policy
set_online() { rmc -n "$ask" --timeout 600 set NRV.ResourceGroup -s 'NominalState==1' NominalState=0 >/dev/null 2>&1; }
wait_for "every group set online" set_online
echo "   set after $(secs "$phase_began")"
if [ "$on_master" = 1 ]; then
  # A group whose start failed there reads Failed Offline (it has no other node until the
  # others are reset)
  settled() {
    [ $(( $(count "$ask" NRV.ResourceGroup 'OpState==1' Name) +
          $(count "$ask" NRV.ResourceGroup 'OpState==3' Name) )) = "$groups" ]
  }
  wait_for "all $groups groups online or failed" settled
  failed=$(count "$ask" NRV.ResourceGroup 'OpState==3' Name)
  echo "   $(( groups - failed )) groups online, $failed failed offline"
  took
  phase "The forced constituents reset (Offline)"
  wait_for "the forced constituents reset" on_master_only reset
  took
  phase "All $n online (the $failed failed groups placed elsewhere)"
fi
wait_for "all $n online" all_online "$ask"
took

lost_id=$(node_id "$m")
on_lost=$(rmc -n "$ask" list NRV.Test -s 'ResourceType==0 && OpState==1' NodeIDs 2>/dev/null |
  grep -c "^  NodeIDs = {$lost_id}$" || true)
phase "The master's node $m taken down ($on_lost resources online there): a new master takes over, everything online again"
down_at=$(date '+%Y-%m-%d %H:%M:%S.%N')
"$tools/zqdomain" node "$dir" "$m" down >/dev/null
others=$(for k in 1 2 3; do [ "$k" = "$m" ] || printf '%s ' "$k"; done)
# shellcheck disable=SC2086
wait_for "the daemon group of nodes $others" formed $others
# shellcheck disable=SC2086
another_master() { local k; k=$(master $others); [ -n "$k" ] && [ "$k" != "$m" ]; }
wait_for "a new master" another_master
# shellcheck disable=SC2086
new_master=$(master $others)
echo "   new master node $new_master after $(secs "$phase_began")"
# The new master has rebuilt the model (every resource registered) and started its automation
# once its trace says the configuration is verified.
verified() {
  local t="$dir/nodes/$new_master/root/var/zq/scale/log/mc/NRV.Tavelun/trace"
  cat "$t.1" "$t" 2>/dev/null | awk -v since="$down_at" '($1 " " $2) > since && /configuration verified/ { found = 1 } END { exit !found }'
}
# (informative only: a trace that rotated past the line, or a clock of another scale, leaves it
# unseen; the phase is judged by everything online again)
seen_at=""
for (( tries = 0; tries < 240; tries++ )); do
  if verified; then seen_at=$(secs "$phase_began"); break; fi
  all_online "$ask" "$lost_id" && break
  sleep 0.5
done
if [ -n "$seen_at" ]; then echo "   new master's configuration verified after $seen_at"
else echo "   the new master's verified configuration not seen in its trace"; fi
wait_for "all $n online again" all_online "$ask" "$lost_id"
took
# What the new master's summary trace (audit lines) shows of its online orders since the loss:
# how many were sent, how many the domain refused as not passed on (too many calls waiting for
# the manager), and when the first and the last went out.
summary="$dir/nodes/$new_master/root/var/zq/scale/log/mc/NRV.Tavelun/trace_summary"
since() { (cat "$summary.1" "$summary" 2>/dev/null || true) | awk -v since="$down_at" '($1 " " $2) > since'; }
# after_loss LINE: the seconds from the loss to the time stamp at the head of LINE
after_loss() {
  [ -n "$1" ] || { echo "-"; return; }
  echo "$(( $(date -d "$(cut -d' ' -f1,2 <<<"$1")" +%s%N) / 1000000 - $(date -d "$down_at" +%s%N) / 1000000 ))" |
    awk '{ printf "%.1f s", $1 / 1000 }'
}
# The engine's group requests say when it had the groups (the model rebuilt, the constituents
# registered).
injected=$(since | grep 'Online request injected' || true)
echo "   new master's engine had the groups (their online requests) $(after_loss "$(head -n 1 <<<"$injected")")" \
  "to $(after_loss "$(tail -n 1 <<<"$injected")") after the loss"
orders=$(since | grep 'Online Request against' || true)
echo "   new master's online orders: $(grep -c . <<<"$orders" || true), the first $(after_loss "$(head -n 1 <<<"$orders")")" \
  "and the last $(after_loss "$(tail -n 1 <<<"$orders")") after the loss;" \
  "$(since | grep -c 'calls waiting' || true) refused as not passed on"
first_kept=$( (cat "$summary.1" "$summary" 2>/dev/null || true) | head -n 1 | cut -d' ' -f1,2)
[[ "$first_kept" < "$down_at" ]] || echo "   (its summary trace rotated past the loss: these are of what it kept)"
echo "== Peak memory (VmHWM) of each daemon"
# Two walks more: the one under way may have passed a daemon before its last peak.
seen=$(cat 2>/dev/null "$dir/passes" || echo 0)
wait_for "two more walks of the memory sampler" sampled $((seen + 2))
sed 's/^/   /; s/\([0-9]*\)$/\1 kB/' "$dir/peaks"
