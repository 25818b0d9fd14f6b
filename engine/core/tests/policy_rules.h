// The automation rules of a small policy as work-item records, shared by the benchmarks and the
// image corpus: the roles and orders of the daemon's agent and of groups, "Online" propagated
// over "HasMember" and "DependsOn", and the trigger "WIN" whose action sends the "Online" order
// to each resource where the vote of "Online" for order 1 wins.
// Threads: plain values.
#pragma once

#include <string>
#include <vector>

#include "engine/dv/testing/qel_dv_builder.h"
#include "engine/model/qel_resource_correlation.h"
#include "engine/pcode/qel_pcode.h"

namespace core_test {

inline void addPolicyRules(QelDvBuilder& b) {
  using P = QelPCode;
  b.record(P::instAddAgentRole, {b.str("ClusterManager"), 0, 0x1000, 0});
  // The roles a group needs to be whole.
  b.record(P::instAddAgentRole, {b.str("GroupObserver"), 1, 0, 0});
  b.record(P::instAddAgentOrder, {b.str("GroupObserver"), 1, 0, 0, b.str("StatusUpdate"), 0, 0});
  b.record(P::instAddAgentRole, {b.str("GroupAutomater"), 0, 0, 0});
  for (unsigned id : {1u, 2u, 4u}) b.record(P::instAddAgentOrder, {b.str("GroupAutomater"), id, 0, 0, 0, 0, 0});
  b.record(P::instAddAgentOrder, {b.str("ClusterManager"), 1, 0, 0, b.str("Online"), 1, b.str("config/pointer"), 0});
  b.record(P::instAddRequestPropagation, {b.str("Online"), 1, b.str("HasMember"), 0, 0, 1});
  b.record(P::instAddRequestPropagation, {b.str("Online"), 1, b.str("DependsOn"), 0, 0, 1});
  QelDvBuilder action;
  action.procedure("SEND_ONLINE");
  action.record(P::instSendOrder, {action.str("ClusterManager"), 1});
  const unsigned block = 8 + unsigned(action.buildSubVectors({}).size() * 4);
  b.recordWithEmbedded(P::instAddGlobalProcedure, {b.str("SEND_ONLINE"), 0, block, 0}, action);
  b.record(P::instCreateTrigger, {b.str("WIN"), b.str("online wins")});
  b.record(P::instCreateCorrelation, {b.str("WIN"), b.str("UP"), 0, 0, 0});
  // The vote of "Online" for order 1 wins on the resource: its descriptor variable names the vote.
  b.record(P::instAddCorrelationOperator,
           {b.str("WIN"), b.str("UP"), 1, unsigned(QelTrigger::Correlation::Operator::opGreater) << 8,
            b.str("request/Online/\x01"), 0, 0});
  b.record(P::instAssignCorrelationAction, {b.str("WIN"), b.str("UP"), b.str("SEND_ONLINE"), 0});
}

// A resource of the policy: its "config/pointer", the trigger and the daemon's role (the agent
// selected before), and, when named, a relationship to its supporting resource.
inline void addPolicyResource(QelDvBuilder& b, const std::string& id, const char* relationship = nullptr,
                              const std::string& supporting = "") {
  using P = QelPCode;
  b.record(P::instCreateResource, {b.str(id.c_str())});
  b.record(P::instSetTxtVariable, {1, b.str("config/pointer"), b.str(("0x1000 " + id).c_str())});
  b.record(P::instLinkToTrigger, {1, b.str("WIN")});
  b.record(P::instLinkToAgent, {1, b.str("ClusterManager")});
  if (relationship) b.record(P::instAddRelationship, {b.str(relationship), b.str(supporting.c_str())});
}

// Basic groups "G<g>/Group", each with the head of a chain of resources "G<g>/C<i>" (each
// "DependsOn" the next) as its member, and "Top" with a "HasMember" relationship to every group;
// every resource and group has its "config/pointer", the trigger and the daemon's role.
inline void addPolicyGroups(QelDvBuilder& b, unsigned groups, unsigned chainLength) {
  using P = QelPCode;
  b.record(P::instSelectAgentByName, {b.str("DROMA_Agent/AGT")});
  std::vector<std::string> heads;
  for (unsigned g = 0; g < groups; ++g) {
    const std::string prefix = "G" + std::to_string(g);
    std::string next;
    for (unsigned i = chainLength; i-- > 0;) {
      const std::string id = prefix + "/C" + std::to_string(i);
      addPolicyResource(b, id, next.empty() ? nullptr : "DependsOn", next);
      next = id;
    }
    const std::string group = prefix + "/Group";
    b.record(P::instCreateGroup, {b.str("Basic"), b.str(group.c_str())});
    b.record(P::instAddGroupMember, {1, b.str(next.c_str())});
    b.record(P::instClearAgentSelection, {});
    b.record(P::instSelectAgentByName, {b.str("DROMA_Agent/AGT")});
    b.record(P::instSetTxtVariable, {1, b.str("config/pointer"), b.str(("0x1000 " + group).c_str())});
    b.record(P::instLinkToTrigger, {1, b.str("WIN")});
    b.record(P::instLinkToAgent, {1, b.str("ClusterManager")});
    heads.push_back(group);
  }
  addPolicyResource(b, "Top");
  for (const std::string& h : heads) b.record(P::instAddRelationship, {b.str("HasMember"), b.str(h.c_str())});
}

}  // namespace core_test
