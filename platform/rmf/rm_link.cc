/*
 * Holds the process's single connection to the domain process and sorts what arrives on it. The
 * first ensureOpen connects and starts a reader. From then on onFrame posts control-point requests
 * to the pool, queues daemon requests for nextDaemonRequest and gives other frames to the call
 * waiting under their sequence number. One mutex guards the shared state, and one condition
 * variable serves three kinds of waiter, so each wait tests its own predicate.
 */
#include "platform/rmf/rm_link.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/cu/env.h"
#include "platform/rmf/rm_rmcp.h"

namespace qopl_rmf2v::detail {

using namespace zq::wire;

FrameworkLink& FrameworkLink::instance() {
  // Never destroyed: request threads may still run while the process exits.
  static FrameworkLink* gpLink = new FrameworkLink();
  return *gpLink;
}

// The lock is held through the handshake, so a second caller waits and then gets the first
// caller's result. A failed attempt is final, because tried_ is set before anything can fail.
bool FrameworkLink::ensureOpen(const std::string& program) {
  std::lock_guard<std::mutex> lock(mu_);
  if (tried_) return open_;
  tried_ = true;
  if (domainSocketPath("").empty()) return false;
  Hello h;
  h.role = ROLE_RM;
  h.node = zq::env::nodeNumber();
  h.pid = static_cast<uint32_t>(::getpid());
  h.program = program;
  std::string error;
  if (!link_.open("", FAMILY_RM, h, &ack_, &error)) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
    return false;
  }
  open_ = true;
  // open_ is already set here, so an onClose that comes at once clears it afterwards and the loss
  // is not overwritten.
  link_.startReader([this](Frame& f) { onFrame(f); }, [this] { onClose(); });
  return true;
}

bool FrameworkLink::connected() {
  std::lock_guard<std::mutex> lock(mu_);
  return open_;
}

HelloAck FrameworkLink::ack() {
  std::lock_guard<std::mutex> lock(mu_);
  return ack_;
}

bool FrameworkLink::send(uint16_t type, uint32_t seq, const std::string& body) {
  return link_.send(FAMILY_RM, type, seq, body);
}

bool FrameworkLink::call(uint16_t type, const std::string& body, std::string* reply, zq::env::Duration limit) {
  uint32_t seq;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!open_) return false;
    seq = nextSeq_++;
    // The entry exists before the frame leaves, so that even an immediate reply finds its place.
    replies_[seq] = {false, {}};
  }
  if (!send(type, seq, body)) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_.erase(seq);
    return false;
  }
  std::unique_lock<std::mutex> lock(mu_);
  bool got = zq::env::clock().waitFor(cv_, lock, limit, [&] { return replies_[seq].first || !open_; });
  // The wait also ends when the connection closes, so a reply counts only if it was stored. One
  // that came just before the close is still returned.
  got = got && replies_[seq].first;
  if (got) *reply = std::move(replies_[seq].second);
  replies_.erase(seq);
  return got;
}

void FrameworkLink::onFrame(Frame& f) {
  if (f.family != FAMILY_RM) return;
  if (f.type == MSG_CP_REQUEST) {
    // Handed on without the link's lock and without waking its other waiters (the daemon
    // requests' thread, the callers waiting for replies): a request concerns none of them.
    auto req = std::make_shared<Request>();
    if (!decode(f.body, req.get())) return;
    // Several requests run at once; each waits for the control point to be set.
    pool_->post([this, seq = f.seq, req] {
      RMRmcp* rmcp;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return rmcp_ != nullptr; });
        rmcp = rmcp_;
      }
      rmcp->serve(seq, *req);
    });
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (f.type == MSG_DAEMON_REQUEST) {
      DaemonRequest d;
      if (!decode(f.body, &d)) return;
      daemonRequests_.emplace_back(f.seq, std::move(d));
    } else {
      auto it = replies_.find(f.seq);
      // A reply whose call has timed out finds no entry and is dropped.
      if (it != replies_.end()) it->second = {true, std::move(f.body)};
    }
  }
  cv_.notify_all();
}

void FrameworkLink::onClose() {
  RMRmcp* rmcp;
  {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = false;
    lost_ = true;
    rmcp = rmcp_;
    cv_.notify_all();
  }
  // Called without the lock, because connectionLost calls stopWaiting, which takes the same mutex.
  if (rmcp) rmcp->connectionLost();
}

void FrameworkLink::setRmcp(RMRmcp* rmcp) {
  bool lost;
  {
    std::lock_guard<std::mutex> lock(mu_);
    rmcp_ = rmcp;
    // Read in the same locked step that publishes the pointer: a loss is then seen either here or
    // by onClose, whichever comes second.
    lost = lost_;
    cv_.notify_all();
  }
  // A connection lost before the object was published is reported to it now.
  if (rmcp && lost) rmcp->connectionLost();
}
RMRmcp* FrameworkLink::rmcp() {
  std::lock_guard<std::mutex> lock(mu_);
  return rmcp_;
}
void FrameworkLink::setDaemon(RMDaemon* daemon) {
  std::lock_guard<std::mutex> lock(mu_);
  daemon_ = daemon;
}
RMDaemon* FrameworkLink::daemon() {
  std::lock_guard<std::mutex> lock(mu_);
  return daemon_;
}

bool FrameworkLink::nextDaemonRequest(uint32_t* seq, DaemonRequest* request) {
  std::unique_lock<std::mutex> lock(mu_);
  // Queued requests are handed out before a loss or a stop is reported. Before the first
  // connection attempt the wait goes on, since tried_ is still false.
  cv_.wait(lock, [&] { return !daemonRequests_.empty() || (tried_ && !open_) || stopped_; });
  if (daemonRequests_.empty()) return false;
  *seq = daemonRequests_.front().first;
  *request = std::move(daemonRequests_.front().second);
  daemonRequests_.pop_front();
  return true;
}

void FrameworkLink::stopWaiting() {
  std::lock_guard<std::mutex> lock(mu_);
  stopped_ = true;
  cv_.notify_all();
}

}  // namespace qopl_rmf2v::detail
