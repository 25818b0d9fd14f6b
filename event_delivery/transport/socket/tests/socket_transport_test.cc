// SOCKET transport over loopback: sending handles against a test event server, receiving
// handles, the stop of receivers, the portmapper, configuration and targets.
#include "event_delivery/transport/socket/socket_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "event_delivery/client/mox_client.h"
#include "event_delivery/client/tests/client_fixture.h"
#include "event_delivery/client/transport_controller.h"
#include "event_delivery/transport/socket/tests/event_server.h"

namespace {

const std::string kEnd = ";END\n\x01";
// Senders mark their frames as UTF-8 with a leading 0x03.
const std::string kUtf8 = "\x03";

// A port that was free a moment ago.
int free_port() {
  int err = 0;
  EipcHandle* s = eipc_create_remote_server_on(htonl(INADDR_LOOPBACK), 0, 1, &err);
  uint16_t p = 0;
  eipc_query(s, &p, &err);
  eipc_destroy_handle(s);
  return ntohs(p);
}

class SocketHandles : public ClientFixture {
 protected:
  MoxHandle* sender(const std::string& lines) {
    std::string file = conf("BufferEvents=NO\nBufEvtPath=" + root_.file("/var/cache/s") + "\n" + lines, "/etc/s.conf");
    // Connection mode 2: taken from the ConnectionMode key.
    return mox_create_handle_c(file.c_str(), nullptr, 0, 0, TC_CONNECTION_FROM_CONFIG, 0);
  }
  MoxHandle* receiver(const std::string& lines) {
    std::string file = conf("BufferEvents=NO\nBufEvtPath=" + root_.file("/var/cache/r") + "\nReceiverAddress=127.0.0.1\n" +
                                lines,
                            "/etc/r.conf");
    return mox_create_handle_c(file.c_str(), nullptr, 0, 0, 0, 1);
  }
  static std::string channel(const std::string& name, int port, const std::string& extra = "") {
    return name + "ServerLocation=127.0.0.1\n" + name + "Port=" + std::to_string(port) + "\n" + extra;
  }
};

TEST_F(SocketHandles, SenderDeliversFramedEventsAfterClearToSend) {
  TestEventServer server(0, "CONNECTED");
  TestEventServer cts(0);
  ASSERT_TRUE(server.ok() && cts.ok());
  MoxHandle* h = sender("TransportList=ts\ntsType=SOCKET\ntsChannels=c1\nTimeoutCTS=yes\n" +
                        channel("c1", server.port(), "c1CTSPort=" + std::to_string(cts.port()) + "\n"));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(mox_put_event(h, "Ev;n=1"), static_cast<int>(1 + strlen("Ev;n=1") + kEnd.size()));
  EXPECT_GT(mox_put_event(h, "Ev;n=2"), 0);
  ASSERT_TRUE(eventually([&] { return server.count() == 2; }));
  EXPECT_EQ(server.frames(), (std::vector<std::string>{kUtf8 + "Ev;n=1" + kEnd, kUtf8 + "Ev;n=2" + kEnd}));
  EXPECT_EQ(server.connections(), 2);  // connectionless: one connection per event
  EXPECT_TRUE(eventually([&] { return cts.connections() == 2; }));
  mox_destroy_handle(h);
}

TEST_F(SocketHandles, SenderReconnectsAfterServerRestart) {
  struct Case {
    const char* mode;
    int delivery;
  } cases[] = {{"ConnectionMode=cl\n", 0}, {"ConnectionMode=co\nRetryInterval=1\n", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const int port = free_port();
    auto server = std::make_unique<TestEventServer>(port);
    ASSERT_TRUE(server->ok());
    MoxHandle* h = sender(std::string("TransportList=ts\ntsType=SOCKET\ntsChannels=c1\n") + c.mode + channel("c1", port));
    ASSERT_NE(h, nullptr);
    EXPECT_GT(mox_put_event(h, "Ev;n=1"), 0);
    ASSERT_TRUE(eventually([&] { return server->count() == 1; }));
    server.reset();
    server = std::make_unique<TestEventServer>(port);
    ASSERT_TRUE(server->ok());
    EXPECT_GT(mox_put_event(h, "Ev;n=2"), 0);
    EXPECT_TRUE(eventually([&] { return server->count() == 1; }));
    EXPECT_EQ(server->frames(), std::vector<std::string>{kUtf8 + "Ev;n=2" + kEnd});
    EXPECT_EQ(socket_local(h->active_transport->info)->delivery, c.delivery);
    mox_destroy_handle(h);
  }
}

TEST_F(SocketHandles, ShutdownFromServerSendsToTheNextTarget) {
  // The first server's SHUTDOWN comes in the same read as its CONNECTED.
  TestEventServer stopping(0, "CONNECTEDSHUTDOWN");
  TestEventServer next(0, "CONNECTED");
  MoxHandle* h = sender("TransportList=ts\ntsType=SOCKET\ntsChannels=c1,c2\nTimeoutCTS=3000\n" +
                        channel("c1", stopping.port()) + channel("c2", next.port()));
  ASSERT_NE(h, nullptr);
  EXPECT_GT(mox_put_event(h, "Ev;n=1"), 0);
  ASSERT_TRUE(eventually([&] { return next.count() == 1; }));
  EXPECT_EQ(stopping.count(), 0u);
  EXPECT_EQ(stopping.connections(), 1);
  mox_destroy_handle(h);
}

TEST_F(SocketHandles, ConnectionOrientedSenderReturnsToThePrimary) {
  const int primary_port = free_port();
  TestEventServer second(0);
  MoxHandle* h = sender("TransportList=ts\ntsType=SOCKET\ntsChannels=c1,c2\nConnectionMode=co\nRetryInterval=1\n" +
                        channel("c1", primary_port) + channel("c2", second.port()));
  ASSERT_NE(h, nullptr);
  SocketLocalTr* l = socket_local(h->active_transport->info);
  EXPECT_EQ(l->current, 1);  // opened on the second target while the first is down
  EXPECT_GT(mox_put_event(h, "Ev;n=1"), 0);
  ASSERT_TRUE(eventually([&] { return second.count() == 1; }));
  TestEventServer primary(primary_port);
  ASSERT_TRUE(primary.ok());
  EXPECT_GT(mox_put_event(h, "Ev;n=2"), 0);
  EXPECT_TRUE(eventually([&] { return primary.count() == 1; }));
  EXPECT_EQ(l->current, 0);
  EXPECT_EQ(second.count(), 1u);
  mox_destroy_handle(h);
}

TEST_F(SocketHandles, NoServerMeansNotDelivered) {
  MoxHandle* h = sender("TransportList=ts\ntsType=SOCKET\ntsChannels=c1\n" + channel("c1", free_port()));
  ASSERT_NE(h, nullptr);
  EXPECT_LT(mox_put_event(h, "Ev;n=1"), 0);
  mox_destroy_handle(h);
}

std::mutex gMutex;
std::vector<std::string> gReceived;
int collect(MoxHandle*, const char* text, int length) {
  std::lock_guard<std::mutex> g(gMutex);
  gReceived.emplace_back(text, static_cast<size_t>(length));
  return length;
}

// Counted by the accept threads under the pool lock.
int connectionsMade(SocketLocalTr* l) {
  takeLock(l->pool_lock);
  const int n = l->connections_made;
  releaseLock(l->pool_lock);
  return n;
}

size_t received() {
  std::lock_guard<std::mutex> g(gMutex);
  return gReceived.size();
}

TEST_F(SocketHandles, ReceivingHandlePoolsConnectionsAndReadsEvents) {
  gReceived.clear();
  const int port = free_port();
  testing::internal::CaptureStdout();
  MoxHandle* r = receiver("TransportList=tr\ntrType=SOCKET\ntrChannels=r1\nr1ServerLocation=localhost\nr1Port=" +
                          std::to_string(port) + "\nStopAccept=yes\nPollTimeout_u=20000\n");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(mox_register_callback(r, collect), 0);
  MoxHandle* s = sender("TransportList=ts\ntsType=SOCKET\ntsChannels=c1\n" + channel("c1", port));
  ASSERT_NE(s, nullptr);
  EXPECT_GT(mox_put_event(s, "Ev;n=1"), 0);
  EXPECT_GT(mox_put_event(s, "Ev;n=2"), 0);
  ASSERT_TRUE(eventually([] { return received() == 2; }));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("<" + std::to_string(port) + ">\n"), std::string::npos);
  {
    std::lock_guard<std::mutex> g(gMutex);
    EXPECT_EQ(gReceived[0], "Ev;n=1" + kEnd);
    EXPECT_EQ(gReceived[1], "Ev;n=2" + kEnd);
  }
  // A sender that stays connected is asked to stop when the receivers stop.
  int err = 0;
  EipcHandle* held = eipc_create_remote_client(htonl(INADDR_LOOPBACK), htons(static_cast<uint16_t>(port)), &err);
  ASSERT_NE(held, nullptr);
  SocketLocalTr* l = socket_local(r->active_transport->info);
  ASSERT_TRUE(eventually([&] { return connectionsMade(l) == 3; }));
  EXPECT_EQ(mox_stop_receivers(r), 0);
  const EipcWait wait{2, 0};
  EXPECT_EQ(get_peer_response_timed(held, &err, &wait), PEER_RESPONSE_SHUTDOWN);
  eipc_destroy_handle(held);
  mox_destroy_handle(s);
  mox_destroy_handle(r);
}

TEST_F(SocketHandles, ReceiverRefusesSendersThatAreNotAllowed) {
  gReceived.clear();
  const int port = free_port();
  testing::internal::CaptureStdout();
  MoxHandle* r = receiver("TransportList=tr\ntrType=SOCKET\ntrChannels=r1\nr1ServerLocation=localhost\nr1Port=" +
                          std::to_string(port) + "\nAllowedPeers=127.0.0.2\nPollTimeout_u=20000\n");
  testing::internal::GetCapturedStdout();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(mox_register_callback(r, collect), 0);
  MoxHandle* s = sender("TransportList=ts\ntsType=SOCKET\ntsChannels=c1\n" + channel("c1", port));
  ASSERT_NE(s, nullptr);
  mox_put_event(s, "Ev;n=1");
  ed_sleep(0, 500);
  EXPECT_EQ(received(), 0u);
  EXPECT_EQ(connectionsMade(socket_local(r->active_transport->info)), 0);
  mox_destroy_handle(s);
  mox_destroy_handle(r);
}

// Starts rpcbind when no portmapper answers; false when none can be had.
bool portmapper_available() {
  sockaddr_in a{};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (mox_pmap_getport(&a, 100000, 2, IPPROTO_UDP) != 0) return true;
  for (const char* path : {"/usr/sbin/rpcbind", "/sbin/rpcbind"}) {
    if (access(path, X_OK) != 0) continue;
    pid_t pid = fork();
    if (pid == 0) {
      // The daemon outlives the test: it must hold none of the test's descriptors (its output
      // pipes, a lock the test runner was started under).
      close_range(3, ~0u, 0);
      execl(path, path, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);  // rpcbind forks into the background
    for (int i = 0; i < 100; ++i) {
      if (mox_pmap_getport(&a, 100000, 2, IPPROTO_UDP) != 0) return true;
      doSleepMs(20000);
    }
  }
  return false;
}

TEST_F(SocketHandles, PortmapperRegistersAndFindsTheReceiver) {
  gAgentPortmap.total_usec = 500000;
  gAgentPortmap.try_usec = 100000;
  if (!portmapper_available()) GTEST_SKIP() << "no portmapper (rpcbind) could be started: skipped";
  gReceived.clear();
  // A transient program number of this process, so no registration left by another can clash.
  const unsigned long program = 0x40000000ul + (static_cast<unsigned long>(getpid()) & 0xfffffff);
  const std::string number = std::to_string(program);
  testing::internal::CaptureStdout();
  MoxHandle* r = receiver(
      "TransportList=tr\ntrType=SOCKET\ntrChannels=r1\nr1ServerLocation=localhost\nr1Port=0\nr1PortMapperNumber=" + number +
      "\nPollTimeout_u=20000\n");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(mox_register_callback(r, collect), 0);
  sockaddr_in a{};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uint16_t port = 0;
  eventually([&] { return (port = mox_pmap_getport(&a, program, 1, IPPROTO_TCP)) != 0; });
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(port, 0);
  EXPECT_NE(out.find("<" + std::to_string(port) + ">"), std::string::npos);
  MoxHandle* s = sender("TransportList=ts\ntsType=SOCKET\ntsChannels=c1\nc1ServerLocation=127.0.0.1\nc1PortMapperNumber=" +
                        number + "\nc1PortMapperVersion=1\n");
  ASSERT_NE(s, nullptr);
  EXPECT_GT(mox_put_event(s, "Ev;pm=1"), 0);
  EXPECT_TRUE(eventually([] { return received() == 1; }));
  mox_destroy_handle(s);
  mox_destroy_handle(r);
  EXPECT_EQ(mox_pmap_getport(&a, program, 1, IPPROTO_TCP), 0);  // unregistered
  EXPECT_EQ(mox_pmap_status(), 15);
}

// ---- configuration and targets on a bare transport ----

class SocketConfig : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    threadInit();
    ed_set_threads_enabled();
    handle_.agent_info = ac_create();
    handle_.kind = MOX_KIND_SENDER;
    t_ = newTransport();
    t_->handle = &handle_;
    setforSocketTransport(t_);
  }
  void TearDown() override {
    if (t_->info->local != nullptr) socket_destroyTransport(t_->info);
    destroyTransport_t(t_);
    for (int i = 0; i < handle_.location_count; ++i) free(handle_.server_locations[i]);
    ac_destroy(handle_.agent_info);
    ClientFixture::TearDown();
  }
  void set(const std::string& k, const std::string& v) { ac_set_key_value(handle_.agent_info, k.c_str(), v.c_str()); }
  SocketLocalTr* init(int kind, const std::vector<std::string>& channels = {}) {
    t_->info->kind = kind;
    handle_.kind = kind;
    for (int i = 0; i < t_->info->channel_count; ++i) free(t_->info->channel_names[i]);
    free(t_->info->channel_names);
    t_->info->channel_count = static_cast<int>(channels.size());
    t_->info->channel_names = static_cast<char**>(calloc(channels.size() + 1, sizeof(char*)));
    for (size_t i = 0; i < channels.size(); ++i) t_->info->channel_names[i] = strdup(channels[i].c_str());
    EXPECT_EQ(socket_createTransport(t_->info), 1);
    EXPECT_EQ(socket_initTransport(t_->info), 1);
    return socket_local(t_->info);
  }
  MoxHandle handle_{};
  Transport_t* t_ = nullptr;
};

