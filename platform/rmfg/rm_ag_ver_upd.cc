/*
 * Takes one class's registry through replicated changes and whole copies. On the leader, replicate
 * records a change in its_vu, takes the resulting byte block and sends both to each member, where
 * applyLocal stages them and commitLocal or abortLocal ends them; handlePeer is the receiving end
 * of that path. joinStep, called in each membership round, founds the group or installs the
 * leader's whole block. The commit listener turns what the registry reports into control point
 * calls and reads its_committing to know the change under way. its_updateMu serialises changes
 * with copies handed out, its_stageMu guards the staged change; where both are held, its_updateMu
 * is taken first.
 */
#include "platform/rmfg/rm_ag_ver_upd.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "platform/cu/env.h"
#include "platform/rmc/c_values.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmfg/rm_ag_control_points.h"
#include "platform/rmfg/rm_gbl.h"
#include "platform/rmfg/rm_peer.h"

namespace qopl_rmf2v {

using zq::wire::Reader;
using zq::wire::Writer;

namespace {

using Key = cu_handle_key_t;

// An id of 0 becomes RM_COMMON_BAD_VALUE, so a refusal never carries a zero id. The text goes in
// as an argument of "%1$s", so percent signs in it are not read as a format.
cu_error_t* plainError(int id, const std::string& text) {
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, id ? id : qopl_rmf::RM_COMMON_BAD_VALUE, nullptr, nullptr, 0, 0, "%1$s", text.c_str());
  return e;
}

// The change's values for a handle, or null.
const RMAgChange::Item* itemOf(const RMAgChange* c, const zq_resource_handle_t& h) {
  if (!c) return nullptr;
  for (const auto& it : c->items) {
    if (cu_rsrcs_are_same_1(it.handle, h)) return &it;
  }
  return nullptr;
}

}  // namespace

// The order of the fields is the wire format: decode reads kind, options, count and then handle
// and values per item in the same order, so both must change together.
void RMAgChange::encode(Writer& w) const {
  w.u8(kind);
  w.str(options);
  w.u32(static_cast<uint32_t>(items.size()));
  for (const Item& it : items) {
    w.handle(zq::wire::toWire(it.handle));
    it.values.encode(w);
  }
}

bool RMAgChange::decode(Reader& r) {
  kind = static_cast<Kind>(r.u8());
  options = r.str();
  uint32_t n = r.count(24);
  items.clear();
  for (uint32_t k = 0; k < n && r.ok(); ++k) {
    Item it;
    it.handle = zq::wire::fromWire(r.handle());
    if (!it.values.decode(r)) return false;
    items.push_back(std::move(it));
  }
  // The kind was cast from a raw byte and is checked only here: 1 to 4 pass, 0 or 5 make the
  // change malformed. After false the object may be partly filled and must not be used.
  return r.ok() && kind >= ADD && kind <= CLASS;
}

// Commit effects of this group's registry, turned into control point changes and callbacks.
class RMAgVerUpd::Listener : public RMCommitListener {
 public:
  explicit Listener(RMAgVerUpd* owner) : iv_owner(owner) {}

