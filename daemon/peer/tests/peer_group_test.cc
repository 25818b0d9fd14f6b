// Members of the daemon group on Provider in their own processes, against the group-services
// stand-in: joins, one MESSAGE protocol of several segments and a state value, as every member
// sees them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/gs/tests/gs_domain.h"

namespace {

using zq::gs::testing::Domain;
using zq::gs::testing::Member;

std::string buildDir() {
  const char* b = std::getenv("ZQ_BUILD_DIR");
  return b != nullptr ? b : zq::gs::testing::binDir() + "/../..";
}

class PeerGroup : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(domain_.start(3, "20", buildDir() + "/platform/domain/zqdomaind")); }
  void TearDown() override {
    members_.clear();
    domain_.cleanup();
  }
  Member& add(uint32_t node) {
    members_.push_back(std::make_unique<Member>(domain_, node, zq::gs::testing::binDir() + "/zq_peer_member"));
    Member& m = *members_.back();
    EXPECT_FALSE(m.expect("rc init 0").empty()) << m.transcript();
    return m;
  }
  // Members 1..n, joined in node order; each sees every later join.
  void joinAll(uint32_t n) {
    for (uint32_t k = 1; k <= n; ++k) {
      Member& m = add(k);
      ASSERT_EQ(m.run("join"), 0) << m.transcript();
      for (uint32_t j = 1; j <= k; ++j) {
        ASSERT_FALSE(at(j).expect("JOINED members=" + std::to_string(k)).empty()) << j << "\n" << at(j).transcript();
      }
    }
  }
  Member& at(uint32_t node) { return *members_[node - 1]; }

  Domain domain_;
  std::vector<std::unique_ptr<Member>> members_;
};

TEST_F(PeerGroup, AMessageOfThreeSegmentsAndAStateValueReachEveryMember) {
  joinAll(3);
  ASSERT_EQ(at(2).run("msg 5120"), 0) << at(2).transcript();
  std::string sent = at(2).expect("SENT len=5120");
  ASSERT_FALSE(sent.empty());
  std::string sum = sent.substr(sent.find("sum="));
  for (uint32_t k = 1; k <= 3; ++k) {
    EXPECT_FALSE(at(k).expect("MESSAGE len=5120 " + sum + " from=2").empty()) << k << "\n" << at(k).transcript();
  }
  ASSERT_EQ(at(3).run("state 77"), 0) << at(3).transcript();
  for (uint32_t k = 1; k <= 3; ++k) {
    EXPECT_FALSE(at(k).expect("STATE len=60 cvn=77").empty()) << k << "\n" << at(k).transcript();
  }
  // Two members at once: the second waits for the first protocol (or collides and goes after it).
  at(1).send("msg 3000");
  at(3).send("msg 100");
  for (uint32_t k = 1; k <= 3; ++k) {
    EXPECT_FALSE(at(k).expect("MESSAGE len=3000 from=1").empty()) << k << "\n" << at(k).transcript();
    EXPECT_FALSE(at(k).expect("MESSAGE len=100 from=3").empty()) << k << "\n" << at(k).transcript();
  }
}

}  // namespace