TEST_F(SocketConfig, ReceiverKeysAreClampedToTheirRanges) {
  struct Case {
    const char* active;
    const char* safety;
    const char* queued;
    int want_active, want_safety, want_queued;
  } cases[] = {{"1", "5", "0", 2, 10, 1}, {"20000", "95", "5000", 10000, 90, 1000}, {"50", "50", "10", 50, 50, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.active);
    set("ActiveConnections", c.active);
    set("ActiveConnectionsSafety", c.safety);
    set("ConnectionsQueued", c.queued);
    set("ServerPort", "0");  // a listening target on this host through the portmapper
    SocketLocalTr* l = init(MOX_KIND_RECEIVER);
    EXPECT_EQ(l->max_connections, c.want_active);
    EXPECT_EQ(l->connection_safety, c.want_safety);
    EXPECT_EQ(l->queue_length, c.want_queued);
    socket_destroyTransport(t_->info);
  }
}

TEST_F(SocketConfig, TimeoutCtsValues) {
  struct Case {
    const char* value;
    int want;
  } cases[] = {{"yes", 7000}, {"NO", -1}, {"0", 0}, {"2500", 2500}};
  for (const Case& c : cases) {
    set("TimeoutCTS", c.value);
    SocketLocalTr* l = init(MOX_KIND_SENDER);
    EXPECT_EQ(l->timeout_cts, c.want) << c.value;
    char* report = dump_transport_def(l);
    EXPECT_NE(strstr(report, c.want < 0 ? "connect_with_cts       disabled" : "connect_with_cts       enabled"), nullptr);
    free(report);
    socket_destroyTransport(t_->info);
  }
}

