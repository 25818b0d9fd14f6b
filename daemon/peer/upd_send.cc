// The update controller's side of a block: sending it (locally on a single provider, else in a
// MESSAGE protocol), its protocol on every daemon (apply, commit, abort), the end of its protocol
// on the master, and the registry's versions and whole configuration.
#include <exception>
#include <mutex>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/node.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/message.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

using Lock = std::unique_lock<Qel_Mutex>;

// A null DROMA counts as not allowed. sendUpdate() makes this test for COMMAND_UPD and RMC_UPD
// before it dereferences its_pDROMA, so without one a command ends as invalid and a resource
// manager's changes stay pending.
bool updAllowed(DROMA* droma, bool rmc) { return droma != nullptr && droma->updAllowed(rmc); }
// An update with no object to hand its completion to has a thread blocked in wait(); the others
// get their result through handOver().
bool waits(const UpdObj* u) { return u->getObj() == nullptr; }
unsigned myNodeNum(DROMA* droma) { return droma != nullptr ? droma->getMyNodeNum() : 0; }

// The registry tree's mount span, from the apply of a block to its commit or abort.
void mount(qopl_rmf2v::RMVerUpd* verUpd) {
  if (verUpd != nullptr && verUpd->getTree() != nullptr) verUpd->getTree()->mountTree();
}
void unmount(qopl_rmf2v::RMVerUpd* verUpd) {
  if (verUpd != nullptr && verUpd->getTree() != nullptr) verUpd->getTree()->unmountTree();
}

// Releases the error held before it stores the new one, so passing nullptr clears it and a second
// failure does not leak the first.
void setError(cu_error_t*& error, cu_error_t* value) {
  if (error != nullptr) cu_rel_error_1(error);
  error = value;
}

}  // namespace

// Both flags change under one lock. When a failing apply turns from applying to abstained,
// awaitAbstentions() therefore never sees an instant with both false.
void UpdCtl::setAbstaining(bool abstained, bool applying) {
  {
    std::lock_guard<std::mutex> g(its_AbstainMu);
    its_Abstained = abstained;
    its_Applying = applying;
  }
  its_AbstainCv.notify_all();
}

bool UpdCtl::abstained() {
  std::lock_guard<std::mutex> g(its_AbstainMu);
  return its_Abstained;
}

// Returns true at once when no block is being applied or abstained from, and false if that is
// still not so when the limit runs out.
bool UpdCtl::awaitAbstentions(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(its_AbstainMu);
  return its_AbstainCv.wait_for(g, limit, [this] { return !its_Applying && !its_Abstained; });
}

