// The fault campaign's short run: campaign.py on fixed seeds against the programs of this build
// (a simulated domain with recoveryd, globalresd and testresd, faults from each seed, the oracle
// on the programs' logs and RMC queries). A failing seed is printed with its schedule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// The options with their seed list replaced by the one seed ZQ_CAMPAIGN_SEED names (ctest runs
// each seed of a case as an entry of its own, side by side); "" when that seed is not one of the
// list.
std::string oneSeed(const std::string& defaults) {
  const std::string seed = env("ZQ_CAMPAIGN_SEED", "");
  if (seed.empty()) return defaults;
  const std::string flag = "--seeds ";
  const size_t at = defaults.find(flag);
  if (at == std::string::npos) return "";
  const size_t from = at + flag.size();
  const size_t to = std::min(defaults.find(' ', from), defaults.size());
  const std::string list = "," + defaults.substr(from, to - from) + ",";
  if (list.find("," + seed + ",") == std::string::npos) return "";
  return defaults.substr(0, from) + seed + defaults.substr(to);
}

// Runs campaign.py with the given options (ZQ_CAMPAIGN_ARGS replaces them, ZQ_CAMPAIGN_SEED keeps
// one of their seeds); passes when every seed passed, printing its output.
void runCampaign(const std::string& defaults) {
  // The seeds on hosts run wherever hosts can be made (below), in a tree without sanitizers: a
  // sanitized node process and daemons are several times slower than the Corosync they follow, so
  // there they run when ZQ_CAMPAIGN_HOSTS=1 asks for them. ZQ_CAMPAIGN_HOSTS=0 leaves them out.
  if (defaults.find("--hosts") != std::string::npos) {
    const std::string hosts = env("ZQ_CAMPAIGN_HOSTS", "");
    if (hosts == "0") GTEST_SKIP() << "ZQ_CAMPAIGN_HOSTS=0 leaves out the seeds on hosts";
#ifdef ZQ_SANITIZED_TREE
    if (hosts != "1") GTEST_SKIP() << "in a sanitized tree the seeds on hosts run with ZQ_CAMPAIGN_HOSTS=1";
#endif
  }
  const std::string options = oneSeed(defaults);
  ASSERT_FALSE(options.empty()) << "ZQ_CAMPAIGN_SEED " << env("ZQ_CAMPAIGN_SEED", "")
                                << " is not one of this case's seeds: " << defaults;
  const std::string script = env("ZQ_SOURCE_DIR", ".") + "/testing/campaign/campaign.py";
  std::string args = env("ZQ_CAMPAIGN_ARGS", options.c_str());
  // ZQ_CAMPAIGN_SUMMARY names a folder: each entry writes its figures there as JSON (recovery
  // times of rounds side by side), named after its case and seed.
  const std::string summaries = env("ZQ_CAMPAIGN_SUMMARY", "");
  if (!summaries.empty()) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    args += " --summary " + summaries + "/" + info->test_suite_name() + "." + info->name() + "." +
            env("ZQ_CAMPAIGN_SEED", "all") + ".json";
  }
  const std::string cmd = "python3 " + script + " --build " + env("ZQ_BUILD_DIR", ".") + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  // 77: namespace hosts cannot be made here (not root, or a tool missing).
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  std::printf("%s", out.c_str());
}

TEST(FaultCampaign, FixedSeedsKeepEveryGroupAvailable) {
  // Fixed seeds of the faults that change no master and cut no domain: resource manager kills,
  // failed resources and lost applications (a master lost while a node's daemon is away was seen
  // to start a group a second time). A failing run keeps its folder. ZQ_CAMPAIGN_ARGS replaces the options of each test, for a replay or a
  // longer run.
  runCampaign("--seeds 2,4,7 --faults 6 --span 15 --scale 20 --bound 90 --keep-failed "
              "--kinds kill_testresd,kill_globalresd,fail_floating,fail_fixed,app_dies");
}

// Seeds of partitions healed and cut again at once, which found faults: 791342 (a node restarted
// by a heal and cut off alone at once took the domain's quorum for its own and started floating
// resources already online on the other side) and 956761 (a node back from a heal lost its first
// online orders to its resource managers still starting, and its fixed member stayed failed; under
// AddressSanitizer also a daemon that ended itself when an expulsion it proposed was submitted a
// second time by the queue restarted on another thread); 308713 and 945273 (a new master whose
// rebuild met a floating application still waiting for its registration built its StartsAfter
// nowhere, and started the application with what it starts after; under load 308713 also found a
// daemon that ended itself when another daemon's join began as it proposed, the same race that can
// lose a new master's state proposal, and with it the start of its engine).
TEST(FaultCampaign, PartitionSeedsKeepEveryGroupAvailableAndExclusive) {
  runCampaign("--seeds 791342,956761,308713,945273 --faults 6 --span 30 --scale 20 --bound 90 --keep-failed "
              "--kinds partition");
}