TEST_F(SocketConfig, TargetsFromDefaultsLegacyKeysAndChannels) {
  SocketLocalTr* l = init(MOX_KIND_SENDER);
  ASSERT_EQ(l->target_count, 1);
  EXPECT_STREQ(l->targets[0]->name, "krt_target_01");
  EXPECT_EQ(l->targets[0]->portmapper, 1);
  socket_destroyTransport(t_->info);

  set("UseDefaultLocation", "NO");
  l = init(MOX_KIND_SENDER);
  EXPECT_EQ(l->target_count, 0);
  TransportData* d = newTransportData();
  setTransportData(d, "x\x01", 2);
  EXPECT_EQ(socket_sendOnTransport(t_->info, d), -1);
  destroyTransportData(d);
  socket_destroyTransport(t_->info);

  for (const char* host : {"127.0.0.1", "localhost", "127.0.0.1"}) handle_.server_locations[handle_.location_count++] = strdup(host);
  set("ServerPort", "7001");
  l = init(MOX_KIND_SENDER);
  ASSERT_EQ(l->target_count, 3);
  EXPECT_STREQ(l->targets[1]->name, "legacy_02");
  EXPECT_EQ(ntohs(l->targets[0]->port), 7001);
  EXPECT_EQ(l->targets[0]->portmapper, 0);
  EXPECT_EQ(l->targets[1]->port, 0);
  EXPECT_EQ(l->targets[2]->portmapper, 1);
  socket_destroyTransport(t_->info);

  // Channels win over the legacy entries; a CTSPort of "N..." gives no clear-to-send target.
  set("c1ServerLocation", "127.0.0.1");
  set("c1Port", "7100");
  set("c1CTSPort", "NONE");
  set("c2ServerLocation", "localhost");
  set("c2Port", "7200");
  set("c2CTSPort", "7201");
  l = init(MOX_KIND_SENDER, {"c1", "c2"});
  ASSERT_EQ(l->target_count, 2);
  EXPECT_STREQ(l->targets[0]->name, "c1");
  EXPECT_EQ(l->targets[0]->cts_target, nullptr);
  ASSERT_NE(l->targets[1]->cts_target, nullptr);
  EXPECT_EQ(ntohs(l->targets[1]->cts_target->port), 7201);
}

