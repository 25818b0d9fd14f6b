// Connection pool, accept thread and pooled receive over loopback.
#include "event_delivery/transport/socket/edc_ipc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "event_delivery/lib/ed_runtime.h"

namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

bool eventually(const std::function<bool()>& done, int ms = 5000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (done()) return true;
    doSleepMs(10000);
  }
  return done();
}

std::atomic<int> gMade{0};
int made(EdcAcceptRecord*, EdcChannel*) { return ++gMade; }

// A pool, one server on a loopback port and its accept thread.
class AcceptFixture : public ::testing::Test {
 protected:
  // `tune` sets further fields of the record before its thread starts.
  void start(int max = 0, int percent = 80, bool cts = false, const std::vector<uint32_t>& peers = {},
             const std::function<void(EdcAcceptRecord&)>& tune = nullptr) {
    threadInit();
    ed_set_threads_enabled();
    gMade = 0;
    ASSERT_EQ(EDC_IPC_init_safe(&pool_, max, percent), 0);
    port_ = 0;
    server_ = EDC_IPC_create_server_on(kLoopback, &port_, 16);
    ASSERT_NE(server_, nullptr);
    pool_lock_ = createLock("pool");
    server_lock_ = createLock("server");
    peers_ = peers;
    rec_ = EdcAcceptRecord{};
    rec_.pool = pool_;
    rec_.server_slot = &server_;
    rec_.pool_lock = pool_lock_;
    rec_.server_lock = server_lock_;
    rec_.connection_made = made;
    rec_.role = 'E';
    rec_.cts = cts ? 1 : 0;
    rec_.quick_normal = -1;
    rec_.quick_shutdown = -1;
    rec_.allowed_peers = peers_.data();
    rec_.allowed_count = static_cast<int>(peers_.size());
    rec_.running = 1;
    if (tune) tune(rec_);
    ASSERT_EQ(runThread(EdcIpcAcceptThread, &rec_), 0);
  }
  void TearDown() override {
    if (pool_ == nullptr) return;
    takeLock(server_lock_);
    if (EipcHandle* server = EDC_accept_server(&rec_)) {
      EDC_accept_clear_server(&rec_);
      EDC_IPC_destroy_server(server);
    }
    releaseLock(server_lock_);
    eventually([&] { return __atomic_load_n(&rec_.running, __ATOMIC_ACQUIRE) == 0; });
    for (EipcHandle* c : clients_) eipc_destroy_handle(c);
    takeLock(pool_lock_);
    EDC_IPC_uninit(nullptr, &pool_);
    releaseLock(pool_lock_);
    destroyLock(pool_lock_);
    destroyLock(server_lock_);
  }
  EipcHandle* connect(uint32_t from = 0) {
    int err = 0;
    EipcHandle* h = nullptr;
    if (from == 0) {
      h = eipc_create_remote_client(kLoopback, htons(static_cast<uint16_t>(port_)), &err);
    } else {
      h = eipc_new_handle(&err);
      h->fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = from;
      bind(h->fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = kLoopback;
      to.sin_port = htons(static_cast<uint16_t>(port_));
      ::connect(h->fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    clients_.push_back(h);
    return h;
  }
  int count() {
    takeLock(pool_lock_);
    int n = EDC_get_pool_count(pool_);
    releaseLock(pool_lock_);
    return n;
  }
  // One receive pass as the socket transport's receiver does it.
  std::string receive(int wait_ms = 1000) {
    std::string out;
    eventually(
        [&] {
          takeLock(pool_lock_);
          const EipcWait wait{0, 20000};
          char* buffer = nullptr;
          int length = 0;
          if (EDC_IPC_timedIsReady_q(&wait, pool_) > 0) buffer = EDC_IPC_recv(pool_, nullptr, nullptr, &length);
          releaseLock(pool_lock_);
          if (buffer == nullptr) return false;
          out.assign(buffer, static_cast<size_t>(length));
          free(buffer);
          return true;
        },
        wait_ms);
    return out;
  }
  static std::string answer(EipcHandle* h) {
    char buf[64];
    const EipcWait wait{2, 0};
    if (_imp_eipc_timed_check_read(h, &wait) != 1) return "";
    ssize_t n = recv(h->fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
  EdcPool* pool_ = nullptr;
  EipcHandle* server_ = nullptr;
  int port_ = 0;
  EdLock* pool_lock_ = nullptr;
  EdLock* server_lock_ = nullptr;
  EdcAcceptRecord rec_{};
  std::vector<uint32_t> peers_;
  std::vector<EipcHandle*> clients_;
};

TEST_F(AcceptFixture, ConnectionsArePooledAndFramesRead) {
  start();
  EipcHandle* a = connect();
  EipcHandle* b = connect();
  ASSERT_TRUE(eventually([&] { return count() == 2; }));
  EXPECT_EQ(gMade.load(), 2);
  int err = 0;
  ASSERT_EQ(eipc_send(a, "Ev;a=1;END\n\x01", 12, 0, 0, &err), 0);
  ASSERT_EQ(eipc_send(b, "Ev;b=2;END\n\x01", 12, 0, 0, &err), 0);
  ed_sleep(0, 100);
  // Both channels are marked ready by one poll; the second is served without polling again.
  EXPECT_EQ(receive(), std::string("Ev;a=1;END\n\x01", 12));
  EXPECT_EQ(receive(), std::string("Ev;b=2;END\n\x01", 12));
  // A peer that closes: its channel is ended on the next receive.
  eipc_shutdown(a);
  EXPECT_TRUE(eventually([&] {
    receive(50);
    return count() == 1;
  }));
}

TEST_F(AcceptFixture, OversizedFrameCutsTheConnectionOff) {
  eipc_set_max_frame(64);
  start();
  EipcHandle* a = connect();
  ASSERT_TRUE(eventually([&] { return count() == 1; }));
  unsigned char head[EIPC_HEAD_SIZE];
  eipc_build_head(head, 0x7ffffff0u, 0, 0);
  ASSERT_EQ(send(a->fd, head, sizeof head, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof head));
  EXPECT_EQ(receive(300), "");
  EXPECT_TRUE(eventually([&] { return count() == 0; }));
  char c;
  EXPECT_EQ(recv(a->fd, &c, 1, 0), 0);  // the receiver closed it
  eipc_set_max_frame(0);
}

TEST_F(AcceptFixture, PoolLimitHoldsBackNewConnectionsUntilSafety) {
  start(2, 50);
  connect();
  connect();
  ASSERT_TRUE(eventually([&] { return count() == 2; }));
  connect();
  ed_sleep(0, 500);
  EXPECT_EQ(count(), 2);
  takeLock(pool_lock_);
  EDC_IPC_shutdown(pool_, static_cast<EdcChannel*>(pool_->channels->items[0]));
  releaseLock(pool_lock_);
  EXPECT_TRUE(eventually([&] { return count() == 2; }));  // the third came in at safety 1
}

TEST_F(AcceptFixture, AnswersToNewConnections) {
  start(0, 80, false, {}, [](EdcAcceptRecord& rec) {
    rec.advertise = 1;
    rec.stop_senders = 1;
  });
  EipcHandle* a = connect();
  EXPECT_EQ(answer(a), "CONNECTED");
  EDC_accept_shutdown(&rec_, 1);
  EipcHandle* b = connect();
  EXPECT_EQ(answer(b), "SHUTDOWN");
  EXPECT_TRUE(eventually([&] { return EDC_accept_count(&rec_.after_shutdown) == 1; }));
  // In shutdown with nothing waiting the thread ends its server itself.
  EXPECT_TRUE(eventually([&] { return __atomic_load_n(&rec_.running, __ATOMIC_ACQUIRE) == 0; }));
  EXPECT_EQ(EDC_accept_server(&rec_), nullptr);
}

TEST_F(AcceptFixture, ClearToSendServerClosesEveryConnection) {
  start(0, 80, true);
  EipcHandle* a = connect();
  EXPECT_TRUE(eventually([&] { return EDC_accept_count(&rec_.closed) == 1; }));
  char c;
  EXPECT_EQ(recv(a->fd, &c, 1, 0), 0);
  EXPECT_EQ(count(), 0);
}

TEST_F(AcceptFixture, OnlyAllowedPeersArePooled) {
  const uint32_t other = htonl(0x7f000002);  // 127.0.0.2
  start(0, 80, false, {other});
  EipcHandle* refused = connect();
  EXPECT_TRUE(eventually([&] { return EDC_accept_count(&rec_.refused) == 1; }));
  char c;
  EXPECT_EQ(recv(refused->fd, &c, 1, 0), 0);
  connect(other);
  EXPECT_TRUE(eventually([&] { return count() == 1; }));
}

TEST(EdcPool, EndingChannelsDuringABrowseSkipsNone) {
  EdcPool* pool = EDC_init_pool_safe(0, 100);
  EXPECT_EQ(pool->percent, 99);
  std::vector<EdcChannel*> all;
  for (int i = 0; i < 5; ++i) {
    EdcChannel* c = EDC_alloc_pool_elt(pool);
    c->role = static_cast<char>('a' + i);
    all.push_back(c);
  }
  std::string seen;
  EdcIterator* it = EDC_init_pool_browse(pool);
  while (EdcChannel* c = EDC_pool_browse_next(it)) {
    seen += c->role;
    if (c->role == 'b' || c->role == 'c') EDC_free_pool_elt(pool, c);
  }
  EDC_free_pool_iterator(it);
  EXPECT_EQ(seen, "abcde");
  EXPECT_EQ(EDC_get_pool_count(pool), 3);
  EDC_destroy_pool(pool);
}

}  // namespace
