# The demonstration's whole-policy replacement, sourced by demo_run.sh.
#
# demo_replace BUILD_DIR DOMAIN_DIR RMC: on a running domain of three nodes (RMC: the command that
# runs zqrmc on it), a node that is down comes back first; then a node other than the master
# begins a replacement (VelmarReplaceConfig Action 1), defines two new groups with a managed
# resource each, and ends it (Action 2), which commits the new policy on every node and leaves
# the old one nowhere. Returns non-zero when a step is refused or a node does not list exactly
# the new groups within 60 s.
demo_replace() {
  local build=$1 dir=$2 rmc=$3
  local zqdomain="$build/platform/domain/zqdomain"
  local k down master client

  # status lines of the nodes: "node K NAME ID up|down|removed"
  down=$("$zqdomain" status "$dir" | awk '/^node [0-9]+ / && $NF == "down" { print $2 }')
  for k in $down; do
    echo "== Node $k comes back before the policy is replaced"
    "$zqdomain" node "$dir" "$k" up >/dev/null
  done
  if ! _replace_wait 120 _replace_group_formed; then
    echo "   the daemon group did not form on the three nodes"; return 1
  fi
  master=$("$zqdomain" status "$dir" | sed -n 's/.*Master Node Name *: .*(node number = \([0-9]*\)).*/\1/p' | head -n 1)
  client=$(( master == 1 ? 2 : 1 ))

  echo "== The whole policy replaced from node $client (the master is node $master); its groups now:"
  echo "   $(_replace_groups "$client")"
  echo "   two test resources for the new policy, then VelmarReplaceConfig Action 1 begins the replacement"
  local handles=() id
  for k in 2 3; do
    id=$("$rmc" -n 1 list NRV.PeerNode -s "Name==\"node$k\"" NodeIDs | sed -n 's/.*NodeIDs = {\(.*\)}/\1/p')
    "$rmc" -n 1 define NRV.Test "Name=replaced$k" TimeToStart=5 TimeToStop=5 "NodeIDs={$id}" >/dev/null || return 1
    handles+=("$("$rmc" -n 1 list NRV.Test -s "Name==\"replaced$k\"" ResourceHandle | sed -n 's/ *ResourceHandle = //p')")
  done
  "$rmc" -n "$client" class-action NRV.DROMAControl VelmarReplaceConfig UserName=demo Action=1 >/dev/null || return 1
  if ! _replace_wait 30 _replace_state TRUE; then echo "   a node is not replacing"; return 1; fi
  "$zqdomain" status "$dir" | grep -E "^node |Replace Config State"

  echo "== The new policy, defined on node $client (each definition staged by the master): groups shop and"
  echo "   stock, each with one managed resource"
  "$rmc" -n "$client" define NRV.ResourceGroup Name=shop >/dev/null || return 1
  "$rmc" -n "$client" define NRV.ResourceGroup Name=stock >/dev/null || return 1
  "$rmc" -n "$client" define NRV.ManagedResource "ManagedResource=\"${handles[0]}\"" MemberOf=shop >/dev/null || return 1
  "$rmc" -n "$client" define NRV.ManagedResource "ManagedResource=\"${handles[1]}\"" MemberOf=stock >/dev/null || return 1

  echo "== Action 2 ends it: every node commits the new policy (the master then restarts), and lists"
  echo "   its groups alone"
  "$rmc" -n "$client" class-action NRV.DROMAControl VelmarReplaceConfig UserName=demo Action=2 >/dev/null || return 1
  for k in 1 2 3; do
    if ! _replace_wait 60 _replace_groups_are "$k" "shop stock"; then
      echo "   node $k lists: $(_replace_groups "$k")"; return 1
    fi
    echo "   node $k: groups $(_replace_groups "$k"); managed resources in $(_replace_values "$k" NRV.ManagedResource MemberOf)"
  done
  if ! _replace_wait 30 _replace_state FALSE; then echo "   a node is still replacing"; return 1; fi
}

# _replace_wait SECONDS CHECK [ARG ...]: runs CHECK every 0.2 s until it succeeds; fails after SECONDS.
_replace_wait() {
  local limit=$(( $1 * 5 )) n
  shift
  for (( n = 0; n < limit; n++ )); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

# Whether the three daemons are in configuration under one master with one configuration version.
_replace_group_formed() {
  local st
  st=$("$zqdomain" status "$dir")
  [ "$(grep -c "In Config State *: TRUE" <<<"$st" || true)" = 3 ] &&
    [ "$(grep "Our CVN" <<<"$st" | sort -u | wc -l)" = 1 ] &&
    [ "$(grep "Master Node Name" <<<"$st" | sort -u | wc -l)" = 1 ]
}

# Whether every daemon's status reads "Replace Config State : $1".
_replace_state() {
  [ "$("$zqdomain" status "$dir" | grep -c "Replace Config State *: $1" || true)" = 3 ]
}

# _replace_values NODE CLASS ATTR: the values of ATTR of the resources of CLASS node NODE lists,
# sorted, on one line.
_replace_values() {
  "$rmc" -n "$1" list "$2" "$3" 2>/dev/null | sed -n "s/ *$3 = //p" | sort | tr '\n' ' ' | sed 's/ $//'
}
_replace_groups() { _replace_values "$1" NRV.ResourceGroup Name; }
_replace_groups_are() { [ "$(_replace_groups "$1")" = "$2" ]; }
