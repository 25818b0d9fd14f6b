#include "event_delivery/client/mox_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "event_delivery/cache/cache_controller.h"
#include "event_delivery/client/tests/client_fixture.h"
#include "event_delivery/client/transport_controller.h"

namespace {

class MoxClient : public ClientFixture {
 protected:
  std::string out_file() { return root_.file("/out/events"); }
  // A FILE sender configuration; extra lines are appended.
  std::string file_conf(const std::string& extra, const std::string& path) {
    root_.write("/out/keep", "");
    return conf("TransportList=tf\ntfType=FILE\ntfChannels=cf\ncfFileName=" + path + "\nBufEvtPath=" +
                root_.file("/var/cache/events") + "\n" + extra);
  }
};

TEST_F(MoxClient, InvalidDeliveryModeGivesNull) {
  EXPECT_EQ(mox_create_handle_c(nullptr, nullptr, 0, 0, 0, 2), nullptr);
  EXPECT_EQ(mox_create_KRT_handle(nullptr, 0, 7), nullptr);
}

TEST_F(MoxClient, DirectSenderNormalisesAndWrites) {
  std::string file = file_conf("BufferEvents=NO\nBufEvtMaxSize=1\n", out_file());
  MoxHandle* h = mox_create_handle_c(file.c_str(), nullptr, 0, 0, 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->event_manager->mode, EM_MODE_DIRECT);
  int rc = mox_put_event(h, "Disk;msg=full");
  EXPECT_EQ(rc, static_cast<int>(strlen("Disk;msg=full;END\n\x01")));
  EXPECT_EQ(root_.read("/out/events"), "Disk;msg=full;END\n\x01");
  EXPECT_EQ(mox_put_event(nullptr, "x"), -1);
  EXPECT_EQ(mox_get_event_notify(h), 0);
  EXPECT_EQ(mox_register_callback(h, nullptr), 0);  // not for senders
  mox_destroy_handle(h);
}

TEST_F(MoxClient, EventMaxSizeAndFilters) {
  std::string file = file_conf("BufferEvents=NO\nBufEvtMaxSize=1\nFilter:Class=Noise\n", out_file());
  MoxHandle* h = mox_create_handle_c(file.c_str(), nullptr, 0, 0, 0, 0);
  ASSERT_NE(h, nullptr);
  h->agent_info->event_max_size = 10;
  EXPECT_EQ(mox_put_event(h, "Abc;x=12345"), 0);  // 11 bytes: one too many
  EXPECT_EQ(mox_put_event(h, "Noise;a=1"), 0);     // filtered
  h->agent_info->event_max_size = 0;
  EXPECT_GT(mox_put_event(h, "Abc;x=12345"), 0);
  EXPECT_EQ(root_.read("/out/events"), "Abc;x=12345;END\n\x01");
  mox_destroy_handle(h);
}

TEST_F(MoxClient, CreationFailuresNameTheComponentThatFailed) {
  root_.write("/var/cache/keep", "");
  std::string dir = root_.file("/var/cache/folder");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string cache_bad = conf("TransportList=tf\ntfType=FILE\nBufEvtPath=" + dir + "\n", "/etc/a.conf");
  mox_errno = 0;
  EXPECT_EQ(mox_create_handle_c(cache_bad.c_str(), nullptr, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(mox_errno, 823);
  std::string receiver_bad = conf("TransportList=ti\ntiType=IPC\nBufferEvents=NO\n", "/etc/b.conf");
  mox_errno = 0;
  EXPECT_EQ(mox_create_handle_c(receiver_bad.c_str(), nullptr, 0, 0, 0, 1), nullptr);
  EXPECT_EQ(mox_errno, 820);
  std::string jvm = conf("TransportList=tf\ntfType=FILE\nBufferEvents=NO\nUseStateCorrelation=YES\n", "/etc/c.conf");
  mox_errno = 0;
  EXPECT_EQ(mox_create_handle_c(jvm.c_str(), nullptr, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(mox_errno, 827);
  // A sender whose primary cannot be set up is still made.
  MoxHandle* h = mox_create_handle_c(receiver_bad.c_str(), nullptr, 0, 0, 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(mox_put_event(h, "A;b=c"), -1);
  mox_destroy_handle(h);
}

TEST_F(MoxClient, DiagnosticsUseTheLibrarysModuleNames) {
  std::string log = root_.file("/var/log/ed.log");
  root_.write("/var/log/ed.log", "");
  root_.write("/etc/diag", "Highest_level trace2\nmox_ed ed_agent_comm trace1 " + log +
                               "\nmox_ed ed_cache_controller trace1 " + log + "\n");
  std::string file = file_conf("ed_diag_config_file=" + root_.file("/etc/diag") + "\n", out_file());
  ASSERT_EQ(mox_agent_init(file.c_str()), 0);
  MoxHandle* h = mox_create_handle_c(file.c_str(), nullptr, 0, 0, 0, 0);
  ASSERT_NE(h, nullptr);
  mox_destroy_handle(h);
  std::string text = root_.read("/var/log/ed.log");
  EXPECT_NE(text.find("mox_create_handle Handle created!"), std::string::npos) << text;
  EXPECT_NE(text.find("cacche controller: created"), std::string::npos) << text;
}

TEST_F(MoxClient, BufferedFileTransportUnwritableThenWritableLosesNothing) {
  std::string path = out_file();
  std::string file = file_conf("", path);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // unwritable: a folder where the file should be
  MoxHandle* h = mox_create_handle_c(file.c_str(), nullptr, 0, 0, 0, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->event_manager->mode, EM_MODE_CACHED);
  std::string expected;
  for (int i = 0; i < 5; ++i) {
    std::string text = "Ev;n=" + std::to_string(i);
    EXPECT_GT(mox_put_event(h, text.c_str()), 0);
    expected += text + ";END\n\x01";
  }
  EXPECT_TRUE(eventually([&] { return mox_flushing_cache(h) == 0; }));  // not empty, the last send failed
  EXPECT_EQ(mox_cache_empty(h), 0);
  ASSERT_EQ(rmdir(path.c_str()), 0);
  EXPECT_TRUE(eventually([&] { return mox_cache_empty(h) != 0; }));
  mox_destroy_handle(h);
  EXPECT_EQ(root_.read("/out/events"), expected);
}

TEST_F(MoxClient, BufferedConsoleDeliversOnceAndEmptiesCache) {
  std::string file = conf("TransportList=tc\ntcType=CONSOLE\ntcChannels=cc\nccASCII=YES\nBufEvtPath=" +
                          root_.file("/var/cache/events") + "\n");
  testing::internal::CaptureStdout();
  MoxHandle* h = mox_create_handle_c(file.c_str(), nullptr, 0, 0, 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_GT(mox_put_event(h, "One;a=1"), 0);
  EXPECT_TRUE(eventually([&] { return mox_cache_empty(h) != 0; }));
  doSleepMs(300000);
  mox_destroy_handle(h);
  std::string out = testing::internal::GetCapturedStdout();
  size_t first = out.find("One;a=1;END");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("One;a=1;END", first + 1), std::string::npos);
}

TEST_F(MoxClient, NeverDeliveringListKeepsEventsAndDelayedDestroyGivesUp) {
  std::string file = conf("TransportList=tv\ntvType=VSK\nBufEvtPath=" + root_.file("/var/cache/events") + "\n");
  MoxHandle* h = mox_create_handle_c(file.c_str(), nullptr, 0, 0, 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_GT(mox_put_event(h, "Kept;a=1"), 0);
  EXPECT_TRUE(eventually([&] { return cc_delivery_impossible(mox_handle_cache_controller(h)); }));
  EXPECT_EQ(mox_cache_empty(h), 0);
  int64_t before = ed_now_us();
  mox_destroy_handle_delay(h, 1);  // 4 polls of 250 ms, then destroy anyway
  EXPECT_GE(ed_now_us() - before, 900000);
  EXPECT_NE(root_.read("/var/cache/events").find("Kept;a=1;END"), std::string::npos);
}

TEST_F(MoxClient, ReceiverTakesEventsFromFile) {
  root_.write("/in/events", "First;a=1;END\n\x01Second;END\n\x01");
  std::string file = conf("TransportList=tr\ntrType=FILE\ntrChannels=cr\ncrFileName=" + root_.file("/in/events") +
                          "\nBufferEvents=NO\n");
  MoxHandle* h = mox_create_handle_c(file.c_str(), nullptr, 0, 0, 0, 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(mox_put_event(h, "x"), -1);  // not a sender
  char* event = nullptr;
  EXPECT_EQ(mox_get_event(h, &event), 15);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(std::string(event), "First;a=1;END\n\x01");
  free(event);
  int status = -1;
  char* second = mox_get_events(h, 1, &status);
  EXPECT_EQ(status, 0);
  free(second);
  EXPECT_EQ(mox_get_events(h, 1, &status), nullptr);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(mox_stop_receivers(h), 0);  // FILE has no stop operation: nothing to stop
  EXPECT_EQ(mox_status_stop_receivers(h), 0);
  mox_destroy_handle(h);
}

TEST_F(MoxClient, BufferingReceiverCachesThenGets) {
  root_.write("/in/events", "First;END\n\x01Second;END\n\x01");
  std::string file = conf("TransportList=tr\ntrType=FILE\ntrChannels=cr\ncrFileName=" + root_.file("/in/events") +
                          "\nBufEvtPath=" + root_.file("/var/cache/in") + "\n");
  MoxHandle* h = mox_create_handle_c(file.c_str(), nullptr, 0, 0, 0, 1);
  ASSERT_NE(h, nullptr);
  // The receiver thread puts what it reads into the cache; gets take it from there in order.
  std::vector<std::string> got;
  EXPECT_TRUE(eventually([&] {
    char* event = nullptr;
    if (mox_get_event(h, &event) > 0) got.emplace_back(event);
    free(event);
    return got.size() == 2;
  }));
  EXPECT_EQ(got, (std::vector<std::string>{"First;END\n\x01", "Second;END\n\x01"}));
  EXPECT_EQ(mox_cache_empty(h), 1);
  mox_destroy_handle(h);
}

std::mutex gCallbackMutex;
std::vector<std::string> gCallbackEvents;
int app_callback(MoxHandle*, const char* text, int length) {
  std::lock_guard<std::mutex> g(gCallbackMutex);
  gCallbackEvents.emplace_back(text, length);
  return 0;
}
size_t callback_events() {
  std::lock_guard<std::mutex> g(gCallbackMutex);
  return gCallbackEvents.size();
}

TEST_F(MoxClient, ReceiverCallbackWithoutCache) {
  root_.write("/in/events", "Only;END\n\x01");
  std::string file = conf("TransportList=tr\ntrType=FILE\ntrChannels=cr\ncrFileName=" + root_.file("/in/events") +
                          "\nBufferEvents=NO\n");
  MoxHandle* h = mox_create_handle_c(file.c_str(), nullptr, 0, 0, 0, 1);
  ASSERT_NE(h, nullptr);
  gCallbackEvents.clear();
  ASSERT_EQ(mox_register_callback(h, app_callback), 0);
  EXPECT_TRUE(eventually([] { return callback_events() >= 1; }));
  mox_destroy_handle(h);  // stops the receiver thread before anything is freed
  EXPECT_EQ(gCallbackEvents, std::vector<std::string>{"Only;END\n\x01"});
}

TEST_F(MoxClient, TimersAndHelpers) {
  threadInit();
  ed_set_threads_enabled();
  EdTimer* t = ed_timer_create();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->seconds, 5);
  ASSERT_EQ(ed_timer_set(t, 0, 1000), 1);
  EXPECT_EQ(ed_timer_wait(t), 110);
  EXPECT_EQ(ed_timer_destroy(t), 0);
  EXPECT_EQ(universal_get_common_part(nullptr), nullptr);
  EXPECT_EQ(mox_is_secure(), 0);
  EXPECT_EQ(em_check(nullptr), -1);
  EventManager* em = em_create();
  EXPECT_EQ(em_check(em), -2);
  em_destroy(em);
}

}  // namespace