  void resourceAdded(int classIndex, const zq_resource_handle_t& handle, const rm_attribute_value*, unsigned) override {
    // erase returns 1 when this copy has already reported the same handle as deleted: the two
    // cancel out and the control point stays. It returns 0 for a row that is new here, which goes
    // on to rowAdded.
    if (iv_full && iv_removed.erase(cu_handle_key_1(handle))) return;  // kept through a whole copy
    RMAgRccp* rccp = iv_owner->rccp();
    if (!rccp) return;
    rccp->rowAdded(handle);
    const RMAgChange* c = iv_owner->its_committing;
    const RMAgChange::Item* it = itemOf(c, handle);
    // Only a replicated ADD has a committed callback to run. A row that arrives with a whole copy
    // finds its_committing null and gets no more than its rowAdded.
    if (it && c->kind == RMAgChange::ADD) {
      zq_structured_data_t* opts = RMAgDecodeSd(c->options);
      try {
        rccp->newResourceCommitted(&handle, it->values.data(), it->values.size(), opts);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: newResourceCommitted failed: %s\n", rccp->getClassName(), e.what());
      }
      RMAgFreeSd(opts);
    }
  }
  void resourceChanged(int, const zq_resource_handle_t& handle, const rm_attribute_value* values,
                       unsigned count) override {
    RMAgRccp* rccp = iv_owner->rccp();
    if (!rccp) return;
    const RMAgChange* c = iv_owner->its_committing;
    const RMAgChange::Item* it = itemOf(c, handle);
    zq_structured_data_t* opts = c ? RMAgDecodeSd(c->options) : nullptr;
    // For a replicated change the class is given the values of the request's item, not those the
    // registry reports for the row.
    if (it) {
      rccp->rowChanged(handle, it->values.data(), it->values.size(), opts);
    } else if (iv_full) {
      // A whole copy writes every row in full: only the values that differ from the row before
      // the copy are changes (a class re-applying an unchanged value would act twice).
      RMAgValues changed = changedValues(handle, values, count);
      if (changed.size()) rccp->rowChanged(handle, changed.data(), changed.size(), nullptr);
    } else {
      rccp->rowChanged(handle, values, count, opts);
    }
    RMAgFreeSd(opts);
  }
  void resourceDeleted(int, const zq_resource_handle_t& handle) override {
    // A delete within a whole copy is only noted, since the same handle may be added again before
    // the copy ends; endFull deletes what is left. The handle is kept beside its key because
    // rowDeleted needs it in full.
    if (iv_full) {
      iv_removed.insert(cu_handle_key_1(handle));
      iv_handles[cu_handle_key_1(handle)] = handle;
      return;
    }
    RMAgRccp* rccp = iv_owner->rccp();
    if (!rccp) return;
    const RMAgChange* c = iv_owner->its_committing;
    zq_structured_data_t* opts = c && c->kind == RMAgChange::DEL ? RMAgDecodeSd(c->options) : nullptr;
    rccp->rowDeleted(handle, c && c->kind == RMAgChange::DEL, opts);
    RMAgFreeSd(opts);
  }
  void classChanged(int, const rm_attribute_value* values, unsigned count) override {
    if (RMAgRccp* rccp = iv_owner->rccp()) rccp->chgClassCommitted(values, count, nullptr);
  }

  // Before a whole copy is applied: the rows as they stand, to tell changed values apart.
  void beginFull() {
    iv_full = true;
    iv_removed.clear();
    iv_before.clear();
    RMAgRccp* rccp = iv_owner->rccp();
    if (!rccp) return;
    std::vector<int> ids;
    // Persistent attributes are numbered from 0, so a count of 3 reads ids 0, 1 and 2.
    for (uint32_t k = 0; k < iv_owner->its_def->persResAttrCount; ++k) ids.push_back(static_cast<int>(k));
    for (const auto& h : rccp->rcpHandles()) iv_before[cu_handle_key_1(h)] = rccp->readAttributes(h, ids);
  }
  // Keys still in iv_removed were deleted and not added again, so only these rows lose their
  // control point. It has to run after a failed copy too, or later deletes would go on being held
  // back.
  void endFull() {
    iv_full = false;
    RMAgRccp* rccp = iv_owner->rccp();
    for (const Key& k : iv_removed) {
      if (rccp) rccp->rowDeleted(iv_handles[k], false, nullptr);
    }
    iv_removed.clear();
    iv_handles.clear();
    iv_before.clear();
  }

