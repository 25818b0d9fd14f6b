#include "platform/cu/runnable.h"

#include <errno.h>

#include <cstdio>
#include <system_error>

#include "platform/cu/trace_component.h"

namespace qopl_base {
namespace {

void traceEscape(const char* what) {
  if (auto* trace = getPlatformTrace()) {
    trace->recordFmtString(0, 1, -1, "CRunnable: thread ended by an exception: %s", what);
  } else {
    std::fprintf(stderr, "CRunnable: thread ended by an exception: %s\n", what);
  }
}

}  // namespace

CRunnable::CRunnable(int detachState, int scope, int joinable, int stackSize)
    : its_joinable(joinable) {}

CRunnable::~CRunnable() {
  // Only reached with a running thread when the derived class forgot to stop it; the body
  // can no longer run its derived part, so the best left is to wait for it.
  std::lock_guard<std::mutex> lock(its_mutex);
  if (its_thread.joinable() && its_thread.get_id() != std::this_thread::get_id()) {
    its_stop = true;
    its_thread.join();
  } else if (its_thread.joinable()) {
    its_thread.detach();
  }
}

int CRunnable::start(void* argument) {
  std::lock_guard<std::mutex> lock(its_mutex);
  if (its_running) return EBUSY;
  if (its_thread.joinable()) its_thread.join();  // the previous run has ended: start again
  its_stop = false;
  its_result = nullptr;
  its_running = true;
  try {
    its_thread = std::thread(&CRunnable::body, this, argument);
  } catch (const std::system_error&) {
    its_running = false;
    return EAGAIN;
  }
  if (its_joinable == 0) its_thread.detach();
  return 0;
}

void CRunnable::body(void* argument) {
  try {
    handleSyncSignals();
    its_result = run(argument);
  } catch (const std::exception& e) {
    traceEscape(e.what());
    handled(&e);
  } catch (...) {
    traceEscape("(not a standard exception)");
    handled(nullptr);
  }
  its_running.store(false, std::memory_order_release);
}

void CRunnable::handled(const std::exception* e) {
  try {
    handleException(e);
  } catch (...) {
    traceEscape("(thrown by handleException)");
  }
}

int CRunnable::handleException(const std::exception* e) { return 0; }

void CRunnable::handleSyncSignals() {}

void CRunnable::syncStop() {
  its_stop.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> lock(its_mutex);
  if (its_thread.joinable() && its_thread.get_id() != std::this_thread::get_id()) its_thread.join();
}

}  // namespace qopl_base
