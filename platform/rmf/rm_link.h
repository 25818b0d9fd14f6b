// The process's one connection to the domain process as a resource manager, shared by the
// daemon object and the control point. Private to the framework.
//
// Threads: any thread. Requests for control points run on a pool of request threads; daemon
// requests wait for the main loop (RMDaemon::handleSRC); replies wake their callers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cu/env.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"
#include "platform/rmc/worker_pool.h"

namespace qopl_rmf2v {

class RMRmcp;
class RMDaemon;

namespace detail {

class FrameworkLink {
 public:
  static FrameworkLink& instance();

  // Connects once, with the program name of the first caller; false when there is no domain.
  bool ensureOpen(const std::string& program);
  bool connected();
  zq::wire::HelloAck ack();
  bool send(uint16_t type, uint32_t seq, const std::string& body);
  // Sends and waits for the reply of the same type and sequence number.
  bool call(uint16_t type, const std::string& body, std::string* reply, zq::env::Duration limit);

  // Publishes the control point (null: withdraws it); request threads wait until one is set.
  void setRmcp(RMRmcp* rmcp);
  RMRmcp* rmcp();
  void setDaemon(RMDaemon* daemon);
  RMDaemon* daemon();

  // Blocks until a daemon request arrives (true) or the connection is lost (false).
  bool nextDaemonRequest(uint32_t* seq, zq::wire::DaemonRequest* request);
  void stopWaiting();

 private:
  FrameworkLink() = default;
  void onFrame(zq::wire::Frame& f);
  void onClose();

  std::mutex mu_;
  std::condition_variable cv_;
  bool tried_ = false;
  bool open_ = false;
  bool stopped_ = false;
  bool lost_ = false;  // the connection was open and closed
  zq::wire::HelloAck ack_;
  zq::wire::DomainLink link_;
  RMRmcp* rmcp_ = nullptr;
  RMDaemon* daemon_ = nullptr;
  uint32_t nextSeq_ = 1;
  std::map<uint32_t, std::pair<bool, std::string>> replies_;
  std::deque<std::pair<uint32_t, zq::wire::DaemonRequest>> daemonRequests_;
  // Never destroyed, as the link.
  zq::wire::WorkerPool* pool_ = new zq::wire::WorkerPool(zq::env::rmRequestThreads());
};

}  // namespace detail
}  // namespace qopl_rmf2v
