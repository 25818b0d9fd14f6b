// The previous configuration a transfer replaces: kept while the block is applied, written on
// approval to a file named after its version (the same version's file replaced whole, never
// through a link, readable by the owner only), dropped on rejection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "daemon/peer/tests/upd_world.h"

namespace {

using namespace zq::peer::testing;  // NOLINT: the test support of this folder

const char* const kBase = "/var/zq/c1/log/mc/NRV.Tavelun/oldConfig";

std::string slurp(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

TEST(SavedConfig, NamedAfterTheReplacedVersionAndOverwrittenByTheSameVersion) {
  zq::testing::TempRoot root;
  const std::string base = savedConfigBase("c1", kBase);
  ASSERT_EQ(base, root.file(kBase));
  // High word 1, low word 2: the low word comes first.
  EXPECT_EQ(writeSavedConfig(base, (1ull << 32) | 2, "a", 1), base + ".21");
  // The same version twice: the later configuration replaces the earlier, under the one name.
  EXPECT_EQ(writeSavedConfig(base, 5, "earlier", 7), base + ".50");
  EXPECT_EQ(writeSavedConfig(base, 5, "later", 5), base + ".50");
  EXPECT_EQ(slurp(base + ".50"), "later");
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(base).parent_path())) {
    files += e.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, 2u);  // nothing left aside
  struct stat st {};
  ASSERT_EQ(::stat((base + ".50").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A symbolic link at the name is replaced, not followed: its target stays as it was.
  const std::string target = root.file("/elsewhere");
  root.write("/elsewhere", "untouched");
  ASSERT_EQ(::symlink(target.c_str(), (base + ".70").c_str()), 0);
  EXPECT_EQ(writeSavedConfig(base, 7, "link", 4), base + ".70");
  EXPECT_EQ(slurp(target), "untouched");
  EXPECT_EQ(slurp(base + ".70"), "link");
  ASSERT_EQ(::lstat((base + ".70").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // A cluster name that is no folder name saves nothing.
  for (const char* cluster : {"a/b", "..", "x..y", ""}) EXPECT_EQ(savedConfigBase(cluster, kBase), "") << cluster;
}

// The registry of another node (a folder of its own), holding one resource.
class OtherNode {
 public:
  OtherNode() : dir_(makeDir()), vu_(cluster_objects, num_cluster_objects, "c1", dir_.c_str()) {
    zq_resource_handle_t h = cu_make_resource_handle_1(5, 2, 2, 77, false);
    vu_.addResource(5, &h, nullptr, 0, nullptr);
    zq::peer::testing::commitCollected(vu_);
  }
  ~OtherNode() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Its whole configuration as the message that transfers it.
  std::unique_ptr<Message> transfer() {
    void* data = nullptr;
    int length = 0;
    vu_.bldChanges(nullptr, data, length);
    return std::make_unique<Message>(new MsgHdr(daemonContext(), SENDCONFIG_MSGID, 1, 2, false),
                                     static_cast<char*>(data), length, false, true);
  }

 private:
  static std::string makeDir() {
    std::string t = (std::filesystem::temp_directory_path() / "zqotherXXXXXX").string();
    return ::mkdtemp(t.data()) != nullptr ? t : std::string();
  }
  std::string dir_;
  qopl_rmf2v::RMVerUpd vu_;
};

TEST(SavedConfig, ATransferKeepsThePreviousConfigurationUntilItIsCommitted) {
  struct Case {
    const char* what;
    bool approved;
    const char* cluster;
    bool saved;
    bool kept;  // the snapshot stays until the next one
  };
  const Case cases[] = {
      {"approved: saved", true, "c1", true, false},
      {"rejected: nothing written", false, "c1", false, false},
      {"a cluster name with a slash: nothing written", true, "c/1", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdWorld w;
    std::snprintf(daemonContext().gMyClusterName, sizeof daemonContext().gMyClusterName, "%s", c.cluster);
    w.model.droma.setSvConfigFnForTest(kBase);
    // This daemon's own configuration, at version 1.
    w.record(1);
    zq::peer::testing::commitCollected(w.vu);
    void* data = nullptr;
    int length = 0;
    w.vu.bldChanges(nullptr, data, length);
    const std::string previous(static_cast<char*>(data), static_cast<size_t>(length));
    std::free(data);
    OtherNode other;
    auto incoming = other.transfer();
    cu_error_t* error = nullptr;
    EXPECT_EQ(w.ctl.applyUpd(incoming.get(), HA_GS_NULL_VOTE, error, true, false), HA_GS_VOTE_APPROVE);
    EXPECT_TRUE(w.ctl.hasSnapshotForTest());
    w.ctl.applyUpd(incoming.get(), c.approved ? HA_GS_VOTE_APPROVE : HA_GS_VOTE_REJECT, error, true, false);
    EXPECT_EQ(w.ctl.hasSnapshotForTest(), c.kept);
    EXPECT_EQ(error, nullptr);
    const std::string dir = w.root.file("/var/zq/c1/log/mc/NRV.Tavelun");
    size_t files = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir, ec)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, c.saved ? 1u : 0u);
    if (c.saved) { EXPECT_EQ(slurp(w.root.file(kBase) + ".10"), previous); }
  }
  std::snprintf(daemonContext().gMyClusterName, sizeof daemonContext().gMyClusterName, "%s", "");
}

}  // namespace
