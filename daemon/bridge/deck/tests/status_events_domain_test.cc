// Status events in a simulated domain of three nodes: group g, subscribed by the event console
// publisher, fails over when the node of its floating resource goes; the master's publisher
// hands its status events to eventpubd, whose file transport writes them in order, each naming
// what changed against the state before.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

#include "daemon/bridge/deck/tests/floating_domain.h"

namespace {

using zq::deck::testing::eventually;
using zq::deck::testing::FloatingDomain;
using zq::deck::testing::kGroup;

constexpr const char* kPlugin = "/usr/lib/zq/libMOXPublisher.so";

class StatusEventsDomain : public FloatingDomain {
 protected:
  std::string root(int k) const { return dir_ + "/nodes/" + std::to_string(k) + "/root"; }
  static void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
    chmod(path.c_str(), 0644);
  }
  // Every node's daemon can publish to eventpubd, whose file transport writes "out/events".
  void prepareNodes() override {
    for (int k = 1; k <= 3; ++k) {
      const std::string r = root(k);
      std::filesystem::create_directories(r + "/usr/sbin/qopl/bin");
      std::filesystem::create_directories(r + "/usr/lib/zq");
      std::filesystem::create_directories(r + "/out");
      std::filesystem::copy_file(built("event/publisher/eventpubd/eventpubd"), r + "/usr/sbin/qopl/bin/eventpubd");
      std::filesystem::copy_file(built("event/publisher/eventpubd/libMOXPublisher.so"), r + kPlugin);
      write(r + "/etc/Brasko/mox/velmarPublisher.conf",
            std::string("PUBLISHER=MOX\nLIBRARYPATH=") + kPlugin + "\nCONFIGPATH=/etc/Brasko/mox/MOXPublisher.conf\n");
      write(r + "/etc/Brasko/mox/MOXPublisher.conf", "TransportList=tf\ntfType=FILE\ntfChannels=cf\ncfFileName=" + r +
                                                        "/out/events\nBufEvtPath=" + r + "/var/cache/events\n");
    }
  }
  std::string events(int k) const {
    std::ifstream in(root(k) + "/out/events");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The observed states of g's status events on node k, in order, each with its reasons.
  std::vector<std::pair<std::string, std::string>> groupEvents(int k) const {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(events(k));
    const std::regex observed(";velmar_status_observed=([A-Za-z]+)"), reason(";velmar_event_reason=\\[([^\\]]*)\\]");
    for (std::string line; std::getline(in, line);) {
      if (line.find(";velmar_resource_name='NRV.ResourceGroup:g';") == std::string::npos) continue;
      std::smatch o, r;
      if (!std::regex_search(line, o, observed)) continue;
      std::regex_search(line, r, reason);
      out.emplace_back(o[1], r.size() > 1 ? r[1].str() : "");
    }
    return out;
  }
};

TEST_F(StatusEventsDomain, TheStatusEventsOfAFailoverReachEventpubdInOrder) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  ASSERT_NO_FATAL_FAILURE(defineFloating(nodesBut(m)));
  ASSERT_NO_FATAL_FAILURE(raiseActiveVersion(m));
  ASSERT_TRUE(eventually([&] { return rmc(m, "set-class NRV.DROMAControl EnablePublisher=ALL").rc == 0; }, 60000));
  auto s = rmc(m, std::string("set NRV.ResourceGroup -s ") + kGroup + " 'Subscription={{str:ALL, u32:2, u64:0}}'");
  ASSERT_EQ(s.rc, 0) << s.out;
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  const int first = onlineElsewhere(m, 0, 90000);
  ASSERT_NE(first, 0) << groupState(m);
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(first) + " down").rc, 0);
  ASSERT_NE(onlineElsewhere(m, first, 120000), 0) << groupState(m);

  // Offline, online, no longer online when its node went, online again: in that order.
  std::vector<std::pair<std::string, std::string>> seen;
  const bool ordered = eventually([&] {
    seen = groupEvents(m);
    std::vector<bool> runs;  // online or not, one entry per run of events
    for (const auto& [state, reasons] : seen) {
      if (runs.empty() || runs.back() != (state == "Online")) runs.push_back(state == "Online");
    }
    return runs.size() >= 4 && !runs[0] && runs[1] && !runs[2] && runs[3];
  }, 60000);
  std::string all;
  for (const auto& [state, reasons] : seen) all += state + " [" + reasons + "]\n";
  EXPECT_TRUE(ordered) << all << "\nevents file:\n" << events(m);
  // Each event says what changed against the state its previous event carried.
  for (std::size_t i = 1; i < seen.size(); ++i) {
    if (seen[i].first != seen[i - 1].first) {
      EXPECT_NE(seen[i].second.find("StatusObservedChanged"), std::string::npos) << all;
    }
  }
}

}  // namespace