// Sends the collected changes as one block. UPD_SENT_RC and UPD_QUEUED_RC mean that the outcome
// comes later through UpdComplete(); if u has a waiting thread, the call blocks and returns the
// final result instead. On the early refusals u gets no result here, so the caller must take it
// from the return value.
upd_rc_t UpdCtl::sendUpdate(upd_type_t kind, UpdObj* u) {
  Lock g(its_UpdateLock);
  its_pUpd2 = nullptr;
  if (its_UpdInvalid || (kind == COMMAND_UPD && !updAllowed(its_pDROMA, false))) {
    g.unlock();
    dropChanges();
    g.lock();
    its_InCmd = its_InEnd = its_Pending = false;
    g.unlock();
    nextBgn();
    return UPD_INVALID_RC;
  }
  if (kind == RMC_UPD && !updAllowed(its_pDROMA, true)) {
    // Only the end is taken back; its_Pending stays as it was. startUpdates() returns early while
    // its_InEnd is set, so leaving it set would keep these changes from being sent later.
    its_InEnd = false;
    g.unlock();
    nextBgn();
    return UPD_PENDING_RC;
  }
  g.unlock();
  void* data = nullptr;
  int length = 0;
  try {
    if (its_Context.gpRMVerUpd != nullptr) its_Context.gpRMVerUpd->getUpdates(data, length);
  } catch (const std::exception& e) {
    markInvalid("UpdCtl::sendUpdate()", e.what());
    g.lock();
    its_InCmd = its_InEnd = its_Pending = false;
    g.unlock();
    if (u != nullptr) u->setRC(UPD_INVALID_RC);
    cancelUpd(nullptr);
    return UPD_INVALID_RC;
  }
  g.lock();
  its_InEnd = its_Pending = false;
  // Set before the block goes anywhere, and kept during a local commit too, so that startUpdates()
  // cannot send a second block beside this one. Each way out that starts no protocol has to clear
  // it again.
  its_InProtocol = true;
  its_pUpd2 = u;
  if (data == nullptr || length <= 0) {
    its_InProtocol = false;
    its_pUpd2 = nullptr;
    if (u != nullptr) u->setRC(UPD_SUCCESSFUL_RC);
    g.unlock();
    droma_trace(TR_INFO, 2, 4320, "UpdCtl::sendUpdate() no changes to send");
    nextBgn();
    return UPD_SUCCESSFUL_RC;
  }
  // Alone in the group, and no node joining meanwhile: applied and committed here. (The node's
  // lock, which keeps joins out, is taken after this one.)
  Node* self = its_Context.gpSelf;
  // A true result from preventJoin() sends the block through the protocol even with a single
  // provider. The local path holds joins out until allowJoin(), so no node can join between the
  // apply and the commit and miss the block.
  if (its_pDROMA->getProviderCt() <= 1 && (self == nullptr || !self->preventJoin())) {
    g.unlock();
    const upd_rc_t rc = commitLocally(data, length);
    if (u != nullptr) u->setRC(rc);
    if (self != nullptr) self->allowJoin();
    dropChanges();
    if (rc == UPD_FAILED_RC) cancelUpd(nullptr);
    // What waited for this block meanwhile goes on as after a protocol.
    UpdComplete(rc == UPD_SUCCESSFUL_RC ? HA_GS_VOTE_APPROVE : HA_GS_VOTE_REJECT, false);
    nextBgn();
    return rc;
  }
  // This is the answer for a caller that does not wait. UpdComplete() relies on UPD_QUEUED_RC to
  // know that a command's result is still to come.
  upd_rc_t rc = kind == RMC_UPD ? UPD_SENT_RC : UPD_QUEUED_RC;
  try {
    auto* m = new Message(new MsgHdr(its_Context, SENDDELTAS_MSGID, 1, myNodeNum(its_pDROMA), false),
                          static_cast<char*>(data), length, true, false);
    if (u != nullptr) u->scheduled();
    droma_trace(TR_INFO, 2, 4321, "UpdCtl::sendUpdate() block of %d bytes to the group", length);
    if (!its_pDROMA->sendMsg(m)) delete m;  // no group to send to
  } catch (const std::exception& e) {
    markInvalid("UpdCtl::sendUpdate()", e.what());
    its_InCmd = false;
    its_InProtocol = false;
    its_pUpd2 = nullptr;
    g.unlock();
    if (u != nullptr) u->setRC(UPD_INVALID_RC);
    cancelUpd(nullptr);
    return UPD_INVALID_RC;
  }
  // The lock has been held since before sendMsg(), and UpdComplete() takes the same lock, so the
  // wake cannot come before this wait begins. The result is set before the wake, so getRC() then
  // reads the final one.
  if (u != nullptr && waits(u)) {
    // Touched only while the lock is held: the completion needs it to wake the update.
    u->wait(its_UpdateLock);
    rc = u->getRC();
  }
  g.unlock();
  nextBgn();
  return rc;
}

// Applies and commits the block with no vote, then reports the new committed version with
// sendState(). A failure gives UPD_FAILED_RC and leaves the controller usable, unless backing out
// fails as well.
upd_rc_t UpdCtl::commitLocally(const void* data, int length) {
  qopl_rmf2v::vu_version_t version = 0;
  bool applied = false;
  try {
    mount(its_Context.gpRMVerUpd);
    its_Context.gpRMVerUpd->applyUpdates(data, length);
    applied = true;
    its_Context.gpRMVerUpd->commitUpdates(data, length);
    its_Context.gpRMVerUpd->getCommittedVersion(version);
    unmount(its_Context.gpRMVerUpd);
  } catch (const std::exception& e) {
    droma_trace(TR_ERRORS, 1, 4322, "UpdCtl::sendUpdate() - %s", e.what());
    // Only a block whose apply succeeded is backed out. If applyUpdates() itself throws, applied
    // is still false and the tree is just unmounted. The abort comes before the unmount because it
    // works on the mounted tree's changes.
    if (applied) {
      try {
        its_Context.gpRMVerUpd->abortUpdates();
      } catch (const std::exception& a) {
        markInvalid("UpdCtl::sendUpdate()", a.what());
      }
    }
    unmount(its_Context.gpRMVerUpd);
    return UPD_FAILED_RC;
  }
  droma_trace(TR_INFO, 2, 4323, "UpdCtl::sendUpdate() committed alone, version %llu",
              static_cast<unsigned long long>(version));
  its_pDROMA->sendState(version);
  return UPD_SUCCESSFUL_RC;
}

void UpdCtl::UpdComplete(ha_gs_vote_value_t vote) { UpdComplete(vote, true); }

