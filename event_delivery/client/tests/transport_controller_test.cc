#include "event_delivery/client/transport_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "event_delivery/cache/cache_controller.h"
#include "event_delivery/client/tests/client_fixture.h"

namespace {

class TcTest : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    threadInit();
    ed_set_threads_enabled();
    handle_.kind = MOX_KIND_SENDER;
    handle_.agent_info = ac_create();
  }
  void TearDown() override {
    if (tc_ != nullptr) TC_destroy(tc_);
    free_transport_names(&handle_);
    ac_destroy(handle_.agent_info);
    ClientFixture::TearDown();
  }
  void set(const std::string& k, const std::string& v) { ac_set_key_value(handle_.agent_info, k.c_str(), v.c_str()); }
  void file_transport(const std::string& name, const std::string& path) {
    set(name + "Type", "FILE");
    set(name + "Channels", name + "ch");
    set(name + "chFileName", path);
  }
  int start(int kind = MOX_KIND_SENDER) {
    handle_.kind = kind;
    evaluate_transport_list(&handle_);
    tc_ = TC_create();
    tc_->handle = &handle_;
    handle_.transport_controller = tc_;
    TC_init_transport_list(tc_);
    return TC_primaryTransport(tc_, nullptr, 0, 0, TC_CONNECTION_FROM_CONFIG, kind);
  }
  MoxHandle handle_{};
  TransportController* tc_ = nullptr;
};

TEST_F(TcTest, RetriesPrimaryThenFailsOverAndStartsAtPrimaryAgain) {
  root_.write("/out/keep", "");
  std::string blocked = root_.file("/out/blocked");
  ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);  // a folder: the FILE transport cannot open it
  set("TransportList", "t1, t2, t3");
  file_transport("t1", blocked);
  set("t1RetryCount", "2");
  file_transport("t2", root_.file("/out/second"));
  set("t3Type", "CONSOLE");
  ASSERT_EQ(start(), 1);
  EXPECT_EQ(tc_put_f(&handle_, "a\x01", 2), 2);
  EXPECT_EQ(tc_->lastsuccess_Xport, 2);
  EXPECT_EQ(tc_put_f(&handle_, "b\x01", 2), 2);
  EXPECT_EQ(tc_->wrap_count, 0);  // the second send began at 1 again, not at 3
  EXPECT_EQ(root_.read("/out/second"), "a\x01" "b\x01");
  ASSERT_EQ(rmdir(blocked.c_str()), 0);
  EXPECT_EQ(tc_put_f(&handle_, "c\x01", 2), 2);
  EXPECT_EQ(tc_->lastsuccess_Xport, 1);
  EXPECT_EQ(root_.read("/out/blocked"), "c\x01");
}

TEST_F(TcTest, ExhaustedListReturnsMinusOne) {
  root_.write("/out/keep", "");
  std::string blocked = root_.file("/out/blocked");
  ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
  set("TransportList", "t1");
  file_transport("t1", blocked);
  set("t1RetryCount", "1");
  ASSERT_EQ(start(), 1);
  EXPECT_EQ(tc_put_f(&handle_, "a\x01", 2), -1);
}

TEST_F(TcTest, TransportsThatCanNeverDeliver) {
  struct Case { const char* type; int primary; } cases[] = {{"IPC", -1}, {"socket", -1}, {"VSK", 1}, {"QVD", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    set("TransportList", "t1");
    set("t1Type", c.type);
    EXPECT_EQ(start(), c.primary);
    EXPECT_EQ(tc_put_f(&handle_, "a\x01", 2), CC_NEVER_DELIVERS);
    TC_destroy(tc_);
    tc_ = nullptr;
    free_transport_names(&handle_);
  }
}

TEST_F(TcTest, ConsoleSendCountsAsDeliveredOnce) {
  set("TransportList", "t1");
  set("t1Type", "MQ");
  set("t1Channels", "c1");
  set("t1RetryCount", "2");
  set("c1ASCII", "YES");
  testing::internal::CaptureStdout();
  ASSERT_EQ(start(), 1);
  EXPECT_EQ(tc_put_f(&handle_, "hello", 5), 5);
  std::string out = testing::internal::GetCapturedStdout();
  size_t first = out.find("Console: Event: [5] [hello]");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("Console: Event", first + 1), std::string::npos);
}

std::mutex gMutex;
std::vector<std::string> gReceived;
int collect(MoxHandle*, const char* text, int length) {
  std::lock_guard<std::mutex> g(gMutex);
  gReceived.emplace_back(text, length);
  return length;
}

TEST_F(TcTest, ReceiverThreadHandsEventsToCallbackAndStops) {
  root_.write("/in/events", "one;END\n\x01two;END\n\x01");
  set("TransportList", "r1");
  file_transport("r1", root_.file("/in/events"));
  ASSERT_EQ(start(MOX_KIND_RECEIVER), 1);
  gReceived.clear();
  TC_setProcess(tc_, collect);
  ASSERT_EQ(TC_start_receiver(&handle_), 0);
  EXPECT_EQ(tc_->receiver_state, TC_RECEIVER_RUNNING);
  EXPECT_TRUE(eventually([] {
    std::lock_guard<std::mutex> g(gMutex);
    return gReceived.size() == 2;
  }));
  EXPECT_EQ(tc_stop_receivers(&handle_, 1), 0);  // FILE has no receivers to stop
  TC_destroy(tc_);  // stops the thread before closing the transports
  tc_ = nullptr;
  std::lock_guard<std::mutex> g(gMutex);
  EXPECT_EQ(gReceived, (std::vector<std::string>{"one;END\n\x01", "two;END\n\x01"}));
}

}  // namespace
