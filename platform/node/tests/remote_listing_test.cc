// The resources a node lists for a class include the other hosts' control points: those each
// node reported as it linked or made them, and the listings the nodes answer.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/domain/domain_server.h"
#include "platform/domain/remote_nodes.h"
#include "platform/rmc/rmc_errors.h"

namespace zq::domain {
namespace {

using Listing = std::vector<std::pair<wire::HandleBytes, std::set<uint32_t>>>;

// Other hosts whose listings are scripted: a node left out of `answering` does not answer.
class ScriptedNodes : public RemoteNodes {
 public:
  bool remote(uint32_t node) const override { return node != 1; }
  CallResult call(uint32_t, uint16_t, const wire::Request&, bool) override { return callError(rmc::RMC_ERR_UNREACHABLE); }
  Listing resourcesOf(uint16_t, std::set<uint32_t>* answered) override {
    std::lock_guard<std::mutex> lock(mu);
    *answered = answering;
    Listing out;
    for (const auto& [h, nodes] : listing) {
      if (std::any_of(nodes.begin(), nodes.end(), [&](uint32_t n) { return answering.count(n) != 0; })) out.emplace_back(h, nodes);
    }
    return out;
  }
  void localNotify(uint32_t, const wire::Notify&) override {}
  uint32_t nodeServing(uint16_t) override { return 0; }
  void localRcpChange(uint32_t, const wire::RcpChange&, bool) override {}
  void classesChanged() override {}

  std::mutex mu;
  std::set<uint32_t> answering;
  Listing listing;
};

wire::HandleBytes handle(uint16_t classId, uint32_t n) {
  wire::HandleBytes h;
  h.header[0] = 0x8000;
  h.header[1] = classId;
  h.word[3] = n;
  return h;
}

TEST(RemoteListing, ANodeThatDoesNotAnswerKeepsTheControlPointsItReportedAndAnAnswerReplacesThem) {
  char tmpl[] = "/tmp/zqlstXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  DomainServer server(DomainConfig::make(dir, 3, "c1"));
  ScriptedNodes nodes;
  server.setRemoteNodes(&nodes);
  std::string error;
  ASSERT_TRUE(server.listen(&error)) << error;
  std::thread serving([&] { server.run(); });

  wire::ClassDef def;
  def.name = "ZQ.Listed";
  auto defined = server.classes().define(def, false);
  ASSERT_NE(defined, nullptr);
  const uint16_t id = defined->id;
  const wire::HandleBytes before = handle(id, 1), meanwhile = handle(id, 2), third = handle(id, 3);
  auto listed = [&] {
    std::set<HandleKey> keys;
    for (const wire::HandleBytes& h : server.resourcesOf(id)) keys.insert(handleKey(h));
    return keys;
  };

  // Node 2 reports what it holds as its link forms; node 3 answers listings.
  wire::RcpChange m;
  m.className = def.name;
  m.handles = {before, meanwhile};
  server.remoteRcpChange(2, m, true);
  {
    std::lock_guard<std::mutex> lock(nodes.mu);
    nodes.answering = {3};
    nodes.listing = {{third, {3}}};
  }
  const std::set<HandleKey> all{handleKey(before), handleKey(meanwhile), handleKey(third)};
  EXPECT_EQ(listed(), all);
  EXPECT_EQ(listed(), all) << "a second listing without node 2's answer forgot what it reported";

  // Node 2 answers: its listing is what it holds now (one control point went meanwhile); node 3,
  // silent now, keeps what it listed.
  {
    std::lock_guard<std::mutex> lock(nodes.mu);
    nodes.answering = {2};
    nodes.listing = {{meanwhile, {2}}, {third, {3}}};
  }
  EXPECT_EQ(listed(), (std::set<HandleKey>{handleKey(meanwhile), handleKey(third)}));

  server.stop();
  serving.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zq::domain