// Ends the block under way, then starts what became pending meanwhile. With carried false, as
// after a local commit, its_pUpd2 is forgotten without being woken, since sendUpdate() has already
// set its result.
void UpdCtl::UpdComplete(ha_gs_vote_value_t vote, bool carried) {
  Lock g(its_UpdateLock);
  if (UpdObj* u = carried ? its_pUpd2 : nullptr) {
    its_pUpd2 = nullptr;
    u->setRC(vote == HA_GS_VOTE_APPROVE ? UPD_SUCCESSFUL_RC : UPD_FAILED_RC);
    // Read before the update is woken or handed over: an update that is not RMC_UPD must not be
    // touched after that.
    const bool rmc = u->getType() == RMC_UPD;
    if (waits(u)) {
      u->wake();
    } else {
      handOver(u, END_DONE, true);
    }
    // Then the send's hand-over closes (the delivery counts already, so this is never an early
    // last one); u is not touched after it.
    if (rmc) u->descheduled();
  }
  its_InProtocol = false;
  its_pUpd2 = nullptr;
  droma_trace(TR_INFO, 2, 4324, "UpdCtl::UpdComplete() %s, pending %d", gs_vote_type_name(vote), its_Pending ? 1 : 0);
  if (!its_Pending) return;
  if (its_BufType == COMMAND_UPD && its_InEnd && its_pUpd != nullptr) {
    UpdObj* w = its_pUpd;
    its_pUpd = nullptr;
    // A waiting update is only woken; this call does not send its block. For one without a waiting
    // thread the block is sent here, with the lock released because sendUpdate() takes it itself.
    if (waits(w)) {
      w->wake();
      return;
    }
    g.unlock();
    const upd_rc_t rc = sendUpdate(COMMAND_UPD, w);
    // Anything but UPD_QUEUED_RC is already final. For example, an empty block returns
    // UPD_SUCCESSFUL_RC and no protocol will complete it, so the result is delivered here.
    if (rc != UPD_QUEUED_RC) {
      w->setRC(rc);
      handOver(w, END_DONE, true);
    }
    return;
  }
  if (its_BufType == RMC_UPD && !its_InBgn) {
    its_InEnd = true;
    g.unlock();
    sendUpdate(RMC_UPD, nullptr);
  }
}

void UpdCtl::startUpdates() {
  Lock g(its_UpdateLock);
  // Never a second block while one is carried or an end is under way.
  if (!its_Pending || its_BufType != RMC_UPD || its_InBgn || its_InEnd || its_InProtocol) return;
  // Claims the send before the lock is released: a second call arriving now finds its_InEnd set
  // and returns.
  its_InEnd = true;
  g.unlock();
  droma_trace(TR_INFO, 2, 4325, "UpdCtl::startUpdates() sending the pending changes");
  sendUpdate(RMC_UPD, nullptr);
}