 private:
  // With {1: 5, 2: 7} before the copy and {1: 5, 2: 9} written by it, the result holds only 2: 9.
  // A row or attribute that was not there before counts as changed; null values give an empty
  // list.
  RMAgValues changedValues(const zq_resource_handle_t& handle, const rm_attribute_value* values, unsigned count) {
    RMAgValues out;
    auto before = iv_before.find(cu_handle_key_1(handle));
    for (unsigned k = 0; values && k < count; ++k) {
      const rm_attribute_value* old = before == iv_before.end() ? nullptr : before->second.find(values[k].rm_attribute_id);
      // Comparing the encoded bytes compares contents, so two separate copies of an equal value
      // count as unchanged.
      if (!old || old->rm_data_type != values[k].rm_data_type ||
          zq::wire::encodeC(old->rm_data_type, old->rm_value) != zq::wire::encodeC(values[k].rm_data_type, values[k].rm_value))
        out.set(values[k]);
    }
    return out;
  }

  RMAgVerUpd* iv_owner;
  bool iv_full = false;
  std::set<Key> iv_removed;
  std::map<Key, zq_resource_handle_t> iv_handles;
  std::map<Key, RMAgValues> iv_before;
};

// Only the first entry names the class, but its_vu gets them all. The registry name is the
// program's name plus suffix, for example "rm_x" for no control point and the suffix "_x".
// addGroup comes last because from then on the membership thread can reach this object.
RMAgVerUpd::RMAgVerUpd(const RMVuObject* objects, int count, RMRmcpGbl* rmcp, const char* clusterName, void*,
                       const char* className, unsigned, const char* suffix)
    : its_rmcp(rmcp), its_className(className ? className : "") {
  if (!objects || count < 1 || !objects[0].pData) throw std::invalid_argument("RMAgVerUpd: no class definition");
  its_def = objects[0].pData;
  its_classIndex = static_cast<int>(objects[0].id);
  if (its_className.empty()) its_className = its_def->pClassName;
  std::string registry = std::string(rmcp ? rmcp->getName() : "rm") + (suffix ? suffix : "");
  its_vu = std::make_unique<RMVerUpd>(objects, count, clusterName, nullptr, registry.c_str());
  its_listener = std::make_unique<Listener>(this);
  its_vu->addCommitListener(its_listener.get());
  if (its_rmcp) its_rmcp->addGroup(this);
}

// Leaving the group list comes first, so that no new lookup finds this object. The listener is
// detached by hand because members are destroyed in reverse order: its_listener goes before
// its_vu, which would be left with a dangling pointer.
RMAgVerUpd::~RMAgVerUpd() {
  if (its_rmcp) its_rmcp->removeGroup(this);
  its_vu->removeCommitListener(its_listener.get());
}

int RMAgVerUpd::isReady(int) {
  if (!inStep()) return -1;
  return its_rmcp ? static_cast<int>(its_rmcp->groupMembers(its_className).size()) : 1;
}

// The result of the wait is not looked at: isReady tests again and gives -1 if the limit passed
// first. The inner scope releases its_readyMu before that call takes other locks.
int RMAgVerUpd::waitReady(zq::env::Duration limit) {
  {
    std::unique_lock<std::mutex> lock(its_readyMu);
    zq::env::clock().waitFor(its_readyCv, lock, limit, [&] { return inStep(); });
  }
  return isReady(-1);
}

// The flag is atomic but still set under its_readyMu: otherwise a waiter that had just found it
// false could miss the notification and sleep until its limit.
void RMAgVerUpd::markInStep() {
  {
    std::lock_guard<std::mutex> lock(its_readyMu);
    its_inStep = true;
  }
  its_readyCv.notify_all();
}

bool RMAgVerUpd::canFound() const { return its_vu->getTree()->registry()->setAsideAs().empty(); }

void RMAgVerUpd::giveUp() {
  std::string text = its_className + ": the registry " + its_vu->getTree()->registry()->path() +
                     " was damaged and is set aside as " + its_vu->getTree()->registry()->setAsideAs() +
                     "; no other node has a copy of it";
  std::fprintf(stderr, "%s: stopping without restart\n", text.c_str());
  std::fflush(stderr);
  // The call after this block ends the process when there is no daemon, and keeps the promise not
  // to return.
  if (RMDaemon* daemon = its_rmcp ? its_rmcp->getRMDaemon() : nullptr) {
    daemon->setStatusString("%s", text.c_str());
    daemon->exitNoRestart(1);
  }
  zq::env::exitNoRestart(1);
}

