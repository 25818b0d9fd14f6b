// The links between node processes: TLS 1.3 with the cluster key, frames both ways, refusal of
// every peer without the key, and the bound on what a peer that stops reading may hold queued.
#include "platform/node/tls_link.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

namespace zq::node {
namespace {

// A connected pair of TCP sockets on the loopback address.
struct SocketPair {
  int client = -1, server = -1;
  SocketPair() {
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(l, 1);
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    server = ::accept(l, nullptr, nullptr);
    ::close(l);
  }
};

struct Pair {
  std::unique_ptr<TlsLink> client, server;
  std::string clientError, serverError;
};

Pair connect(const ClusterKey& clientKey, const ClusterKey& serverKey) {
  SocketPair s;
  Pair p;
  auto server = std::async(std::launch::async, [&] { return TlsLink::handshake(s.server, true, serverKey, &p.serverError); });
  p.client = TlsLink::handshake(s.client, false, clientKey, &p.clientError);
  p.server = server.get();
  return p;
}

// Frames and the close reason one end's handlers saw.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<wire::Frame> frames;
  std::string closed;
  bool wasClosed = false;
  void start(TlsLink& link) {
    link.start(
        [this](wire::Frame& f) {
          std::lock_guard<std::mutex> lock(mu);
          frames.push_back(f);
          cv.notify_all();
        },
        [this](const std::string& why) {
          std::lock_guard<std::mutex> lock(mu);
          closed = why;
          wasClosed = true;
          cv.notify_all();
        });
  }
  bool await(const std::function<bool()>& cond) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), cond);
  }
};

const ClusterKey kKey = deriveClusterKey(std::string(64, 'k'), "c1");

TEST(TlsLink, BothEndsWithTheClusterKeyExchangeFramesUntilOneCloses) {
  Seen atClient, atServer;  // outlive the links, whose threads call them
  Pair p = connect(kKey, kKey);
  ASSERT_TRUE(p.client) << p.clientError;
  ASSERT_TRUE(p.server) << p.serverError;
  atClient.start(*p.client);
  atServer.start(*p.server);
  const std::string big(3u << 20, 'x');  // more than one TLS record and socket buffer
  ASSERT_TRUE(p.client->send(5, 1, 7, "hello"));
  ASSERT_TRUE(p.client->send(5, 2, 8, big));
  ASSERT_TRUE(p.server->send(5, 3, 9, "back"));
  ASSERT_TRUE(atServer.await([&] { return atServer.frames.size() == 2; }));
  EXPECT_EQ(atServer.frames[0].body, "hello");
  EXPECT_EQ(atServer.frames[0].seq, 7u);
  EXPECT_EQ(atServer.frames[1].body, big);
  ASSERT_TRUE(atClient.await([&] { return atClient.frames.size() == 1; }));
  EXPECT_EQ(atClient.frames[0].type, 3);
  p.client->close("done");
  EXPECT_TRUE(atServer.await([&] { return atServer.wasClosed; }));
  EXPECT_FALSE(p.server->send(5, 1, 1, "late"));
}

