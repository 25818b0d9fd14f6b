// Events per second from the engine's callback (DromaPublisher::publish with an encoded event
// buffer) through decoding, the queue, the filter and the scheduler to a plug-in.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "event/publisher/droma_publisher.h"
#include "event/publisher/pub_agent.h"
#include "event/publisher/pub_vocabulary.h"
#include "event/publisher/pub_trace.h"
#include "event/publisher/tests/pub_test_support.h"
#include "testing/fake_trace.h"

namespace {

void BM_EngineEventToPlugin(benchmark::State& state) {
  zq::testing::TempRoot root;
  zq::testing::FakeTrace trace("_KPZ", 0);  // the publisher category off, as in normal running
  pTrace = &trace;
  std::filesystem::create_directories(std::filesystem::path(root.file(ZQ_TEST_PLUGIN)).parent_path());
  std::filesystem::copy_file(ZQ_TEST_PLUGIN, root.file(ZQ_TEST_PLUGIN), std::filesystem::copy_options::overwrite_existing);
  root.write("/etc/Brasko/mox/pub.conf", "x\n");
  pubtest::writeConfig(root, std::string("PUBLISHER=PUB1\nLIBRARYPATH=") + ZQ_TEST_PLUGIN +
                                 "\nCONFIGPATH=/etc/Brasko/mox/pub.conf\n");
  std::atomic<long> received{0};
  pubtest::setPluginHook([&](const char*, void*) { ++received; });
  PubAgent::instance().resetForTest();
  auto entry = std::make_unique<DromaPublisher>(nullptr);
  auto thread = std::make_unique<DromaPublisherThread>(entry.get());
  thread->start(nullptr);
  gpPubMQ->waitUntilStarted();  // the publisher thread's scheduler exists
  entry->setPublishers(1, "PUB1");
  const unsigned C = QEL_EVT_PARAM_COLUMN_BASE;
  pubtest::EngineEvent e{2, 1,
                         {{1, nullptr, 0, "app1/Fixed/NRV.Application/nodeA"},
                          {C + ATTR_RESOURCE_TYPE, "t", 1, nullptr},
                          {C + ATTR_STATUS_OBSERVED, "o", 512, nullptr},
                          {C + ATTR_STATUS_OBSERVED_OLD, "oo", 4, nullptr},
                          {C + ATTR_STATUS_DESIRED, "d", 1, nullptr},
                          {C + ATTR_STATUS_DESIRED_OLD, "dd", 1, nullptr}},
                         {"PUB1"}};
  auto words = pubtest::eventVector("clusterA", {e});
  long sent = 0;
  for (auto _ : state) {
    entry->publish(words.data());
    ++sent;
    // Keep the queue from overflowing: the engine thread would not outrun the plug-ins for long.
    while (sent - received.load() > 900) usleep(50);
  }
  while (received.load() < sent + 1) usleep(100);  // + the started event
  state.SetItemsProcessed(sent);
  entry->stopPublish();
  thread.reset();
  entry.reset();
  pubtest::setPluginHook(nullptr);
  pTrace = nullptr;
}
BENCHMARK(BM_EngineEventToPlugin)->UseRealTime();

}  // namespace