uint64_t RMAgVerUpd::committedVersion() {
  vu_version_t v = 0;
  its_vu->getCommittedVersion(v);
  return v;
}

// Looked up by name on each use, because the group exists before its class control point does.
// Callers must expect null.
RMAgRccp* RMAgVerUpd::rccp() {
  return its_rmcp ? dynamic_cast<RMAgRccp*>(its_rmcp->findRccpByName(its_className.c_str())) : nullptr;
}

void RMAgVerUpd::record(const RMAgChange& c) {
  for (const RMAgChange::Item& it : c.items) {
    switch (c.kind) {
      case RMAgChange::ADD: its_vu->addResource(its_classIndex, &it.handle, it.values.data(), it.values.size(), nullptr); break;
      case RMAgChange::CHG: its_vu->chgResource(its_classIndex, &it.handle, it.values.data(), it.values.size(), nullptr); break;
      case RMAgChange::DEL: its_vu->delResource(its_classIndex, &it.handle, nullptr); break;
      case RMAgChange::CLASS: its_vu->chgClass(its_classIndex, it.values.data(), it.values.size(), nullptr); break;
    }
  }
}

// First phase on one member. On success the tree stays mounted and the change staged until
// commitLocal or abortLocal; on a refusal nothing is staged. Without a class control point the
// callbacks are skipped and the block is staged all the same.
cu_error_t* RMAgVerUpd::applyLocal(const RMAgChange& c, const std::string& block) {
  std::lock_guard<std::recursive_mutex> lock(its_stageMu);
  if (its_staged) return plainError(qopl_rmf::RM_COMMON_BAD_VALUE, "another change of " + its_className + " is in progress");
  if (RMAgRccp* r = rccp()) {
    zq_structured_data_t* opts = RMAgDecodeSd(c.options);
    try {
      for (const RMAgChange::Item& it : c.items) {
        if (c.kind == RMAgChange::ADD) r->newResourceApplied(&it.handle, it.values.data(), it.values.size(), opts);
        if (c.kind == RMAgChange::DEL) r->delResourceApplied(&it.handle, opts);
        if (c.kind == RMAgChange::CHG) {
          if (RMAgRcp* rcp = r->findRcpByHandle(&it.handle)) rcp->chgResourceApplied(it.values.data(), it.values.size(), opts);
        }
      }
    } catch (const std::exception& e) {
      RMAgFreeSd(opts);
      return qopl_rmf::RMMapExceptionToError(e);
    }
    RMAgFreeSd(opts);
  }
  its_vu->getTree()->mountTree();
  try {
    its_vu->applyUpdates(block.data(), static_cast<int>(block.size()));
  } catch (const std::exception& e) {
    its_vu->getTree()->unmountTree();
    return qopl_rmf::RMMapExceptionToError(e);
  }
  its_staged = true;
  its_stagedAt = zq::env::monoNow();
  its_stagedBlock = block;
  // A copy is kept because the caller's change may be gone when the commit arrives: in handlePeer
  // it is a local of the APPLY request.
  its_stagedChange = std::make_unique<RMAgChange>(c);
  return nullptr;
}

