/*
 * Implements the cpg_* calls of Corosync inside the test process, over one state guarded by a
 * mutex. Multicasts, joins and the membership changes a test makes up become closures in one
 * queue, and an eventfd tells the dispatching thread that some are due. Dispatch runs them in
 * queue order, which gives the single total order of the stream.
 */
#include "platform/corosync/tests/model_cpg.h"

#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <corosync/cpg.h>

#include <deque>
#include <functional>
#include <mutex>

namespace zq::corosync::model {
namespace {

struct State {
  std::mutex mu;
  cpg_model_v1_data_t callbacks{};
  void* context = nullptr;
  int fd = -1;
  uint32_t pid = 0;
  // While set, multicasts get "try again" and queue nothing, but membership changes still queue,
  // so they reach the stream ahead of the messages being retried.
  bool held = false;
  size_t tryAgains = 0;
  std::vector<std::string> taken;
  std::deque<std::function<void(cpg_handle_t)>> due;  // to deliver at the next dispatch
};

State& state() {
  static State s;
  return s;
}

constexpr cpg_handle_t kHandle = 1;

// Call with the mutex held, so that cpg_finalize cannot close the descriptor in between. Signals
// add up: three before a dispatch leave a count of 3, and that one dispatch delivers all that is
// due.
void signal(State& s) {
  uint64_t one = 1;
  if (s.fd >= 0 && ::write(s.fd, &one, sizeof one) < 0) return;
}

}  // namespace

void hold(bool held) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().held = held;
}

size_t tryAgains() {
  std::lock_guard<std::mutex> lock(state().mu);
  return state().tryAgains;
}

std::vector<std::string> taken() {
  std::lock_guard<std::mutex> lock(state().mu);
  return state().taken;
}

// Wakes the dispatching thread even with nothing due, so that it goes round after a test moved its
// manual clock.
void poke() {
  std::lock_guard<std::mutex> lock(state().mu);
  signal(state());
}

void change(const std::vector<Member>& all, const std::vector<Member>& left, const std::vector<Member>& joined) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  auto addresses = [](const std::vector<Member>& list, uint32_t reason) {
    std::vector<cpg_address> out;
    for (const auto& [node, pid] : list) out.push_back(cpg_address{node, pid, reason});
    return out;
  };
  // The closure owns the address lists, since they must outlive this call until dispatch. The
  // callback is copied now, so cpg_model_initialize must have run before.
  s.due.push_back([cb = s.callbacks.cpg_confchg_fn, a = addresses(all, CPG_REASON_JOIN),
                   l = addresses(left, CPG_REASON_LEAVE), j = addresses(joined, CPG_REASON_JOIN)](cpg_handle_t h) {
    const cpg_name name{};
    cb(h, &name, a.data(), a.size(), l.data(), l.size(), j.data(), j.size());
  });
  signal(s);
}

uint32_t pid() {
  std::lock_guard<std::mutex> lock(state().mu);
  return state().pid;
}

}  // namespace zq::corosync::model

using zq::corosync::model::kHandle;
using zq::corosync::model::kNode;
using zq::corosync::model::state;
using zq::corosync::model::State;

cs_error_t cpg_model_initialize(cpg_handle_t* handle, cpg_model_t, cpg_model_data_t* data, void*) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.callbacks = *reinterpret_cast<cpg_model_v1_data_t*>(data);
  s.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  s.pid = static_cast<uint32_t>(::getpid());
  s.held = false;
  s.tryAgains = 0;
  // Cleared here and not in cpg_finalize, so a test can still count messages after the replica
  // stopped.
  s.taken.clear();
  s.due.clear();
  *handle = kHandle;
  return CS_OK;
}

cs_error_t cpg_finalize(cpg_handle_t) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  return CS_OK;
}

cs_error_t cpg_fd_get(cpg_handle_t, int* fd) {
  std::lock_guard<std::mutex> lock(state().mu);
  *fd = state().fd;
  return CS_OK;
}

cs_error_t cpg_context_get(cpg_handle_t, void** context) {
  std::lock_guard<std::mutex> lock(state().mu);
  *context = state().context;
  return CS_OK;
}

cs_error_t cpg_context_set(cpg_handle_t, void* context) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().context = context;
  return CS_OK;
}

cs_error_t cpg_local_get(cpg_handle_t, unsigned int* node) {
  *node = kNode;
  return CS_OK;
}

cs_error_t cpg_join(cpg_handle_t, const cpg_name* group) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  const cpg_name name = *group;
  const uint32_t pid = s.pid;
  // The ring goes first, then the group change with this process as sole member and sole joiner.
  s.due.push_back([cb = s.callbacks.cpg_totem_confchg_fn](cpg_handle_t h) {
    const uint32_t members[] = {kNode};
    cb(h, cpg_ring_id{kNode, 4}, 1, members);
  });
  s.due.push_back([cb = s.callbacks.cpg_confchg_fn, name, pid](cpg_handle_t h) {
    const cpg_address me{kNode, pid, CPG_REASON_JOIN};
    cb(h, &name, &me, 1, nullptr, 0, &me, 1);
  });
  signal(s);
  return CS_OK;
}

cs_error_t cpg_mcast_joined(cpg_handle_t, cpg_guarantee_t, const struct iovec* iov, unsigned int n) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.held) {
    ++s.tryAgains;
    return CS_ERR_TRY_AGAIN;
  }
  std::string msg;
  for (unsigned int k = 0; k < n; ++k) msg.append(static_cast<const char*>(iov[k].iov_base), iov[k].iov_len);
  s.taken.push_back(msg);
  // The sender gets its own message back through the stream; the closure is mutable because the
  // callback takes a non-const pointer.
  s.due.push_back([cb = s.callbacks.cpg_deliver_fn, pid = s.pid, msg](cpg_handle_t h) mutable {
    cb(h, nullptr, kNode, pid, msg.data(), msg.size());
  });
  signal(s);
  return CS_OK;
}

cs_error_t cpg_dispatch(cpg_handle_t handle, cs_dispatch_flags_t) {
  State& s = state();
  std::deque<std::function<void(cpg_handle_t)>> due;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    uint64_t count;
    // The read only resets the eventfd; its count is not used.
    if (::read(s.fd, &count, sizeof count) < 0) count = 0;
    due.swap(s.due);
  }
  // Run without the mutex, because a callback may call cpg_* functions that lock it. What it
  // queues waits for the next dispatch.
  for (auto& f : due) f(handle);
  return CS_OK;
}
