/*
 * Turns one GsNotify into the plain records that callbacks receive. The constructor first copies
 * the name, lists and bytes into its own members and then points the records at those members, so
 * the records last as long as the holder and do not depend on n.
 */
#include "platform/gs/gs_records.h"

namespace zq::gs {

namespace {

void fill(std::vector<ha_gs_provider_t>& out, ha_gs_membership_t& list, const std::vector<ProviderId>& in) {
  for (const ProviderId& p : in) out.push_back({p.instance, p.node});
  // The pointer is taken only after the last push_back, because growth can move the array; an
  // empty list gives count 0 and null.
  list.gs_count = static_cast<unsigned>(out.size());
  list.gs_providers = out.empty() ? nullptr : out.data();
}

}  // namespace

NotificationRecords::NotificationRecords(const GsNotify& n)
    : group(n.group), currentBytes(n.currentState), proposedBytes(n.proposedState), messageBytes(n.message) {
  fill(current, currentList, n.current);
  fill(changing, changingList, n.changing);
  for (const LeaveEntry& l : n.leaves) leaves.push_back({l.flags, l.code});
  leaveArray.gs_count = static_cast<unsigned>(leaves.size());
  leaveArray.gs_leaves = leaves.empty() ? nullptr : leaves.data();
  currentState = {static_cast<int>(currentBytes.size()), currentBytes.data()};
  proposedState = {static_cast<int>(proposedBytes.size()), proposedBytes.data()};
  message = {static_cast<int>(messageBytes.size()), messageBytes.data()};

  proposal.gs_whats_changed = n.whatsChanged;
  proposal.gs_num_phases = n.numPhases;
  proposal.gs_phase_number = n.phase;
  proposal.gs_proposer = {n.proposer.instance, n.proposer.node};
  proposal.gs_current_providers = &currentList;
  proposal.gs_changing_providers = &changingList;
  proposal.gs_leave_info = leaves.empty() ? nullptr : &leaveArray;
  // The flag decides, not the length: a present but empty state gives a record of length 0, an
  // absent one gives null.
  proposal.gs_current_state_value = n.hasCurrentState ? &currentState : nullptr;
  proposal.gs_proposed_state_value = n.hasProposedState ? &proposedState : nullptr;
  proposal.gs_provider_message = n.hasMessage ? &message : nullptr;

  // Every layout is filled whatever the type is; the receiver picks the one that fits, as
  // GSSubscriber::deliver does.
  int type = static_cast<int>(n.type);
  protocol = {type, static_cast<int>(n.request), group.c_str(), &proposal};
  announcement = {type, static_cast<int>(n.code), group.c_str(), &currentList};
  delayedError = {type, static_cast<int>(n.request), static_cast<int>(n.code), group.c_str()};
  subscription = {type, n.code, group.c_str(), &currentList, &changingList};
  merge = {type, group.c_str()};
}

}  // namespace zq::gs