// With nothing staged this does nothing, as when a late COMMIT follows the abort in joinStep. A
// failed commit is logged and the staging cleared anyway, so that the next change can be staged.
void RMAgVerUpd::commitLocal() {
  std::lock_guard<std::recursive_mutex> lock(its_stageMu);
  if (!its_staged) return;
  // commitUpdates calls the listener, which finds the items and options here. It must be null
  // again afterwards, or the rows of a later whole copy would be matched against this change.
  its_committing = its_stagedChange.get();
  try {
    its_vu->commitUpdates(its_stagedBlock.data(), static_cast<int>(its_stagedBlock.size()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: commit failed: %s\n", its_className.c_str(), e.what());
  }
  its_committing = nullptr;
  its_vu->getTree()->unmountTree();
  its_staged = false;
  its_stagedChange.reset();
  its_stagedBlock.clear();
}

// joinStep calls this with its_stageMu already held, which the recursive mutex allows.
void RMAgVerUpd::abortLocal() {
  std::lock_guard<std::recursive_mutex> lock(its_stageMu);
  if (!its_staged) return;
  try {
    its_vu->abortUpdates();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: abort failed: %s\n", its_className.c_str(), e.what());
  }
  its_vu->getTree()->unmountTree();
  its_staged = false;
  its_stagedChange.reset();
  its_stagedBlock.clear();
}

// The first refusal ends the round, and only members that staged the change are told its end. If
// node 1 leads and node 2 of 1, 2 and 3 refuses, applied holds just 1: node 1 aborts and node 3
// never hears of the change. A change that yields an empty block succeeds without asking anybody.
cu_error_t* RMAgVerUpd::replicate(const RMAgChange& change) {
  std::lock_guard<std::mutex> lock(its_updateMu);
  if (!inStep()) return plainError(qopl_rmf::RM_COMMON_CP_INIT, its_className + " is not in step with its group yet");
  std::string block;
  try {
    record(change);
    void* data = nullptr;
    int length = 0;
    its_vu->getUpdates(data, length);
    if (data) block.assign(static_cast<const char*>(data), length);
  } catch (const std::exception& e) {
    its_vu->clearUpdates();
    return qopl_rmf::RMMapExceptionToError(e);
  }
  if (block.empty()) return nullptr;
  // A node that came in step since the last membership round is a member too: the change
  // reaches it now instead of with its next copy of the registry.
  its_rmcp->refreshMembership();
  uint32_t self = its_rmcp->getNodeNumber();
  // This node goes first, so its own class can refuse before any peer has staged something.
  std::vector<uint32_t> members{self};
  for (uint32_t n : its_rmcp->groupMembers(its_className)) {
    if (n != self) members.push_back(n);
  }
  Writer w;
  w.u8(peer::APPLY);
  w.str(its_className);
  change.encode(w);
  w.str(block);
  std::string payload = w.take();
  std::vector<uint32_t> applied;
  cu_error_t* refusal = nullptr;
  for (uint32_t n : members) {
    if (n == self) {
      refusal = applyLocal(change, block);
    } else {
      std::string reply, error;
      // An unreachable member has left the group; it copies the registry when it comes back.
      if (!its_rmcp->peerCall(n, payload, &reply, &error)) continue;
      Reader r(reply);
      // An approval is the byte 1; a refusal is 0, the error id and its text. A reply too short to
      // hold these still counts as a refusal, with a text made here.
      if (r.u8() != 1) {
        int id = static_cast<int>(r.u32());
        std::string text = r.str();
        refusal = plainError(id, r.ok() ? text : "refused by node " + std::to_string(n));
      }
    }
    if (refusal) break;
    applied.push_back(n);
  }
  Writer end;
  end.u8(refusal ? peer::ABORT : peer::COMMIT);
  end.str(its_className);
  std::string endPayload = end.take();
  for (uint32_t n : applied) {
    if (n == self) {
      if (refusal) abortLocal();
      else commitLocal();
    } else {
      // The answer is not looked at. A member that misses the message keeps the change staged
      // until joinStep aborts it and, if the versions differ, copies the registry.
      its_rmcp->peerCall(n, endPayload, nullptr, nullptr);
    }
  }
  its_vu->clearUpdates();
  return refusal;
}

std::string RMAgVerUpd::fullBlock() {
  void* data = nullptr;
  int length = 0;
  its_vu->bldChanges(nullptr, data, length);
  std::string b(static_cast<const char*>(data), length);
  std::free(data);
  return b;
}

// Applies and commits in one go, with no Applied callbacks and no vote. beginFull must come before
// applyUpdates, while the old rows can still be read. A failure is passed on once the listener and
// tree are reset; joinStep logs it.
void RMAgVerUpd::installFull(const std::string& block) {
  std::lock_guard<std::recursive_mutex> lock(its_stageMu);
  if (its_staged) return;
  its_vu->getTree()->mountTree();
  its_listener->beginFull();
  try {
    its_vu->applyUpdates(block.data(), static_cast<int>(block.size()));
    its_vu->commitUpdates(block.data(), static_cast<int>(block.size()));
  } catch (const std::exception& e) {
    its_listener->endFull();
    its_vu->getTree()->unmountTree();
    throw;
  }
  its_listener->endFull();
  its_vu->getTree()->unmountTree();
}

std::string RMAgVerUpd::handlePeer(uint8_t op, Reader& r) {
  Writer w;
  switch (op) {
    case peer::SYNC: {
      // replicate holds this lock for its whole round, so a copy shows the registry before or
      // after a change, never between its two phases.
      std::lock_guard<std::mutex> lock(its_updateMu);
      if (!inStep()) throw std::runtime_error(its_className + " is not in step");
      w.u64(groupId());
      w.str(fullBlock());
      return w.take();
    }
    case peer::APPLY: {
      RMAgChange c;
      if (!c.decode(r)) throw std::runtime_error("malformed change");
      std::string block = r.bytes();
      if (!r.atEnd()) throw std::runtime_error("malformed change");
      cu_error_t* e = applyLocal(c, block);
      w.u8(e ? 0 : 1);
      if (e) {
        w.u32(static_cast<uint32_t>(e->error_id));
        w.str(e->message);
        cu_rel_error_1(e);
      }
      return w.take();
    }
    case peer::COMMIT: commitLocal(); return {};
    case peer::ABORT: abortLocal(); return {};
    default: throw std::runtime_error("unknown peer request");
  }
}

// Run once per membership round for the group. True only after a copy: founding the group, being
// up to date and failing all give false, and a failed copy is tried again in a later round.
bool RMAgVerUpd::joinStep(uint32_t leader, bool lowest, uint64_t leaderVersion, uint64_t leaderGroup) {
  {
    std::lock_guard<std::recursive_mutex> lock(its_stageMu);
    // The leader ends its own changes; a member gives up on one the leader left behind.
    if (its_staged && (leader == 0 || zq::env::monoNow() - its_stagedAt < std::chrono::seconds(30))) return false;
    if (its_staged) {
      std::fprintf(stderr, "%s: a change staged 30 seconds ago was never ended: aborted\n", its_className.c_str());
      abortLocal();
    }
  }
  // The version alone is not enough: two groups founded apart may both stand at version 5 with
  // different rows, and only the group id tells them apart.
  if (inStep() && (leader == 0 || (leaderVersion == committedVersion() && leaderGroup == groupId()))) return false;
  if (leader == 0) {
    if (lowest && !inStep()) {
      // Nobody in step: this node's registry is the group's.
      its_groupId = (static_cast<uint64_t>(zq::env::wallNow().time_since_epoch().count()) << 8) ^ its_rmcp->getNodeId();
      markInStep();
    }
    return false;
  }
  Writer w;
  w.u8(peer::SYNC);
  w.str(its_className);
  std::string reply, error;
  if (!its_rmcp->peerCall(leader, w.take(), &reply, &error)) return false;
  Reader r(reply);
  uint64_t group = r.u64();
  std::string block = r.bytes();
  // A short or overlong reply is dropped before the registry is touched.
  if (!r.atEnd()) return false;
  try {
    installFull(block);
    its_vu->getTree()->registry()->restored();
    its_groupId = group;
    markInStep();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: copying the registry from node %u failed: %s\n", its_className.c_str(), leader, e.what());
  }
  return false;
}

}  // namespace qopl_rmf2v