// Seeds of every kind that found faults: 872067 (a node that came back from a bounce with a
// floating application still running while another group stopped had both instances bound, and
// the application's group stayed Pending Online; later also a binding left where the application
// no longer ran, which forbade where it ran) and 29849 (a master cut off without quorum placed a
// floating resource on its own side before the engine heard of the loss).
TEST(FaultCampaign, MixedSeedsKeepEveryGroupAvailable) {
  runCampaign("--seeds 872067,29849 --faults 6 --span 30 --groups 2 --scale 20 --bound 90 --keep-failed "
              "--kinds node_bounce,kill_testresd,kill_globalresd,kill_recoveryd,fail_floating,fail_fixed,app_dies,"
              "master_lost_in_change,partition");
}

// Seeds of a kind added later: a node's registry files damaged while its daemon runs.
TEST(FaultCampaign, DamagedRegistrySeedsKeepEveryGroupAvailable) {
  runCampaign("--seeds 11,13 --faults 3 --span 20 --scale 20 --bound 90 --keep-failed --kinds registry_damaged");
}

// Seeds of every kind, the later ones included: 468629 (a daemon that met its damaged registry in
// a change's block voted against it, and the change failed with 2621-008) and 867179 (a new
// master's rebuild met its damaged registry and ended the daemon's worker thread: the daemon never
// left for the registry and answered rows without their attributes).
TEST(FaultCampaign, SeedsOfEveryKindKeepEveryGroupAvailable) {
  runCampaign("--seeds 468629,867179 --faults 6 --span 30 --groups 2 --scale 20 --bound 90 --keep-failed");
}

// A daemon frozen for 30 s is expelled by group services meanwhile; in seeds 22 and 24 it meets
// the expulsion's announcement once it runs again (or first has a proposal refused, no longer a
// member) and ends itself, as an expelled daemon does, before its deactivate command stops it:
// its supervisor starts it again. Seed 24's second freeze, of the same node, comes as the first
// ends and may catch the daemon its supervisor just started, in its start-up: that one finds its
// wait over as it runs again and ends itself too.
TEST(FaultCampaign, FrozenDaemonSeedsKeepEveryGroupAvailable) {
  runCampaign("--seeds 22,24 --faults 2 --span 10 --scale 20 --bound 120 --keep-failed --kinds daemon_frozen");
}

// Seeds of every kind, the later ones included, that froze a daemon, killed daemons and lost a
// master in a change: 267865 and 884282 (a new master declared a group while its floating
// application's constituents were still being registered, knowing one of them only, and the
// binder placed the application there, apart from the group's other member running elsewhere:
// the application started on a node where what it starts after did not run, and ran twice).
// 884282 also once left a fixed member's group failed: testresd showed the operator's reset done
// (offline) before answering it, and the start ordered on that state was refused as a request in
// progress.
TEST(FaultCampaign, FrozenDaemonMixedSeedsKeepEveryGroupTogether) {
  runCampaign("--seeds 267865,884282 --faults 6 --span 30 --groups 2 --scale 20 --bound 120 --keep-failed");
}

// A whole-policy replacement whose master is lost at the seed's step: in 1, 2 and 3 the new
// master started its engine before it had rebuilt its model (manual, most groups never told to
// it), and the groups stayed offline.
TEST(FaultCampaign, ReplacementWithItsMasterLostSeedsKeepEveryGroupAvailable) {
  runCampaign("--seeds 1,2,3 --faults 1 --span 10 --scale 20 --bound 90 --keep-failed --kinds replace_master_lost");
}

// On namespace hosts (as root; skipped elsewhere), each running Corosync and a node process: a
// host crashed, a link cut one way or both, packets lost and a link delayed, Corosync killed on
// one host, besides resource managers killed: seed 6 (Corosync killed, a partition, packets lost)
// and 14 (a partition, a delayed link, packets lost).
TEST(FaultCampaignOnHosts, FixedSeedsKeepEveryGroupAvailableAndExclusive) {
  runCampaign("--hosts --seeds 6,14 --faults 4 --span 20 --scale 20 --bound 120 --keep-failed "
              "--kinds node_bounce,kill_globalresd,kill_recoveryd,partition,link_cut,packet_loss,link_delay,corosync_killed");
}

// Seeds of every kind on hosts: 569367 (a host losing half its packets gathered a membership for
// 2.5 s while the others formed theirs without it and passed its departure; votequorum told it
// nothing meanwhile, so it kept its quorum, and a floating resource ran on both sides until it
// merged back, in two runs of seven; its ring's silence now shows it no quorum first; later, with
// the four host seeds side by side, that host kept forming memberships with one other host whose
// recoveries passed it tokens for 3 s, so its ring did not fall silent: only tokens of an
// operational ring count now) and 836655
// (a host losing a fifth of its packets: Corosync formed memberships of every host whose
// synchronisation did not end for 4 s, the hosts with good links fell silent too, and their
// silence showed only as the membership that ended it was told of: they kept it as silent and
// showed no quorum until Corosync formed another, every group out for 28 s to 139 s).
TEST(FaultCampaignOnHosts, SeedsOfEveryKindKeepEveryGroupExclusive) {
  runCampaign("--hosts --seeds 569367,836655 --faults 6 --span 30 --groups 2 --scale 20 --bound 120 --keep-failed");
}

}  // namespace
