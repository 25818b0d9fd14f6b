// A test event server on a loopback port: accepts one connection at a time, optionally writes a
// peer answer first, and records the data of every frame it reads.
#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event_delivery/transport/socket/eipc.h"

class TestEventServer {
 public:
  // port 0: any free port. `answer` is written to every new connection.
  explicit TestEventServer(int port = 0, std::string answer = "") : answer_(std::move(answer)) {
    int err = 0;
    server_ = eipc_create_remote_server_on(htonl(INADDR_LOOPBACK), htons(static_cast<uint16_t>(port)), 64, &err);
    if (server_ == nullptr) return;
    uint16_t p = 0;
    eipc_query(server_, &p, &err);
    port_ = ntohs(p);
    thread_ = std::thread([this] { run(); });
  }
  ~TestEventServer() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    eipc_destroy_handle(server_);
    server_ = nullptr;
  }
  bool ok() const { return server_ != nullptr; }
  int port() const { return port_; }
  std::vector<std::string> frames() {
    std::lock_guard<std::mutex> g(mutex_);
    return frames_;
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mutex_);
    return frames_.size();
  }
  int connections() const { return connections_; }

 private:
  void run() {
    const EipcWait wait{0, 50000};
    while (!stop_) {
      int status = 0;
      int err = 0;
      EipcHandle* c = eipc_timed_accept(server_, &wait, &status, &err);
      if (c == nullptr) continue;
      ++connections_;
      if (!answer_.empty()) eipc_ssend(c, answer_.data(), static_cast<long>(answer_.size()), 0, 0, &err);
      while (!stop_) {
        int ready = _imp_eipc_timed_check_read(c, &wait);
        if (ready == 0) continue;
        char* data = nullptr;
        long length = 0;
        int type = 0;
        uint32_t word = 0;
        if (ready < 0 || eipc_recv(c, &data, &length, &type, &word, &err) != 0) break;
        std::lock_guard<std::mutex> g(mutex_);
        frames_.emplace_back(data, static_cast<size_t>(length));
        free(data);
      }
      eipc_destroy_handle(c);
    }
  }
  std::string answer_;
  EipcHandle* server_ = nullptr;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> frames_;
};
