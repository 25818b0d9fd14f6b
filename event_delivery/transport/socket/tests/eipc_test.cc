// IPC sockets, poll table, ping and frames over loopback.
#include "event_delivery/transport/socket/eipc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <poll.h>

#include "event_delivery/lib/ed_runtime.h"

namespace {

const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// A connected pair over loopback: `client` made by eipc_create_remote_client, `peer` accepted.
struct Pair {
  EipcHandle* server = nullptr;
  EipcHandle* client = nullptr;
  EipcHandle* peer = nullptr;
  Pair() {
    threadInit();
    ed_set_threads_enabled();
    int err = 0;
    server = eipc_create_remote_server_on(kLoopback, 0, 5, &err);
    uint16_t port = 0;
    eipc_query(server, &port, &err);
    client = eipc_create_remote_client(kLoopback, port, &err);
    const EipcWait wait{1, 0};
    int status = 0;
    peer = eipc_timed_accept(server, &wait, &status, &err);
  }
  ~Pair() {
    eipc_destroy_handle(client);
    eipc_destroy_handle(peer);
    eipc_destroy_handle(server);
  }
  // Everything the other side can read within 0.3 seconds.
  static std::string drain(EipcHandle* h) {
    std::string out;
    char buf[4096];
    const EipcWait wait{0, 300000};
    while (_imp_eipc_timed_check_read(h, &wait) == 1) {
      ssize_t n = recv(h->fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  static void raw(EipcHandle* h, const std::string& bytes) {
    ASSERT_EQ(send(h->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
};

uint32_t word(const std::string& s, size_t at) {
  uint32_t n;
  memcpy(&n, s.data() + at, 4);
  return ntohl(n);
}

std::string head(uint32_t length, const char* tag = "<START>>", uint32_t type = 0) {
  unsigned char h[EIPC_HEAD_SIZE];
  eipc_build_head(h, length, static_cast<int>(type), 0);
  memcpy(h, tag, 8);
  return std::string(reinterpret_cast<char*>(h), sizeof h);
}

TEST(EipcSocket, ServerPortsAndQueries) {
  int err = 0;
  EipcHandle* a = eipc_create_remote_server_on(kLoopback, 0, 5, &err);
  ASSERT_NE(a, nullptr);
  uint16_t port = 0;
  ASSERT_EQ(eipc_query(a, &port, &err), 0);
  EXPECT_NE(port, 0);
  EipcHandle* b = eipc_create_remote_server_on(kLoopback, port, 5, &err);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(err, EIPC_EADDRINUSE);
  EipcHandle* plain = eipc_new_handle(&err);
  EXPECT_EQ(eipc_query(plain, &port, &err), -1);
  EXPECT_EQ(err, EIPC_EINVAL);
  eipc_destroy_handle(plain);
  uint16_t closed_port = port;
  eipc_destroy_handle(a);
  EXPECT_EQ(eipc_create_remote_client(kLoopback, closed_port, &err), nullptr);
  EXPECT_EQ(err, EIPC_EPEER);
}

TEST(EipcSocket, ReceiveOfZeroBytesIsPeerClosed) {
  Pair p;
  ASSERT_NE(p.peer, nullptr);
  ASSERT_NE(p.peer->peer, nullptr);
  eipc_destroy_handle(p.client);
  p.client = nullptr;
  char buf[8];
  int err = 0;
  EXPECT_EQ(_imp_eipc_recv_data(p.peer, buf, sizeof buf, 0, &err), -1);
  EXPECT_EQ(err, EIPC_EPEER);
}

TEST(EipcPoll, OneEntryPerDescriptor) {
  Pair p;
  eipc_input_init();
  const int before = eipc_poll_count();
  eipc_set_input(p.client, 0);
  eipc_set_input(p.client, 1);
  EXPECT_EQ(eipc_poll_count(), before + 1);
  EXPECT_EQ(eipc_poll_events_ForTest(p.client->fd), POLLIN | POLLOUT);
  const EipcWait zero{0, 0};
  EXPECT_EQ(eipc_poll(&zero), 1);  // writable
  EXPECT_TRUE(eipc_check_input(p.client, 1));
  EXPECT_FALSE(eipc_check_input(p.client, 0));
  eipc_clear_input(p.client, 0);
  eipc_clear_input(p.client, 1);
  EXPECT_EQ(eipc_poll_count(), before);
  EXPECT_FALSE(eipc_check_input(p.client, 0));
  eipc_input_init_close();
}

TEST(EipcPing, ChecksumAndLoopbackEcho) {
  unsigned char packet[32];
  ed_ping_build_ForTest(packet, 0x1234, 7);
  EXPECT_EQ(in_cksum(packet, 32), 0);  // a correct checksum sums to zero
  EXPECT_EQ(memcmp(packet + 8, "KRT ping", 8), 0);
  EXPECT_EQ(ed_ping(kLoopback, 0), 1);
  if (geteuid() != 0) GTEST_SKIP() << "ICMP echo needs a raw socket: not root, skipped";
  EXPECT_GT(ed_ping(kLoopback, 2), 0);
}

TEST(EipcFrame, WrittenAsHeadPlusLeadingBytesThenRest) {
  struct Case {
    long length;
    uint32_t leading;
  } cases[] = {{3, 3}, {1000, 4}, {4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Pair p;
    std::string data(static_cast<size_t>(c.length), 'x');
    int err = 0;
    ASSERT_EQ(eipc_send(p.client, data.data(), c.length, 0, 0, &err), 0);
    std::string got = Pair::drain(p.peer);
    ASSERT_EQ(got.size(), EIPC_HEAD_SIZE + static_cast<size_t>(c.length));
    EXPECT_EQ(got.substr(0, 8), "<START>>");
    EXPECT_EQ(word(got, 20), 0u);
    EXPECT_EQ(word(got, 28), static_cast<uint32_t>(c.length));
    EXPECT_EQ(word(got, 32), c.leading);
  }
  Pair p;
  int err = 0;
  EXPECT_EQ(eipc_send(p.client, "abc", 0, 0, 0, &err), 0);
  EXPECT_EQ(Pair::drain(p.peer), "");
}

TEST(EipcFrame, ReceivedWholeAcrossPieces) {
  Pair p;
  std::string frame = head(1000) + std::string(1000, 'y');
  Pair::raw(p.client, frame.substr(0, 20));
  EipcMsg* slot = nullptr;
  int err = 0;
  const EipcWait wait{1, 0};
  ASSERT_EQ(_imp_eipc_timed_check_read(p.peer, &wait), 1);
  EXPECT_EQ(eipc_recv_msg(p.peer, &slot, &err), -1);
  EXPECT_EQ(err, EIPC_EAGAIN);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->held, 20u);
  Pair::raw(p.client, frame.substr(20));
  ed_sleep(0, 50);
  err = 0;
  int rc;
  while ((rc = eipc_recv_msg(p.peer, &slot, &err)) != 0 && err == EIPC_EAGAIN) err = 0;
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(slot->length, 1000u);
  EXPECT_EQ(std::string(slot->data, slot->length), std::string(1000, 'y'));
  destroy_msg(slot);
}

TEST(EipcFrame, RefusedFrames) {
  // Corrupt tag, control frame, and a length beyond the maximum: error 73, nothing returned.
  struct Case {
    std::string bytes;
    bool corrupt_text;
  } cases[] = {{head(3, "<BOGUS>>") + "abc", true},
               {head(3, "<CNTL>>>") + "abc", false},
               {head(0xFFFFFFF0u), false}};
  for (const Case& c : cases) {
    Pair p;
    Pair::raw(p.client, c.bytes);
    char* data = nullptr;
    long length = 0;
    int type = 0;
    uint32_t word_out = 0;
    int err = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(eipc_recv(p.peer, &data, &length, &type, &word_out, &err), -1);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, EIPC_ECORRUPT);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(text.find("Corrupted IPC message received") != std::string::npos, c.corrupt_text);
  }
}

TEST(EipcFrame, OversizedLengthIsRefusedBeforeAllocation) {
  eipc_set_max_frame(100);
  EipcMsg* m = create_new_msg();
  std::string h = head(101);
  int err = 0;
  EXPECT_EQ(copy_msg_hdr(m, reinterpret_cast<const unsigned char*>(h.data()), 36, &err), -1);
  EXPECT_EQ(err, EIPC_ECORRUPT);
  EXPECT_EQ(m->data, nullptr);
  h = head(100);
  EXPECT_EQ(copy_msg_hdr(m, reinterpret_cast<const unsigned char*>(h.data()), 36, &err), 0);
  EXPECT_NE(m->data, nullptr);
  destroy_msg(m);
  eipc_set_max_frame(0);
  EXPECT_EQ(eipc_max_frame(), EIPC_DEFAULT_MAX_FRAME);
}

TEST(EipcFrame, StalledFrameTimesOut) {
  eipc_set_frame_timeout_ms(200);
  Pair p;
  Pair::raw(p.client, head(10) + "ab");
  char* data = nullptr;
  long length = 0;
  int type = 0;
  uint32_t w = 0;
  int err = 0;
  EXPECT_EQ(eipc_recv(p.peer, &data, &length, &type, &w, &err), -1);
  EXPECT_EQ(err, EIPC_EPEER);
  eipc_set_frame_timeout_ms(0);
}

TEST(EipcAnswers, EachAnswerOfOneReadIsReported) {
  struct Case {
    std::string sent;
    std::vector<int> codes;
  } cases[] = {{"CONNECTEDSHUTDOWN", {PEER_RESPONSE_CONNECTED, PEER_RESPONSE_SHUTDOWN, PEER_RESPONSE_NONE}},
               {"SUSPEND", {PEER_RESPONSE_SUSPEND, PEER_RESPONSE_NONE}},
               {"HELLO", {PEER_RESPONSE_INVALID, PEER_RESPONSE_NONE}},
               {"", {PEER_RESPONSE_NONE}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    Pair p;
    if (!c.sent.empty()) Pair::raw(p.peer, c.sent);
    ed_sleep(0, 50);
    int err = 0;
    const EipcWait wait{0, 100000};
    for (int code : c.codes) EXPECT_EQ(get_peer_response_timed(p.client, &err, &wait), code);
  }
  Pair p;
  eipc_destroy_handle(p.peer);
  p.peer = nullptr;
  int err = 0;
  const EipcWait wait{0, 100000};
  EXPECT_EQ(get_peer_response_timed(p.client, &err, &wait), PEER_RESPONSE_UNKNOWN);
}

TEST(EipcAnswers, ShutdownBehindConnectedStopsTheSender) {
  Pair p;
  ASSERT_EQ(EDC_IPC_connected_response(p.peer), 0);
  ASSERT_EQ(EDC_IPC_shutdown_message(p.peer), 0);
  ed_sleep(0, 50);
  int err = 0;
  EXPECT_EQ(eipc_send_rtss(p.client, "ev\x01", 3, 0, 0, &err), EIPC_STOP_SEND);
  EXPECT_EQ(Pair::drain(p.peer), "");
}

TEST(EipcAnswers, SendToAClosedPeerFails) {
  Pair p;
  eipc_destroy_handle(p.peer);
  p.peer = nullptr;
  ed_sleep(0, 50);
  int err = 0;
  EXPECT_EQ(eipc_send_rtss(p.client, "ev\x01", 3, 0, 0, &err), -1);
  EXPECT_EQ(err, EIPC_EPEER);
}

TEST(EipcCts, WaitsForConnected) {
  threadInit();
  ed_set_threads_enabled();
  int err = 0;
  EipcHandle* server = eipc_create_remote_server_on(kLoopback, 0, 5, &err);
  uint16_t port = 0;
  eipc_query(server, &port, &err);
  // No answer: three passes of 0.5 s, then none.
  int64_t start = ed_now_us();
  EXPECT_EQ(eipc_create_remote_client_cts(kLoopback, port, &err, 1500), nullptr);
  EXPECT_GE(ed_now_us() - start, 1400000);
  int status = 0;
  const EipcWait wait{1, 0};
  eipc_destroy_handle(eipc_timed_accept(server, &wait, &status, &err));
  // A CONNECTED waiting behind the connect: the handle comes back at once.
  std::thread answer([&] {
    EipcHandle* peer = eipc_timed_accept(server, &wait, &status, &err);
    EDC_IPC_connected_response(peer);
    ed_sleep(0, 300);
    eipc_destroy_handle(peer);
  });
  EipcHandle* h = eipc_create_remote_client_cts(kLoopback, port, &err, 5000);
  EXPECT_NE(h, nullptr);
  answer.join();
  eipc_destroy_handle(h);
  eipc_destroy_handle(server);
}

}  // namespace
