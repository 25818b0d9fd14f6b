/*
 * Runs a resource manager's main loop against the process-wide FrameworkLink, which delivers
 * daemon requests and carries status, inform text and completion messages back. The constructor
 * opens the link and registers the daemon with it; handleSRC then takes requests one by one and
 * hands each to a virtual slot. Text a slot prints through dae_inform_printf travels under the
 * sequence number of the request being served, kept in thread-local state. A normal stop only sets
 * a flag that the loop tests before taking the next request.
 */
#include "platform/rmf/rm_daemon.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/cu/env.h"
#include "platform/rmf/rm_link.h"
#include "platform/rmf/rm_rmcp.h"
#include "platform/tr/trace.h"

using qopl_rmf2v::detail::FrameworkLink;

namespace {
// The daemon request being answered on the main loop (dae_inform_printf's target).
thread_local uint32_t tInformSeq = 0;
thread_local bool tInforming = false;
}  // namespace

// Sends text only while handleSRC serves a request with a nonzero sequence number, and only from
// that thread, because the flag is thread-local; elsewhere it returns 0. Text beyond 4095 bytes is
// cut.
int dae_inform_printf(const char* format, ...) {
  if (!tInforming) return 0;
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  zq::wire::Writer w;
  w.str(buf);
  FrameworkLink::instance().send(zq::wire::MSG_DAE_INFORM, tInformSeq, w.take());
  return n;
}

namespace qopl_rmf2v {

RMDaemon::RMDaemon(const char* name, unsigned, unsigned, const char* defaultTraceSpec, const char* fullTraceSpec, int)
    : its_name(name ? name : ""),
      its_defaultSpec(defaultTraceSpec ? defaultTraceSpec : ""),
      its_fullSpec(fullTraceSpec ? fullTraceSpec : "") {
  if (!its_defaultSpec.empty()) tr_set_trace_levels_1(its_defaultSpec.c_str());
  FrameworkLink::instance().ensureOpen(its_name);
  FrameworkLink::instance().setDaemon(this);
}

RMDaemon::~RMDaemon() {
  FrameworkLink::instance().setDaemon(nullptr);
  // Destroying a joinable std::thread would terminate the process, so an init thread that
  // handleSRC has not joined is let go.
  if (its_initThread.joinable()) its_initThread.detach();
}

const char* RMDaemon::getClusterName() const {
  // Evaluated once, at the first call, and kept for the life of the process: a link that connects
  // later does not change the answer.
  static const std::string cluster = [] {
    zq::wire::HelloAck a = FrameworkLink::instance().ack();
    return FrameworkLink::instance().connected() && !a.clusterName.empty() ? a.clusterName : std::string("IW");
  }();
  return cluster.c_str();
}

void RMDaemon::startInitThread(void* token) {
  // Call this once: assigning over a still joinable thread terminates the process. The handler
  // turns a std::exception into a message and exit code 1, where an escaping one would end in
  // std::terminate.
  its_initThread = std::thread([this, token] {
    try {
      mainInitThread(token);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: the init thread ended with an exception: %s\n", its_name.c_str(), e.what());
      zq::env::exit(1);
    }
  });
}

int RMDaemon::handleSRC(int) {
  // Outside a domain there are no daemon requests to serve: the init thread decides the
  // daemon's fate (it exits in IW mode) before the main loop may end.
  if (!FrameworkLink::instance().connected() && its_initThread.joinable()) its_initThread.join();
  uint32_t seq = 0;
  zq::wire::DaemonRequest req;
  while (!its_stop && FrameworkLink::instance().nextDaemonRequest(&seq, &req)) {
    tInformSeq = seq;
    tInforming = seq != 0;
    switch (req.request) {
      case RM_REQ_STOP_NORMAL: stopNormal(); break;
      case RM_REQ_STOP_FORCE: stopForce(); break;
      case RM_REQ_STOP_CANCEL: stopCancel(); break;
      case RM_REQ_TRACE_ON: traceOn(); break;
      case RM_REQ_TRACE_OFF: traceOff(); break;
      case RM_REQ_REFRESH: refresh(); break;
      case RM_REQ_STATUS: dae_inform_printf("%s\n", getStatus()); break;
      case RM_REQ_TRACE_DETAIL: traceDetail(); break;
      case RM_REQ_DEBUG: debugControl(); break;
      default: {
        // The text always ends with a NUL, whatever its length.
        std::string text = req.text;
        otherRequest(req.request, req.parm1, req.parm2, text.c_str(), static_cast<int>(text.size()));
      }
    }
    // Sent after the slot returned, so the request's inform text goes out first. Sequence number 0
    // gets no completion message.
    if (seq != 0) {
      zq::wire::Writer done;
      done.str("");
      FrameworkLink::instance().send(zq::wire::MSG_DAEMON_DONE, seq, done.take());
    }
    tInforming = false;
  }
  return its_exitCode;
}

void RMDaemon::exitNoRestart(int code) {
  std::string ack;
  // Waits for the domain process to record the wish, so the exit is not taken for a crash.
  FrameworkLink::instance().call(zq::wire::MSG_NORESTART, "", &ack, std::chrono::seconds(5));
  zq::env::exitNoRestart(code);
}

void RMDaemon::setStatusString(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  {
    std::lock_guard<std::mutex> lock(its_statusMu);
    its_status = buf;
  }
  zq::wire::Writer w;
  w.str(buf);
  FrameworkLink::instance().send(zq::wire::MSG_STATUS, 0, w.take());
}

std::string RMDaemon::getStatusString() const {
  std::lock_guard<std::mutex> lock(its_statusMu);
  return its_status;
}

// The loop still sends this request's completion message before it sees the flag and returns the
// exit code.
void RMDaemon::stopNormal() {
  its_stop = true;
  its_exitCode = 0;
}
void RMDaemon::stopForce() { exitNoRestart(0); }
void RMDaemon::traceOn() {
  if (!its_defaultSpec.empty()) tr_set_trace_levels_1(its_defaultSpec.c_str());
}
void RMDaemon::traceOff() { tr_set_trace_levels_1("*:*=0"); }
void RMDaemon::traceDetail() {
  if (!its_fullSpec.empty()) tr_set_trace_levels_1(its_fullSpec.c_str());
}
const char* RMDaemon::getStatus() {
  std::lock_guard<std::mutex> lock(its_statusMu);
  return its_status.c_str();
}
int RMDaemon::otherRequest(short, short, short, const void*, int) { return 0; }

}  // namespace qopl_rmf2v
