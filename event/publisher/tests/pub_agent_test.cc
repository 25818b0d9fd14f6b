// The publisher agent end to end: engine event vectors through the entry's queue, decoding,
// the filter and the scheduler to two test plug-ins and the built-in recorder; queue overflow;
// undecodable buffers; a failing plug-in; the stop without publisher value; the markers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "event/publisher/droma_publisher.h"
#include "event/publisher/pub_agent.h"
#include "event/publisher/pub_scheduler.h"
#include "event/publisher/pub_trace.h"
#include "event/publisher/tests/pub_test_support.h"
#include "testing/fake_trace.h"

namespace {

using pubtest::EngineEvent;

constexpr unsigned C(int column) { return QEL_EVT_PARAM_COLUMN_BASE + unsigned(column); }

bool contains(const std::vector<zq::testing::FakeTrace::Entry>& entries, const std::string& text) {
  for (const auto& e : entries) {
    if (e.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// A resource status event of a fixed resource going Online.
EngineEvent onlineEvent(const char* name) {
  return {2, 1,
          {{1, nullptr, 0, name},
           {C(ATTR_RESOURCE_TYPE), "type", 1, nullptr},
           {C(ATTR_STATUS_OBSERVED), "status/observed", 512, nullptr},
           {C(ATTR_STATUS_OBSERVED_OLD), "status/observed/old", 4, nullptr},
           {C(ATTR_STATUS_DESIRED), "status/desired", 1, nullptr},
           {C(ATTR_STATUS_DESIRED_OLD), "status/desired/old", 1, nullptr},
           {C(ATTR_STATUS_COMPOUND), "status/compound", 64, nullptr},
           {C(ATTR_STATUS_COMPOUND_OLD), "status/compound/old", 64, nullptr}},
          {}};
}

class PublisherFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    PubAgent::instance().resetForTest();
    pubtest::clearPublished();
    pubtest::clearSysMsgs();
    install(ZQ_TEST_PLUGIN);
    root.write("/etc/Brasko/mox/pub.conf", "x\n");
    root.write("/var/quillon.rec", "");
    setenv("ZQ_QUILLON_RECORD", "/var/quillon.rec", 1);
    pTrace = &trace;
  }
  void TearDown() override {
    if (entry != nullptr) stop();
    unsetenv("ZQ_QUILLON_RECORD");
    pTrace = nullptr;
  }
  // Plug-ins are loaded from under the install root.
  void install(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(root.file(path)).parent_path());
    std::filesystem::copy_file(path, root.file(path), std::filesystem::copy_options::overwrite_existing);
  }
  void config(const std::string& pub2Extra = "") {
    pubtest::writeConfig(root, std::string("PUBLISHER=PUB1\nLIBRARYPATH=") + ZQ_TEST_PLUGIN +
                                   "\nCONFIGPATH=/etc/Brasko/mox/pub.conf\n"
                                   "PUBLISHER=PUB2\nLIBRARYPATH=" + ZQ_TEST_PLUGIN +
                                   "\nCONFIGPATH=/etc/Brasko/mox/pub.conf\n" + pub2Extra);
  }
  void start() {
    entry = std::make_unique<DromaPublisher>(nullptr);
    thread = std::make_unique<DromaPublisherThread>(entry.get());
    thread->start(nullptr);
    // The enabled publishers apply once the publisher thread has made its scheduler.
    gpPubMQ->waitUntilStarted();
  }
  void stop() {
    entry->stopPublish();
    thread.reset();
    entry.reset();
  }
  void send(const std::vector<EngineEvent>& events, const char* cluster = "clusterA") {
    auto words = pubtest::eventVector(cluster, events);
    entry->publish(words.data());
  }
  std::vector<pubtest::Published> of(const std::string& publisher) {
    std::vector<pubtest::Published> out;
    for (auto& p : pubtest::published()) {
      if (p.publisher == publisher) out.push_back(p);
    }
    return out;
  }
  std::vector<std::string> recorded() {
    std::ifstream in(root.file("/var/quillon.rec"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  zq::testing::TempRoot root;
  zq::testing::FakeTrace trace;
  std::unique_ptr<DromaPublisher> entry;
  std::unique_ptr<DromaPublisherThread> thread;
};

TEST_F(PublisherFlow, AnEngineEventReachesEveryPluginAsTheColumnTableSays) {
  config();
  start();
  entry->setPublishers(3, "RMC ALL");
  send({onlineEvent("app1/Fixed/NRV.Application/nodeA")});
  stop();

  for (const char* pub : {"PUB1", "PUB2"}) {
    auto rows = of(pub);
    ASSERT_EQ(rows.size(), 3u) << pub;
    EXPECT_EQ(rows[0].str(ATTR_EVENT_REASON), "[StartedAutomationManager]");
    EXPECT_EQ(rows[0].str(ATTR_DOMAIN_NAME), "clusterA");
    EXPECT_EQ(rows[0].str(ATTR_MESSAGE), "2621-753 Velmar automation manager started successfully in domain \"clusterA\".");
    const auto& e = rows[1];
    EXPECT_EQ(e.num(ATTR_EVENT_FAMILY), 2);
    EXPECT_EQ(e.num(ATTR_EVENT_TYPE), 1);
    EXPECT_EQ(e.num(ATTR_EVENT_CATEGORY), 21);
    EXPECT_EQ(e.str(ATTR_CONSUMERS), "RMC ALL");
    EXPECT_EQ(e.str(ATTR_DOMAIN_NAME), "clusterA");
    EXPECT_EQ(e.str(ATTR_RESOURCE_NAME), "NRV.Application:app1:nodeA");
    EXPECT_EQ(e.num(ATTR_RESOURCE_TYPE), 1);
    EXPECT_EQ(e.num(ATTR_STATUS_OBSERVED), 512);
    EXPECT_EQ(e.num(ATTR_STATUS_OBSERVED_OLD), 4);
    EXPECT_EQ(e.str(ATTR_COMMON_OBSERVED), "Online");
    EXPECT_EQ(e.str(ATTR_COMMON_OBSERVED_OLD), "Offline");
    EXPECT_EQ(e.str(ATTR_COMMON_OPERATIONAL), "[Ok]");
    EXPECT_EQ(e.str(ATTR_EVENT_REASON), "[StatusObservedChanged,StatusCommonObservedChanged]");
    EXPECT_EQ(e.num(ATTR_SEVERITY), 30);
    EXPECT_EQ(e.str(ATTR_MESSAGE),
              "2621-759 Velmar detected a status change of resource \"NRV.Application:app1:nodeA\" in domain "
              "\"clusterA\".  Common observed state: \"Online\", Common desired state: \"Online\", Common "
              "operational state: \"[Ok]\", Common compound state: \"Ok\"");
    EXPECT_EQ(rows[2].str(ATTR_EVENT_REASON), "[StoppedAutomationManager]");
    EXPECT_EQ(rows[2].num(ATTR_SEVERITY), 30);
  }
  const auto lines = recorded();
  ASSERT_EQ(lines.size(), 1u);  // the markers go to "ALL EKZ": not to the built-in publisher
  EXPECT_EQ(lines[0].rfind("Velmar_Resource_Status_Change;", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(";velmar_resource_name='NRV.Application:app1:nodeA'"), std::string::npos);
  EXPECT_NE(lines[0].find(";c_status_observed=Online;"), std::string::npos);
}

TEST_F(PublisherFlow, RowsOfOneBufferKeepTheirOwnConsumersAndUnnamedClustersWait) {
  config();
  start();
  entry->setPublishers(1, "PUB1");
  EngineEvent a = onlineEvent("a/Fixed/C/n1"), b = onlineEvent("b/Fixed/C/n1"), c = onlineEvent("c/Fixed/C/n1");
  a.subscribers = {"PUB1"};
  b.subscribers = {"PUB2", "PUB1", "X"};
  send({a}, "DROMA0001");  // a cluster without a name yet: no started event before it
  send({b, c});
  stop();
  auto rows = of("PUB1");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].str(ATTR_RESOURCE_NAME), "C:a:n1");
  EXPECT_EQ(rows[0].str(ATTR_DOMAIN_NAME), "DROMA0001");
  EXPECT_EQ(rows[1].str(ATTR_EVENT_REASON), "[StartedAutomationManager]");
  EXPECT_EQ(rows[2].str(ATTR_CONSUMERS), "PUB2 PUB1 X");
  EXPECT_EQ(rows[2].num(ATTR_CONSUMERS), 3);
  EXPECT_EQ(rows[3].str(ATTR_CONSUMERS), "RMC");  // no subscriber: for the built-in one, and by its rule for all
  EXPECT_EQ(rows[4].str(ATTR_EVENT_REASON), "[StoppedAutomationManager]");
  EXPECT_TRUE(of("PUB2").empty());  // not enabled: never loaded
}

TEST_F(PublisherFlow, AFailingPluginIsSwitchedOffAndReported) {
  config("FAILAFTER=1\n");
  start();
  entry->setPublishers(1, "ALL");
  send({onlineEvent("app1/Fixed/C/n1")});
  send({onlineEvent("app2/Fixed/C/n1")});
  stop();
  EXPECT_EQ(of("PUB1").size(), 4u);
  EXPECT_EQ(of("PUB2").size(), 1u);  // the started event, then its first failure
  EXPECT_TRUE(pubtest::hasSysMsg(PUB_SYSLOG_ONE_DISABLED, "'PUB2'"));
  EXPECT_TRUE(pubtest::hasSysMsg(PUB_SYSLOG_PLUGIN));
  EXPECT_TRUE(contains(trace.entries(), "PubScheduler::publish() disabled publisher name: PUB2"));
  EXPECT_TRUE(contains(trace.entries(), "PubScheduler::publish() ignored disabled publisher name: PUB2"));
}

TEST_F(PublisherFlow, StoppingBeforeTheEngineSetThePublishersDoesNotHang) {
  config();
  start();
  send({onlineEvent("app1/Fixed/C/n1")});  // held: the engine never said which publishers
  stop();
  EXPECT_TRUE(pubtest::published().empty());
}

TEST_F(PublisherFlow, UndecodableBuffersAreDropped) {
  start();
  std::vector<std::uint32_t> junk(64, 0xdeadbeef);
  entry->publish(junk.data());
  auto words = pubtest::eventVector("clusterA", {onlineEvent("a/Fixed/C/n")});
  words[10] ^= 1;  // the integrity word no longer matches
  entry->publish(words.data());
  EXPECT_EQ(entry->getPubMQ()->size(), 0);
  int ignored = 0;
  for (const auto& e : trace.entries()) ignored += e.text.find("DromaPublisher::publish() Event ignored.") != std::string::npos;
  EXPECT_EQ(ignored, 2);
}

TEST_F(PublisherFlow, AFullQueueDropsEverythingAndMarksTheGap) {
  start();
  entry->setPublishers(2, "RMC");
  auto words = pubtest::eventVector("clusterA", {onlineEvent("a/Fixed/C/n")});
  entry->lockPublish();  // the publisher thread stops at the first item
  entry->publish(words.data());
  for (int i = 0; i < 200 && entry->getPubMQ()->size() != 0; ++i) usleep(5000);
  ASSERT_EQ(entry->getPubMQ()->size(), 0);
  for (int i = 0; i < PUBMQ_CAPACITY; ++i) entry->publish(words.data());
  EXPECT_EQ(entry->getPubMQ()->size(), PUBMQ_CAPACITY);
  entry->publish(words.data());
  EXPECT_EQ(entry->getPubMQ()->size(), 2);  // "stopped", then "started"
  entry->unlockPublish();
  stop();
  const auto lines = recorded();
  ASSERT_EQ(lines.size(), 1u);  // the built-in publisher does not take the markers
  EXPECT_TRUE(contains(trace.entries(), "PubMQ::enqueue(error) queue was full and now all events are dropped"));
  EXPECT_TRUE(contains(trace.entries(), "StoppedAutomationManager"));
}

TEST(PubAgentLists, LoadAndUnloadListsAndTheALLConsumer) {
  PublisherList* oldList = PubConfig::createPublisherList("RMC MOX");
  PublisherList* newList = PubConfig::createPublisherList("RMC ALL");
  PublisherList* load = PubAgent::getLoadPublisherList(oldList, newList);
  PublisherList* unload = PubAgent::getUnloadPublisherList(oldList, newList);
  char* l = PubConfig::listToString(load);
  char* u = PubConfig::listToString(unload);
  EXPECT_STREQ(l, "ALL");
  EXPECT_STREQ(u, "MOX");
  free(l);
  free(u);
  PubData::DVS_Table_Row* row = PubData::createDVSTableRow(80);
  PubData::setColumn(row, ATTR_CONSUMERS, 1, "RMC");
  PubAgent::addALLPublisher(row, newList);
  EXPECT_STREQ(PubData::getDVSTableRowStrVal(row, ATTR_CONSUMERS), "RMC ALL");
  PubAgent::addALLPublisher(row, oldList);
  EXPECT_STREQ(PubData::getDVSTableRowStrVal(row, ATTR_CONSUMERS), "RMC ALL");
  PubData::deleteDVSTableRow(row);
  for (auto* list : {oldList, newList, load, unload}) PubConfig::deletePublisherList(list);
}

}  // namespace