ha_gs_vote_value_t UpdCtl::applyUpd(Message* m, ha_gs_vote_value_t vote, cu_error_t*& error, bool save, bool) {
  if (m == nullptr) return vote;
  const bool own = m->getType();  // this daemon sent the block
  // The vote selects the step: null or continue applies the block and returns this daemon's vote,
  // approve commits it, and any other value aborts it.
  const bool phase = vote == HA_GS_NULL_VOTE || vote == HA_GS_VOTE_CONTINUE;
  ha_gs_vote_value_t result = vote;
  bool committed = false;
  // A daemon whose own registry failed leaves the group and takes the group's configuration when
  // it comes back: its copy does not count, so it never votes against another daemon's block.
  auto abstain = [&] {
    setAbstaining(true, false);
    setError(error, nullptr);
    if (save) discardSnapshot();
    droma_trace(TR_ERRORS, 1, 4330, "UpdCtl::applyUpd() the registry failed: no vote against the block");
    return HA_GS_VOTE_APPROVE;
  };
  if (phase) {
    if (!own && its_RegistryFailed) return abstain();
    if (own) setAbstaining(false, false);  // never for a block of this daemon's
  } else if (!own && abstained()) {
    // Nothing of this block was applied here: nothing to commit or back out.
    setAbstaining(false, false);
    droma_trace(TR_INFO, 1, 4329, "UpdCtl::applyUpd() block of %s not applied here (the registry failed)",
                gs_vote_type_name(vote));
    return vote;
  }
  if (!its_UpdInvalid && its_Context.gpRMVerUpd != nullptr) {
    if (phase) {
      if (save) takeSnapshot();
      setError(error, nullptr);
      // Marks the apply as running before it starts, so awaitAbstentions() waits until it is known
      // whether this daemon abstains.
      if (!own) setAbstaining(false, true);
      try {
        mount(its_Context.gpRMVerUpd);
        its_Context.gpRMVerUpd->applyUpdates(m->getData(), m->getLen());
        result = HA_GS_VOTE_APPROVE;
        if (!own) setAbstaining(false, false);
      } catch (const std::exception& e) {
        // Unmounted before a possible abstain(): after abstaining, the commit or abort call
        // returns early and would never undo this mount.
        unmount(its_Context.gpRMVerUpd);
        droma_trace(TR_ERRORS, 1, 4326, "UpdCtl::applyUpd() block of %d bytes not applied: %s", m->getLen(), e.what());
        if (!own && its_RegistryFailed) return abstain();  // the failure this apply met
        if (!own) setAbstaining(false, false);
        setError(error, qopl_rmf::RMMapExceptionToError(e));
        result = HA_GS_VOTE_REJECT;
      }
    } else if (vote == HA_GS_VOTE_APPROVE) {
      try {
        its_Context.gpRMVerUpd->commitUpdates(m->getData(), m->getLen());
        // Set as soon as the commit is done. If unmount() or saveSnapshot() then throws, the
        // result is still approve, because the block is already in the registry.
        committed = true;
        unmount(its_Context.gpRMVerUpd);
        if (own) {
          its_Context.gpRMVerUpd->clearUpdates();
        } else if (save) {
          saveSnapshot();
        }
      } catch (const std::exception& e) {
        setError(error, qopl_rmf::RMMapExceptionToError(e));
        markInvalid("UpdCtl::applyUpd()", e.what());
      }
      // Skipped when the controller has become invalid, since the last branch then completes the
      // update with the result it works out.
      if (own && !its_UpdInvalid) UpdComplete(HA_GS_VOTE_APPROVE);
    } else {
      try {
        its_Context.gpRMVerUpd->abortUpdates();
        unmount(its_Context.gpRMVerUpd);
        if (own) its_Context.gpRMVerUpd->clearUpdates();
      } catch (const std::exception& e) {
        setError(error, qopl_rmf::RMMapExceptionToError(e));
        markInvalid("UpdCtl::applyUpd()", e.what());
      }
      if (!own && save) discardSnapshot();
      if (own && !its_UpdInvalid) {
        cancelUpd(nullptr);
        UpdComplete(HA_GS_VOTE_REJECT);
      }
    }
  }
  if (its_UpdInvalid) {
    discardSnapshot();
    cancelUpd(nullptr);
    if (phase) {
      result = HA_GS_VOTE_REJECT;
    } else {
      result = committed ? HA_GS_VOTE_APPROVE : HA_GS_VOTE_REJECT;
      UpdComplete(result);
    }
  }
  droma_trace(TR_INFO, 2, 4327, "UpdCtl::applyUpd() %s of %s: %s", own ? "own block" : "block", gs_vote_type_name(vote),
              gs_vote_type_name(result));
  return result;
}

// Gives the applied or the committed version. Without a registry it returns true with version 0;
// false means that reading failed, and the controller is then marked invalid.
bool UpdCtl::getCVN(unsigned long long& version, bool applied) {
  version = 0;
  if (its_Context.gpRMVerUpd == nullptr) return true;
  try {
    qopl_rmf2v::vu_version_t v = 0;
    if (applied) {
      its_Context.gpRMVerUpd->getAppliedVersion(v);
    } else {
      its_Context.gpRMVerUpd->getCommittedVersion(v);
    }
    version = v;
    return true;
  } catch (const std::exception& e) {
    markInvalid("UpdCtl::getCVN()", e.what());
    version = 0;
    return false;
  }
}

// Builds a message with the whole configuration. nullptr stands for no registry, a failed build or
// an empty configuration alike. An empty result's buffer is freed here; otherwise the buffer goes
// into the message and must not be freed by this method.
Message* UpdCtl::getConfig() {
  if (its_Context.gpRMVerUpd == nullptr) return nullptr;
  void* data = nullptr;
  int length = 0;
  try {
    its_Context.gpRMVerUpd->bldChanges(nullptr, data, length);
  } catch (const std::exception& e) {
    markInvalid("UpdCtl::getConfig()", e.what());
    return nullptr;
  }
  if (data == nullptr || length <= 0) {
    std::free(data);
    return nullptr;
  }
  droma_trace(TR_INFO, 2, 4328, "UpdCtl::getConfig() whole configuration of %d bytes", length);
  return new Message(new MsgHdr(its_Context, SENDCONFIG_MSGID, 1, myNodeNum(its_pDROMA), false),
                     static_cast<char*>(data), length, true, true);
}