TEST(TlsLink, APeerWithoutTheClusterKeyIsRefused) {
  struct Case {
    const char* what;
    ClusterKey clientKey;
  } cases[] = {
      {"another key", deriveClusterKey(std::string(64, 'q'), "c1")},
      {"another cluster's identity", deriveClusterKey(std::string(64, 'k'), "c2")},
  };
  for (const Case& c : cases) {
    Pair p = connect(c.clientKey, kKey);
    EXPECT_FALSE(p.server) << c.what;
    EXPECT_FALSE(p.client) << c.what;
    EXPECT_NE(p.serverError.find("the TLS handshake failed"), std::string::npos) << c.what << ": " << p.serverError;
  }
  // A peer speaking in the clear gets nothing either.
  SocketPair s;
  std::string error;
  auto server = std::async(std::launch::async, [&] { return TlsLink::handshake(s.server, true, kKey, &error); });
  const std::string hello = "plain frames, no TLS\n";
  ASSERT_EQ(::write(s.client, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  EXPECT_FALSE(server.get());
  EXPECT_NE(error.find("the TLS handshake failed"), std::string::npos) << error;
  ::close(s.client);
}

TEST(TlsLink, APeerThatStopsReadingIsDroppedOnceItsQueueIsFull) {
  Seen atServer;
  Pair p = connect(kKey, kKey);
  ASSERT_TRUE(p.client && p.server);
  atServer.start(*p.server);  // the client's end never runs: nothing reads what the server sends
  const std::string chunk(1u << 20, 'y');
  int sent = 0;
  while (sent < 64 && p.server->send(5, 1, 1, chunk)) ++sent;
  EXPECT_LT(sent, 64);
  // Each frame is the chunk and its header: the queue takes at least one frame less than its bound
  // in chunks, and more when the I/O thread wrote some into the socket meanwhile.
  EXPECT_GE(sent, static_cast<int>(TlsLink::kMaxQueuedBytes / chunk.size()) - 1);
  ASSERT_TRUE(atServer.await([&] { return atServer.wasClosed; }));
  EXPECT_NE(atServer.closed.find("stopped reading"), std::string::npos) << atServer.closed;
}

TEST(TlsLink, APeerWithAsManyRequestsInWorkAsItMayHaveIsNotReadUntilOneEnds) {
  Pair p = connect(kKey, kKey);
  ASSERT_TRUE(p.client && p.server);
  std::mutex mu;
  std::condition_variable cv;
  uint32_t seen = 0;
  p.server->start(
      [&](wire::Frame&) {
        p.server->beginTask();  // in work until the test ends it
        std::lock_guard<std::mutex> lock(mu);
        ++seen;
        cv.notify_all();
      },
      [](const std::string&) {});
  Seen atClient;
  atClient.start(*p.client);
  for (uint32_t k = 0; k < TlsLink::kMaxTasks + 20; ++k) ASSERT_TRUE(p.client->send(5, 2, k, "request"));
  auto count = [&](uint32_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen >= n; });
  };
  ASSERT_TRUE(count(TlsLink::kMaxTasks));
  // The link holds what it read past the bound; nothing more is handed on while all are in work.
  env::realSleepFor(std::chrono::milliseconds(300));
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(seen, TlsLink::kMaxTasks);
  }
  p.server->endTask();
  EXPECT_TRUE(count(TlsLink::kMaxTasks + 1));
  for (int k = 0; k < 20; ++k) p.server->endTask();
  EXPECT_TRUE(count(TlsLink::kMaxTasks + 20));
  p.client.reset();
  p.server.reset();
}

TEST(ClusterKey, KeyFilesAreTheirOwnersAndOfAFewBytesAtLeast) {
  char tmpl[] = "/tmp/zqkeyXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto write = [&](const std::string& name, const std::string& bytes, mode_t mode) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << bytes;
    ::chmod(path.c_str(), mode);
    return path;
  };
  ClusterKey key;
  std::string error;
  ASSERT_TRUE(loadClusterKey(write("good", std::string(64, 'k'), 0600), "c1", &key, &error)) << error;
  EXPECT_EQ(key.psk, kKey.psk);
  EXPECT_EQ(key.psk.size(), 48u);
  EXPECT_NE(deriveClusterKey(std::string(64, 'k'), "c2").psk, key.psk);
  EXPECT_FALSE(loadClusterKey(write("shared", std::string(64, 'k'), 0640), "c1", &key, &error));
  EXPECT_NE(error.find("must be 0600"), std::string::npos) << error;
  EXPECT_FALSE(loadClusterKey(write("short", "abc", 0600), "c1", &key, &error));
  EXPECT_NE(error.find("not 16 to 4096"), std::string::npos) << error;
  EXPECT_FALSE(loadClusterKey(dir + "/none", "c1", &key, &error));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zq::node