TEST_F(SocketConfig, ReceiverKeepsOnlyTargetsOfThisHost) {
  set("r1ServerLocation", "192.0.2.1");  // not this host
  set("r1Port", "7300");
  set("r2ServerLocation", "localhost");
  set("r2Port", "7301");
  SocketLocalTr* l = init(MOX_KIND_RECEIVER, {"r1", "r2"});
  ASSERT_EQ(l->target_count, 1);
  EXPECT_STREQ(l->targets[0]->name, "r2");
  EXPECT_EQ(l->receiver_count, 1);
}

TEST_F(SocketConfig, ReceiverWhosePortIsTaken) {
  struct Case {
    const char* option;
    int open_result;
  } cases[] = {{"ERROR", TR_FAIL}, {"WAIT", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    int err = 0;
    EipcHandle* holder = eipc_create_remote_server_on(htonl(INADDR_ANY), 0, 1, &err);
    uint16_t port = 0;
    eipc_query(holder, &port, &err);
    set("OptionPortNotAvailable", c.option);
    set("ReceiverAddress", "127.0.0.1");
    set("r1ServerLocation", "localhost");
    set("r1Port", std::to_string(ntohs(port)));
    set("PollTimeout_u", "1000");
    SocketLocalTr* l = init(MOX_KIND_RECEIVER, {"r1"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(socket_openTransport(t_->info), c.open_result);
    EXPECT_EQ(l->open, 0);
    eipc_destroy_handle(holder);
    // Every receive tries again; once the port is free the receiver listens.
    TransportData* d = newTransportData();
    EXPECT_EQ(socket_receiveOnTransport(t_->info, d), 0);
    destroyTransportData(d);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(l->open, 1);
    EXPECT_NE(out.find("<" + std::to_string(ntohs(port)) + ">"), std::string::npos);
    socket_destroyTransport(t_->info);
  }
}

TEST_F(SocketConfig, TestModeWritesToTheOutputStream) {
  handle_.test_mode = 1;
  handle_.output_stream = tmpfile();
  SocketLocalTr* l = init(MOX_KIND_SENDER);
  EXPECT_EQ(l->target_count, 0);
  TransportData* d = newTransportData();
  setTransportData(d, "Ev;END\n\x01", 8);
  EXPECT_EQ(socket_sendOnTransport(t_->info, d), 9);
  destroyTransportData(d);
  rewind(handle_.output_stream);
  char buf[32] = {};
  fread(buf, 1, sizeof buf - 1, handle_.output_stream);
  EXPECT_EQ(std::string(buf), kUtf8 + "Ev;END\n\x01\n");
  fclose(handle_.output_stream);
  handle_.output_stream = nullptr;
}

}  // namespace
