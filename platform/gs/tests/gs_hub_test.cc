// Group services of several nodes in one process: each node's providers go through that node's
// client only, nothing arrives before the test delivers it, and a phase ends on its time limit
// only when the manual clock passes it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/gs/gs_provider.h"
#include "platform/gs/gs_types.h"
#include "platform/gs/tests/gs_hub.h"

namespace zq::gs::testing {
namespace {

constexpr const char* kGroup = "HubGroup";

// Records each notification as a line ("phase JOIN 1 members=1,2", "approved ...", "rejected ...",
// "announce CODE 3") and, unless told to stay silent, approves every phase.
class Recorder : public qopl_gscl_V1::GSProvider {
 public:
  explicit Recorder(uint16_t instance, unsigned timeLimit = 30) : GSProvider(kGroup, instance, "hub") {
    ha_gs_group_attributes_t a{};
    a.gs_sizeof_group_attributes = HA_GS_GROUP_ATTRIBUTES_SIZE;
    a.gs_client_version = 1;
    a.gs_batch_control = HA_GS_NO_BATCHING;
    a.gs_num_phases = HA_GS_N_PHASE;
    a.gs_default_vote = HA_GS_VOTE_REJECT;
    a.gs_time_limit = static_cast<uint16_t>(timeLimit);
    a.gs_group_name = kGroup;
    EXPECT_EQ(change_attributes(&a), HA_GS_OK);
  }

  void nPhaseCb(const ha_gs_n_phase_notification_t* n) override {
    seen.push_back("phase " + line(n));
    if (!silent) {
      EXPECT_EQ(vote(HA_GS_VOTE_APPROVE, HA_GS_VOTE_APPROVE, nullptr, nullptr), HA_GS_OK);
    }
  }
  void approvedCb(const ha_gs_approved_notification_t* n) override { seen.push_back("approved " + line(n)); }
  void rejectedCb(const ha_gs_rejected_notification_t* n) override { seen.push_back("rejected " + line(n)); }
  void announcementCb(const ha_gs_announcement_notification_t* n) override {
    seen.push_back("announce " + std::to_string(n->gs_summary_code) + " " + nodes(n->gs_announcement));
  }

  bool silent = false;
  std::vector<std::string> seen;

 private:
  static std::string nodes(const ha_gs_membership_t* m) {
    std::string s;
    for (unsigned k = 0; m != nullptr && k < m->gs_count; ++k) {
      s += (k ? "," : "") + std::to_string(m->gs_providers[k].gs_node_number);
    }
    return s;
  }
  static std::string line(const ha_gs_protocol_notification_t* n) {
    const ha_gs_proposal_t* p = n->gs_proposal;
    return std::to_string(n->gs_request_type) + " " + std::to_string(p->gs_phase_number) +
           " members=" + nodes(p->gs_current_providers);
  }
};

// A recorder of node, attached to that node's client.
std::unique_ptr<Recorder> on(GsHub& hub, uint32_t node, unsigned timeLimit = 30) {
  ScopedClientForTest scope(hub.client(node));
  return std::make_unique<Recorder>(static_cast<uint16_t>(node), timeLimit);
}

TEST(GsHub, EachNodesProvidersGoThroughItsOwnClientAndWaitForTheTest) {
  GsHub hub({1, 2, 3});
  std::vector<std::unique_ptr<Recorder>> members;
  for (uint32_t node = 1; node <= 3; ++node) members.push_back(on(hub, node));
  // Outside any scope a provider attaches to the process's client, which no controller connected.
  Recorder outsider(9);
  EXPECT_EQ(outsider.joinGroup(), HA_GS_NO_INIT);

  for (uint32_t node = 1; node <= 3; ++node) {
    ASSERT_EQ(members[node - 1]->joinGroup(), HA_GS_OK);
    // Nothing moves until the test delivers.
    EXPECT_TRUE(members[node - 1]->seen.empty());
    hub.settle();
  }
  // Each joiner's node is its client's: the membership lists the nodes in join order.
  EXPECT_EQ(members[0]->seen.back(), "approved " + std::to_string(HA_GS_JOIN) + " 1 members=1,2,3");
  EXPECT_EQ(members[2]->seen.front(), "phase " + std::to_string(HA_GS_JOIN) + " 1 members=1,2");
  for (const auto& m : members) EXPECT_EQ(m->seen.back(), members[0]->seen.back());
  EXPECT_TRUE(outsider.seen.empty());

  // A node's process ends: the others see its providers fail.
  hub.crash(2);
  hub.settle();
  for (uint32_t node : {1u, 3u}) {
    EXPECT_EQ(members[node - 1]->seen.back(), "approved " + std::to_string(HA_GS_FAILURE_LEAVE) + " 1 members=1,3")
        << node;
  }
}

TEST(GsHub, APhaseEndsOnItsTimeLimitOnlyWhenTheClockPassesIt) {
  GsHub hub({1, 2});
  auto first = on(hub, 1, 30);
  auto second = on(hub, 2, 30);
  ASSERT_EQ(first->joinGroup(), HA_GS_OK);
  hub.settle();
  first->silent = true;  // node 1 does not vote on node 2's join
  ASSERT_EQ(second->joinGroup(), HA_GS_OK);
  hub.settle();
  ASSERT_EQ(hub.waitingForVotes().size(), 1u);

  EXPECT_EQ(hub.advance(std::chrono::seconds(29)), 0);
  EXPECT_EQ(hub.waitingForVotes().size(), 1u);
  EXPECT_EQ(hub.advance(std::chrono::seconds(1)), 1);
  hub.settle();
  // The missing vote is the default one (reject): the late member is named, the join refused.
  const std::string late = "announce " + std::to_string(HA_GS_TIME_LIMIT_EXCEEDED) + " 1";
  const std::string refused = "rejected " + std::to_string(HA_GS_JOIN) + " 1 members=1";
  EXPECT_EQ(first->seen, (std::vector<std::string>{"phase " + std::to_string(HA_GS_JOIN) + " 1 members=",
                                                   "approved " + std::to_string(HA_GS_JOIN) + " 1 members=1",
                                                   "phase " + std::to_string(HA_GS_JOIN) + " 1 members=1", late,
                                                   refused}));
  EXPECT_EQ(second->seen.back(), refused);
  EXPECT_TRUE(hub.waitingForVotes().empty());
}

}  // namespace
}  // namespace zq::gs::testing
