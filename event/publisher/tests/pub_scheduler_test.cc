// The scheduler: routing of rows to publishers, loading and unloading by name, the reports of a
// load that selects nothing, and the agent's handling of repeated and changed publisher names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "event/publisher/pub_agent.h"
#include "event/publisher/pub_scheduler.h"
#include "event/publisher/pub_trace.h"
#include "event/publisher/tests/pub_test_support.h"
#include "testing/fake_trace.h"

namespace {

using Row = PubData::DVS_Table_Row;

TEST(PubScheduler, RoutingTable) {
  struct {
    const char* consumers;
    int family, type, resourceType, managed;
    const char* publisher;
    int expected;
  } cases[] = {
      {"MOX", 2, 1, 1, 0, "MOX", 2},          {"MOX", 2, 1, 1, 0, "PUB", 0},
      {"ALL", 2, 1, 1, 0, "MOX", 1},          {"ALL", 2, 1, 1, 0, "RMC", 0},
      {"ALL", 2, 1, 1, 0, "EKZ", 0},          {"ALL EKZ", 2, 3, 64, 0, "EKZ", 2},
      {"ALL EKZ", 2, 3, 64, 0, "RMC", 0},     {"RMC", 1, 2, 0, 0, "MOX", 1},
      {"RMC", 1, 3, 0, 0, "MOX", 0},          {"RMC", 1, 3, 0, 0, "RMC", 2},
      {"RMC", 2, 1, 8, 0, "MOX", 0},          {"RMC", 2, 1, 1, 1, "MOX", 0},
      {"RMC", 2, 1, 1, 0, "MOX", 1},          {"RMC", 2, 3, 64, 0, "MOX", 1},
      {"RMC", 1, 1, 1, 0, "MOX", 1},          {"X Y", 2, 1, 1, 0, "MOX", 0},
  };
  PubScheduler scheduler;
  for (const auto& c : cases) {
    Row* row = PubData::createDVSTableRow(80);
    PubData::setColumn(row, ATTR_CONSUMERS, 1, c.consumers);
    PubData::setColumn(row, ATTR_EVENT_FAMILY, c.family, nullptr);
    PubData::setColumn(row, ATTR_EVENT_TYPE, c.type, nullptr);
    PubData::setColumn(row, ATTR_RESOURCE_TYPE, c.resourceType, nullptr);
    PubData::setColumn(row, ATTR_FLAG_MANAGED_RESOURCE, c.managed, nullptr);
    EXPECT_EQ(scheduler.isEventForPublisher(row, c.publisher), c.expected)
        << c.consumers << " " << c.family << "/" << c.type << " -> " << c.publisher;
    PubData::deleteDVSTableRow(row);
  }
}

class Loading : public ::testing::Test {
 protected:
  void SetUp() override {
    pubtest::clearSysMsgs();
    std::filesystem::create_directories(std::filesystem::path(root.file(ZQ_TEST_PLUGIN)).parent_path());
    std::filesystem::copy_file(ZQ_TEST_PLUGIN, root.file(ZQ_TEST_PLUGIN), std::filesystem::copy_options::overwrite_existing);
    root.write("/etc/m.conf", "x\n");
  }
  void config(const std::string& names) {
    std::string text;
    for (const std::string& n : {std::string("MOX"), std::string("PUB")}) {
      if (names.find(n) != std::string::npos) {
        text += "PUBLISHER=" + n + "\nLIBRARYPATH=" + ZQ_TEST_PLUGIN + "\nCONFIGPATH=/etc/m.conf\n";
      }
    }
    pubtest::writeConfig(root, text);
  }
  std::vector<std::string> loaded(PubScheduler& s) {
    std::vector<std::string> out;
    for (int i = 0; i < s.getConfig()->getNumberPublisher(); ++i) {
      PubModule* m = s.getConfig()->getPublisher(i);
      if (m->isEnabled()) out.push_back(m->getPublisherName());
    }
    return out;
  }
  zq::testing::TempRoot root;
};

TEST_F(Loading, ByNameAllAndNothing) {
  config("MOX PUB");
  PubScheduler s;
  s.loadPublisher("RMC");  // the built-in one only: the file is not read
  EXPECT_EQ(s.getConfig()->getNumberPublisher(), 1);
  s.loadPublisher(nullptr);
  EXPECT_EQ(loaded(s), (std::vector<std::string>{"RMC", "MOX", "PUB"}));
  s.unloadPublisher(nullptr);
  EXPECT_EQ(loaded(s), (std::vector<std::string>{"RMC"}));
  EXPECT_FALSE(pubtest::hasSysMsg(PUB_SYSLOG_ALL_DISABLED));
  s.loadPublisher("NONE");  // what the engine passes when nothing is enabled
  EXPECT_TRUE(pubtest::hasSysMsg(PUB_SYSLOG_ALL_DISABLED));
  EXPECT_EQ(s.getConfig()->getNumberPublisher(), 3);
}

TEST_F(Loading, AllWithOnlyTheBuiltInOneAndAnUnreadableFile) {
  config("");
  PubScheduler s;
  s.loadPublisher(nullptr);
  EXPECT_TRUE(pubtest::hasSysMsg(PUB_SYSLOG_ALL_DISABLED));
  unlink(root.file(PUB_CONFIG_FILE).c_str());
  s.loadPublisher("MOX");  // the file is gone: the table starts again with "RMC" alone
  EXPECT_EQ(s.getConfig()->getNumberPublisher(), 1);
  EXPECT_TRUE(pubtest::hasSysMsg(PUB_SYSLOG_NOT_FOUND));
}

TEST_F(Loading, AFailingInitIsReportedWithTheRequestedName) {
  pubtest::writeConfig(root, std::string("PUBLISHER=MOX\nLIBRARYPATH=") + ZQ_TEST_PLUGIN + "\nCONFIGPATH=/etc/m.conf\nFAIL=init\n");
  PubScheduler s;
  s.loadPublisher(nullptr);
  EXPECT_TRUE(pubtest::hasSysMsg(PUB_SYSLOG_ONE_DISABLED, "'ALL'"));
  EXPECT_TRUE(pubtest::hasSysMsg(PUB_SYSLOG_LOAD));
  EXPECT_TRUE(loaded(s).empty());
}

TEST_F(Loading, TheAgentAppliesOnlyChangedNames) {
  config("MOX PUB");
  PubAgent& agent = PubAgent::instance();
  agent.resetForTest();
  agent.init();
  agent.loadPublisher(2, "RMC MOX");
  PubScheduler* s = agent.getScheduler();
  EXPECT_EQ(loaded(*s), (std::vector<std::string>{"RMC", "MOX"}));
  zq::testing::FakeTrace trace;
  pTrace = &trace;
  agent.loadPublisher(2, "RMC MOX");  // the same text: nothing loaded or unloaded
  pTrace = nullptr;
  for (const auto& e : trace.entries()) EXPECT_EQ(e.text.find("PubScheduler::"), std::string::npos) << e.text;
  agent.loadPublisher(2, "RMC");
  EXPECT_EQ(loaded(*s), (std::vector<std::string>{"RMC"}));
  EXPECT_EQ(s->getConfig()->getNumberPublisher(), 2);  // "PUB" stays configured, never loaded
  agent.resetForTest();
}

// The configuration's modules destroy their plug-ins when the table starts again after a file that
// no longer reads, and when the scheduler ends; a repeated load initialises nothing again.
TEST_F(Loading, TheTableDestroysThePlugInsItDrops) {
  const std::string library = root.file(ZQ_TEST_PLUGIN);
  const int before = pubtest::livePlugins();
  config("MOX");
  {
    PubScheduler s;
    s.loadPublisher("MOX");
    s.loadPublisher("MOX");
    EXPECT_EQ(pubtest::livePlugins(), before + 1);
    unlink(root.file(PUB_CONFIG_FILE).c_str());
    s.loadPublisher("MOX");
    EXPECT_EQ(pubtest::livePlugins(), before);
    EXPECT_FALSE(pubtest::libraryLoaded(library));
    config("MOX");
    s.loadPublisher("MOX");
    EXPECT_EQ(pubtest::livePlugins(), before + 1);
  }
  EXPECT_EQ(pubtest::livePlugins(), before);
  EXPECT_FALSE(pubtest::libraryLoaded(library));
}

}  // namespace
