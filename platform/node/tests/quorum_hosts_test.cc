// Node processes on Corosync, on five hosts of this machine (network namespaces): with host 5 cut
// off, host 1 is cut off alone and shows no quorum; when it merges back with hosts 2-4, the quorum
// its Corosync regains shows only once the departure hold (corosync::departureHold of Corosync's
// token and consensus time-outs, 500 and 600 ms here: 2 s) has passed since the merge, while the hosts that kept the quorum
// show it throughout. Host 5, back last into a membership of every host, shows it unheld.
#include <gtest/gtest.h>

#include <time.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/domain/tests/domain_fixture.h"
#include "testing/hosts/hosts.h"

namespace zq::domain::testing {
namespace {

using zq::testing::NamespaceHosts;

constexpr int kBoundMs = 120000;
constexpr int kHoldMs = 2000;
constexpr int kHosts = 5;

class QuorumHosts : public DomainFixture {
 protected:
  std::string root(int k) const { return dir_ + "/host" + std::to_string(k); }
  std::string nodeLog(int k) const { return slurp(root(k) + "/var/zq/node/zqnoded.log"); }
  // What host k's node shows of the quorum: 0 quorate, 2 not, -1 unknown.
  int quorum(int k) {
    RunResult r = run("timeout -k 5 60 " + tools_ + "zqrmc -D " + root(k) + "/var/zq/node -n " + std::to_string(k) +
                      " list NRV.PeerDomain OpQuorumState");
    if (r.rc != 0) return -1;
    if (r.out.find("OpQuorumState = 0") != std::string::npos) return 0;
    return r.out.find("OpQuorumState = 2") != std::string::npos ? 2 : -1;
  }
  void TearDown() override {
    if (hosts_) {
      for (int k = 1; k <= kHosts; ++k) {
        std::string out;
        hosts_->exec(k, tools_ + "zqdomain host stop --root " + root(k), &out);
      }
      if (HasFailure()) {
        for (int k = 1; k <= kHosts; ++k) {
          std::fprintf(stderr, "host %d node log:\n%s\nhost %d corosync log:\n%s\n", k, nodeLog(k).c_str(), k,
                       slurp(hosts_->log(k, "corosync.log")).c_str());
        }
      }
      hosts_.reset();
    }
    DomainFixture::TearDown();
  }
  std::unique_ptr<NamespaceHosts> hosts_;
};

// The wall time (ms since the epoch) of the last line of a Corosync log that holds `text`
// ("Dec 29 23:54:22.850 notice ..."), 0 when none does.
int64_t lastLogged(const std::string& log, const std::string& text) {
  static const std::regex line(R"((\w{3}) +(\d+) (\d\d):(\d\d):(\d\d)\.(\d{3}) .*)");
  int64_t at = 0;
  size_t from = 0;
  while (from < log.size()) {
    size_t end = log.find('\n', from);
    if (end == std::string::npos) end = log.size();
    const std::string l = log.substr(from, end - from);
    from = end + 1;
    std::smatch m;
    if (l.find(text) == std::string::npos || !std::regex_match(l, m, line)) continue;
    const time_t now = ::time(nullptr);
    tm t{};
    ::localtime_r(&now, &t);
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    t.tm_mon = static_cast<int>(months.find(m[1].str()) / 3);
    t.tm_mday = std::stoi(m[2]);
    t.tm_hour = std::stoi(m[3]);
    t.tm_min = std::stoi(m[4]);
    t.tm_sec = std::stoi(m[5]);
    t.tm_isdst = -1;
    at = static_cast<int64_t>(::mktime(&t)) * 1000 + std::stoi(m[6]);
  }
  return at;
}

TEST_F(QuorumHosts, AQuorumRegainedThroughAMergeShowsOnlyOnceTheDepartureHoldPassedSinceIt) {
  std::string why = NamespaceHosts::skipReason();
  if (why.empty()) why = NamespaceHosts::blockSkipReason();
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(prepareFolder());
  hosts_ = std::make_unique<NamespaceHosts>(ZQ_HOSTS_SCRIPT, kHosts);
  ASSERT_TRUE(hosts_->ok()) << hosts_->dir();
  std::string all;
  for (int n = 1; n <= kHosts; ++n) all += " --host " + std::to_string(n) + ",h" + std::to_string(n) + ",10.77.0." + std::to_string(n);
  for (int k = 1; k <= kHosts; ++k) {
    RunResult r = domain("host init --root " + root(k) + " --cluster c1 --node " + std::to_string(k) + all + " --key " +
                         dir_ + "/cluster.key --corosync --no-deck");
    ASSERT_EQ(r.rc, 0) << r.out;
  }
  for (int k = 1; k <= kHosts; ++k) {
    std::string out;
    ASSERT_EQ(hosts_->exec(k, tools_ + "zqdomain host start --root " + root(k) + " --wait 120", &out), 0) << out << nodeLog(k);
  }
  for (int k = 1; k <= kHosts; ++k) ASSERT_TRUE(eventually([&] { return quorum(k) == 0; }, kBoundMs)) << nodeLog(k);
  // Each other host saw host k leave Corosync's membership (after `from` in its log).
  auto left = [&](int k, const std::vector<size_t>& from) {
    for (int o = 1; o <= kHosts; ++o) {
      const std::string log = nodeLog(o);
      if (o != k && log.find("left " + std::to_string(k) + ", joined", from[o]) == std::string::npos) return false;
    }
    return true;
  };
  auto sizes = [&] {
    std::vector<size_t> out(kHosts + 1, 0);
    for (int k = 1; k <= kHosts; ++k) out[k] = nodeLog(k).size();
    return out;
  };
  const std::vector<size_t> first = sizes();
  ASSERT_TRUE(hosts_->block(5));
  ASSERT_TRUE(eventually([&] { return quorum(5) == 2 && left(5, first); }, kBoundMs)) << nodeLog(5);
  const std::vector<size_t> before = sizes();
  ASSERT_TRUE(hosts_->block(1));
  ASSERT_TRUE(eventually([&] { return quorum(1) == 2; }, kBoundMs)) << nodeLog(1);
  ASSERT_TRUE(eventually([&] {
    for (int k : {2, 3, 4}) {
      if (nodeLog(k).find("left 1, joined", before[k]) == std::string::npos) return false;
    }
    return true;
  }, kBoundMs));
  // A watch of host 1's quorum, each line it prints with the time it came (ms since the epoch).
  // Its first event, the quorum as it is, says it is registered.
  const std::string at = dir_ + "/quorum1";
  ASSERT_EQ(run("(timeout -k 5 150 " + tools_ + "zqrmc -D " + root(1) + "/var/zq/node -n 1 watch NRV.PeerDomain -e " +
                "'OpQuorumState!=OpQuorumState@P' OpQuorumState 2>&1 | while IFS= read -r l; do echo \"$(date +%s%3N) $l\"; done > " +
                at + ") > /dev/null 2>&1 &").rc, 0);
  ASSERT_TRUE(eventually([&] { return slurp(at).find("OpQuorumState = 2") != std::string::npos; }, kBoundMs)) << slurp(at);
  ASSERT_TRUE(hosts_->unblock(1));
  ASSERT_TRUE(eventually([&] { return slurp(at).find("OpQuorumState = 0") != std::string::npos; }, kBoundMs))
      << slurp(at) << nodeLog(1);
  const std::string lines = slurp(at);
  const size_t line = lines.rfind('\n', lines.find("OpQuorumState = 0"));
  const int64_t shown = std::stoll(lines.substr(line == std::string::npos ? 0 : line + 1));
  const int64_t merged = lastLogged(slurp(hosts_->log(1, "corosync.log")), "within the primary component");
  ASSERT_NE(merged, 0);
  RecordProperty("shown_after_merge_ms", std::to_string(shown - merged));
  EXPECT_GE(shown - merged, kHoldMs) << "the regained quorum showed " << shown - merged << " ms after the merge";
  EXPECT_NE(nodeLog(1).find("Corosync: quorate through a merge", before[1]), std::string::npos) << nodeLog(1);
  for (int k : {2, 3, 4}) {
    const std::string log = nodeLog(k).substr(before[k]);
    EXPECT_EQ(log.find("no quorum"), std::string::npos) << "host " << k << " kept its quorum:\n" << log;
    EXPECT_EQ(log.find("through a merge"), std::string::npos) << "host " << k << " kept its quorum:\n" << log;
  }
  // Host 5 back: a membership of every host has no other side.
  ASSERT_TRUE(hosts_->unblock(5));
  ASSERT_TRUE(eventually([&] { return quorum(5) == 0; }, kBoundMs)) << nodeLog(5);
  EXPECT_EQ(nodeLog(5).find("through a merge", first[5]), std::string::npos) << nodeLog(5);
}

}  // namespace
}  // namespace zq::domain::testing
