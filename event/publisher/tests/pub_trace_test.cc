// Trace pieces, catalog texts and the orphan clean-up with its process table from a test folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "event/publisher/pub_trace.h"
#include "event/publisher/tests/pub_test_support.h"
#include "platform/cu/cu_procs.h"
#include "testing/fake_trace.h"

namespace {

TEST(PubTrace, LongTextsGoInPiecesOf950) {
  zq::testing::FakeTrace trace;
  pTrace = &trace;
  for (size_t n : {949u, 950u, 1900u, 1901u}) publisher_trace(std::string(n, 'x').c_str());
  pTrace = nullptr;
  std::vector<size_t> sizes;
  for (const auto& e : trace.entries()) sizes.push_back(e.text.size() - std::string("Publisher: ").size());
  EXPECT_EQ(sizes, (std::vector<size_t>{949, 950, 950, 950, 950, 950, 1}));
}

TEST(PubTrace, CatalogTexts) {
  for (int bad : {0, 177, -3}) EXPECT_STREQ(publisher_catmsg(bad), "Bad message id for message set Tavelun_set");
  EXPECT_STREQ(publisher_catmsg(136), "2621-753 Velmar automation manager started successfully in domain \"%s\".");
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(publisher_convSysToUtf8(nullptr, "x", &out), 17);
  EXPECT_EQ(out, nullptr);
}

std::vector<std::pair<pid_t, int>> gKilled;
int recordKill(pid_t pid, int signal) {
  gKilled.emplace_back(pid, signal);
  return 0;
}

TEST(PubTrace, OrphanCleanUpOnlyEndsCopiesForTheSamePublisher) {
  zq::testing::TempRoot root;
  const pid_t self = getpid();
  auto proc = [&](pid_t pid, pid_t ppid, const std::string& cmdline) {
    const std::string dir = root.path() + "/proc/" + std::to_string(pid);
    root.write("/proc/" + std::to_string(pid) + "/stat", std::to_string(pid) + " (x) S " + std::to_string(ppid) + " 0");
    std::ofstream(dir + "/cmdline", std::ios::binary) << cmdline;
  };
  proc(self, 4242, std::string("/bin/eventpubd\0/etc/a.conf\0MOX", 30));
  proc(100, 1, std::string("/bin/eventpubd\0/etc/b.conf\0MOX", 30));      // an orphan of ours
  proc(101, 1, std::string("/bin/eventpubd\0/etc/a.conf\0OTHER", 32));    // another publisher's
  proc(102, 1, std::string("/bin/eventpubdx\0/etc/a.conf\0MOX", 31));     // another program
  proc(103, 77, std::string("/bin/eventpubd\0/etc/a.conf\0MOX", 30));     // still has its parent
  proc(104, 1, std::string("  /bin/eventpubd /etc/a.conf MOX -v", 35));   // blanks in its command text
  const std::string old = cu_set_proc_root_for_test(root.path() + "/proc");
  PublisherKillFunction previous = publisher_set_kill_for_test(recordKill);
  pid_t* pids = nullptr;
  unsigned count = 0;
  publisher_cleanup_threads(&pids, &count);
  publisher_set_kill_for_test(previous);
  cu_set_proc_root_for_test(old);
  ASSERT_EQ(count, 2u);
  std::vector<pid_t> got(pids, pids + count);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<pid_t>{100, 104}));
  for (const auto& [pid, signal] : gKilled) {
    EXPECT_NE(pid, self);
    EXPECT_EQ(signal, 9);
  }
  free(pids);
}

}  // namespace
