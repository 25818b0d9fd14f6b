// Operator requests of resource groups and managed resources: the submission checks, the SENDREQ
// hand-over to the daemon group, the application of received requests and the engine's feedback.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/oper_error.h"
#include "daemon/core/peer_payloads.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/rmc_exchange.h"
#include "daemon/core/root.h"
#include "daemon/core/versions.h"
#include "daemon/core/worker.h"
#include "platform/cu/env.h"

namespace {

constexpr int kBadValue = 65551;

const char* nameOf(ResBase* o) { return o != nullptr && o->getName(true) != nullptr ? o->getName(true) : ""; }

// "Operator", "ExtSched" or "Automation" whatever their case; anything else is "UNKNOWN".
const char* canonicalSource(const char* source) {
  // Returning the literal gives each known source one spelling, so "OPERATOR" and "operator" both
  // travel as "Operator". applyRequest depends on this, since its comparison of sources is
  // case-sensitive.
  for (const char* known : {"Operator", "ExtSched", "Automation"}) {
    if (strcasecmp(source, known) == 0) return known;
  }
  return "UNKNOWN";
}

// Two nulls do not match, unlike in request::operator==, so a held request without a source is
// neither cancelled nor replaced.
bool sameText(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

bool isStartOrStop(uint32_t action) {
  return action == REQUEST_START || action == REQUEST_STOP || action == REQUEST_START_OVR || action == REQUEST_STOP_OVR;
}

// The input of SubmitRequest, read by position.
struct Submission {
  uint32_t priority = 0;
  uint32_t action = 0;
  const char* source = nullptr;
  const zq_array_t* nodeIds = nullptr;
  const char* userID = nullptr;
  const char* comments = nullptr;
};

cu_error_t* badInput(const std::string& value, const char* parameter, char*& mesg) {
  mesg = strdup(value.c_str());
  return pkgError(kBadValue, 25, "ResBase::sendRequest", __LINE__, __FILE__, nullptr, value.c_str(), parameter);
}

// Checks element count and types, then the values in the order of the checks.
cu_error_t* readSubmission(const zq_structured_data_t* in, bool rg, Submission* s, char*& mesg) {
  if (in == nullptr || in->count == 0) return badInput("missing input parameter", "", mesg);
  static const char* const kGroupNames[] = {"Priority", "Action", "Source", "Nodes", "UserID", "Comments"};
  static const zq_data_type_t kGroupTypes[] = {ZQ_UINT32, ZQ_UINT32, ZQ_CHAR_PTR, ZQ_UINT64_ARRAY, ZQ_CHAR_PTR, ZQ_CHAR_PTR};
  static const char* const kRsrcNames[] = {"Priority", "Action", "Source", "UserID", "Comments"};
  static const zq_data_type_t kRsrcTypes[] = {ZQ_UINT32, ZQ_UINT32, ZQ_CHAR_PTR, ZQ_CHAR_PTR, ZQ_CHAR_PTR};
  const char* const* names = rg ? kGroupNames : kRsrcNames;
  const zq_data_type_t* types = rg ? kGroupTypes : kRsrcTypes;
  const uint32_t most = rg ? 6 : 5;
  // Has to come before the loop, because names and types have just this many entries.
  if (in->count > most) return badInput(std::to_string(in->count), "ElementCount", mesg);
  for (uint32_t k = 0; k < in->count; ++k) {
    if (in->elems[k].data_type != types[k]) return badInput("type " + std::to_string(in->elems[k].data_type), names[k], mesg);
  }
  // The index is that of the first absent element: two elements give names[2], which is Source.
  if (in->count < 3) return badInput("missing input parameter", names[in->count], mesg);
  s->priority = in->elems[0].value.val_uint32;
  s->action = in->elems[1].value.val_uint32;
  // These pointers refer into the input, so the submission must not outlive it.
  s->source = in->elems[2].value.ptr_char;
  // A group's input has Nodes in position 3, which moves the user fields by one. A fourth element
  // is thus Nodes for a group but UserID for a resource.
  uint32_t user = rg ? 4 : 3;
  if (rg && in->count > 3) s->nodeIds = in->elems[3].value.ptr_array;
  if (in->count > user) s->userID = in->elems[user].value.ptr_char;
  if (in->count > user + 1) s->comments = in->elems[user + 1].value.ptr_char;
  if (s->priority > 2) return badInput(std::to_string(s->priority), "Priority", mesg);
  // Leaves 0 to 8, so the removal 0xFFFFFFFF cannot be submitted from outside.
  if (s->action > REQUEST_STOP_OVR) return badInput(std::to_string(s->action), "Action", mesg);
  if (s->source == nullptr || *s->source == '\0') return badInput("NULL", "Source", mesg);
  return nullptr;
}

cu_error_t* refusal(int errorId, int msgId) {
  return pkgError(errorId, msgId, "ResBase::sendRequest", __LINE__, __FILE__, nullptr);
}

bool holdsFixedMember(RG* group) {
  // With both flags false getPtr gives a copy, or null for an empty list, and this function must
  // delete it.
  ObjList* members = group->getPtr(MBRS, false, false);
  bool fixed = false;
  for (void* m : members ? *members : ObjList()) {
    auto* member = static_cast<ResBase*>(m);
    if (member->getKind() == RESOURCE && member->representedGroup() == nullptr &&
        static_cast<Resource*>(member)->getType() == RMC_TYPE_FIXED) {
      fixed = true;
    }
  }
  delete members;
  return fixed;
}

// The checks of a move of a resource group, in order; the first failing one answers.
cu_error_t* checkMove(DROMA& droma, RG* group, const Submission& s, bool holdsMove) {
  // An early answer only: the slot is claimed later by setMoveInProgress, so it may fill up after
  // this test.
  if (droma.getMoveInProgress() != nullptr) return refusal(29, 29);
  rmc_opstate_t state = group->getRGState();
  if (state == RMC_OPSTATE_OFFLINE || state == RMC_OPSTATE_FAILED_OFFLINE || state == RMC_OPSTATE_PENDING_OFFLINE) {
    return refusal(63, 45);
  }
  if (group->getRoot() == nullptr || group->getRoot()->getBase() != group) return refusal(66, 48);
  if (holdsFixedMember(group)) return refusal(67, 49);
  if (holdsMove) return refusal(29, 29);
  uint32_t count = s.nodeIds != nullptr ? s.nodeIds->count : 0;
  if (count == 0 && group->getMbrLoc() == NO_LOCATION) return refusal(64, 46);
  ObjList* allowed = group->getPtr(ALLOWEDNODES, false, false);
  cu_error_t* error = nullptr;
  // Ends at the first id that fails, so a single error is made. A null allowed list refuses each
  // known node.
  for (uint32_t k = 0; k < count && error == nullptr; ++k) {
    unsigned long long id = s.nodeIds->elems[k].val_uint64;
    Node* node = droma.findNodeByID(id);
    if (node == nullptr) {
      error = pkgError(kBadValue, 41, "ResBase::sendRequest", __LINE__, __FILE__, nullptr, id);
    } else if (allowed == nullptr || std::find(allowed->begin(), allowed->end(), node) == allowed->end()) {
      error = refusal(62, 44);
    }
  }
  delete allowed;
  return error;
}

token_t newToken(DROMA& droma) {
  auto since = zq::env::clock().wallNow().time_since_epoch();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  token_t t{};
  t.nodeID = droma.getMasterID();
  // Splits the microseconds: 5250000 becomes 5 seconds and 250000.
  t.time[0] = static_cast<uint32_t>(us / 1000000);
  t.time[1] = static_cast<uint32_t>(us % 1000000);
  return t;
}

// Comparing raw bytes works because the 8-byte id and two 4-byte times fill the 16 bytes without
// padding.
bool sameToken(const token_t& a, const token_t& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool withUserFields(const DaemonContext& context) { return DROMA::codeEnabled(context, DROMA_1_2_0_4); }

// The payload of a held request (its nodes' ids when nodes), with the action given.
SendReqPayload payloadOf(ResBase* object, const request& r, uint32_t action, bool nodes) {
  SendReqPayload p;
  p.handle = *object->getRsrcHndl();
  p.priority = r.priority;
  p.action = action;
  if (r.token != nullptr) p.token = *r.token;
  p.source = r.source != nullptr ? r.source : "";
  if (nodes) {
    for (Node* n : r.nodes) p.nodeIds.push_back(n->getNodeID());
  }
  p.userID = r.userID != nullptr ? r.userID : "";
  p.comments = r.comments != nullptr ? r.comments : "";
  return p;
}

char* dupText(const std::string& s) { return strdup(s.c_str()); }

}  // namespace

// ---- the singleton's part ----

Node* DROMA::findNodeByID(uint64_t nodeId) {
  for (ResBase* n : snapshot(LISTNODE)) {
    if (static_cast<Node*>(n)->getNodeID() == nodeId) return static_cast<Node*>(n);
  }
  return nullptr;
}

// Exchanges null for the group in one step, so of several groups trying at once just one gets
// true. A group that already holds the slot gets false as well.
bool DROMA::setMoveInProgress(ResBase* group) {
  ResBase* none = nullptr;
  return its_MoveInProgress.compare_exchange_strong(none, group);
}

// Acts only while the slot holds this very group; another group's move stays, which lets callers
// use it without a test first.
void DROMA::clearMoveInProgress(ResBase* group) {
  ResBase* expected = group;
  its_MoveInProgress.compare_exchange_strong(expected, nullptr);
}

// ---- submission (on the master) ----

bool ResBase::sendRequest(zq_structured_data_t* input, char*& packet, int& len, bool rg, cu_error_t*& pError,
                          char*& mesg) {
  packet = nullptr;
  len = 0;
  pError = nullptr;
  mesg = nullptr;
  Submission s;
  if ((pError = readSubmission(input, rg, &s, mesg)) != nullptr) return false;
  bool removable = false;
  bool holdsMove = false;
  // The scan notes what is held at this moment; the list can change once the lock is released, and
  // applyRequest matches again when the message arrives.
  its_ReqLock.lock();
  for (request* r : itsRequests) {
    if (r->source != nullptr && strcasecmp(r->source, s.source) == 0 && requestRemoves(s.action, r->action)) {
      removable = true;
    }
    holdsMove = holdsMove || r->action == REQUEST_MOVE;
  }
  its_ReqLock.unlock();
  bool cancelling = isCancellingAction(s.action);
  if (cancelling && !removable) {
    pError = pkgError(kBadValue, 27, "ResBase::sendRequest", __LINE__, __FILE__, nullptr, s.source);
    return false;
  }
  bool move = rg && s.action == REQUEST_MOVE;
  if (move && (pError = checkMove(*its_pDROMA, static_cast<RG*>(this), s, holdsMove)) != nullptr) return false;
  if (move && !its_pDROMA->setMoveInProgress(this)) {
    pError = refusal(29, 29);  // another move began meanwhile
    return false;
  }
  SendReqPayload p;
  p.handle = rsrcHndl;
  p.priority = s.priority;
  p.action = s.action;
  // A cancelling action creates no held request and so needs no new identity; it travels with the
  // payload's initial token.
  if (!cancelling) p.token = newToken(*its_pDROMA);
  p.source = canonicalSource(s.source);
  if (move) {
    for (uint32_t k = 0; s.nodeIds != nullptr && k < s.nodeIds->count; ++k) p.nodeIds.push_back(s.nodeIds->elems[k].val_uint64);
  }
  p.userID = s.userID != nullptr ? s.userID : "";
  p.comments = s.comments != nullptr ? s.comments : "";
  if (rg && s.action == REQUEST_MOVE_CANCEL) its_pDROMA->clearMoveInProgress(this);
  droma_trace(TR_INFO, 1, 130, "ResBase::sendRequest() %s priority %u action %u source %s", nameOf(this), p.priority,
              p.action, p.source.c_str());
  if ((pError = handOver(p)) != nullptr) return false;
  // The answer is the bare 16-byte token, in heap memory that passes to the caller; it is built
  // only after the master applied the request.
  packet = static_cast<char*>(std::malloc(sizeof(token_t)));
  if (packet == nullptr) throwOperError("ResBase::sendRequest", __LINE__, __FILE__, "malloc", ENOMEM);
  std::memcpy(packet, &p.token, sizeof(token_t));
  len = static_cast<int>(sizeof(token_t));
  return true;
}

cu_error_t* ResBase::sendOneRequest(request* req, bool schedule) {
  if (req == nullptr) return nullptr;
  // The scheduled bit rides in the action word; modifyRequest strips it again.
  uint32_t action = schedule ? (req->action | kSendReqScheduled) : req->action;
  return handOver(payloadOf(this, *req, action, true));
}

// The sender waits, with the group's time limit, until the master applied the request of its
// token; a time-out answers 2621-018 and leaves nothing behind.
cu_error_t* ResBase::handOver(const SendReqPayload& p) {
  int len = 0;
  char* data = encodeSendReq(p, withUserFields(context()), &len);
  if (data == nullptr) throwOperError("ResBase::handOver", __LINE__, __FILE__, "malloc", ENOMEM);
  if (its_pDROMA == nullptr || its_pDROMA->membership() == nullptr) {
    std::free(data);
    return pkgError(18, 18, "ResBase::handOver", __LINE__, __FILE__, nullptr, "DROMA::sendMsg", ENOTCONN);
  }
  // Registered before the message leaves: the applied request could otherwise come back before
  // anyone waits, and the sender would sit out the whole time limit.
  its_ReqLock.lock();
  auto waiter = its_ReqWaits.insert(its_ReqWaits.end(), ReqWait{p.token, false});
  its_ReqLock.unlock();
  // Sent without the request lock, which modifyRequest needs to apply the message and wake this
  // waiter.
  its_pDROMA->sendPeerMsg(SENDREQ_MSGID, data, len);
  timespec until = deadlineIn(its_pDROMA->getGroupTimeLimit());
  its_ReqLock.lock();
  // wakeSender broadcasts to all senders waiting on the object, so each one checks its own entry.
  // The entry is erased under the same lock whether applied or timed out.
  bool applied = its_ReqLock.timedwait(&until, [&] { return waiter->applied; });
  its_ReqWaits.erase(waiter);
  its_ReqLock.unlock();
  if (applied) return nullptr;
  droma_trace(TR_ERRORS, 1, 131, "ResBase::handOver() %s: the master did not apply the request within %d s",
              nameOf(this), its_pDROMA->getGroupTimeLimit());
  return pkgError(18, 18, "ResBase::handOver", __LINE__, __FILE__, nullptr, "DROMA::sendMsg", ETIMEDOUT);
}

// ---- a received request (every daemon) ----

void ResBase::modifyRequest(const char* p, int len, bool rg) {
  SendReqPayload in;
  if (len < 0 || !decodeSendReq(p, static_cast<size_t>(len), withUserFields(context()), &in)) {
    droma_trace(TR_ERRORS, 1, 132, "ResBase::modifyRequest() %s: malformed request of %d bytes dropped", nameOf(this), len);
    return;
  }
  uint32_t action = in.action;
  // The removal is a value of its own, compared whole before the bit is looked at, so that none of
  // its bits passes for the scheduled flag.
  bool scheduled = action != kSendReqRemove && (action & kSendReqScheduled) != 0;
  if (scheduled) action &= ~kSendReqScheduled;
  if (action > REQUEST_STOP_OVR && action != kSendReqRemove) {
    droma_trace(TR_ERRORS, 1, 133, "ResBase::modifyRequest() %s: unknown action %u dropped", nameOf(this), action);
    return;
  }
  const bool master = its_pDROMA != nullptr && its_pDROMA->isMaster();
  auto* changes = new std::list<request*>();
  its_ReqLock.lock();
  // Tells takeOverTemporary that the list counts even when it is empty, for instance after a
  // cancel.
  its_RequestsHeard = true;
  // The master skips a scheduled message, though it still wakes the sender. Other daemons apply
  // it, without collecting changes for an engine.
  if (!(master && scheduled)) applyRequest(in, action, rg, master ? changes : nullptr);
  // Runs after the list is changed, and also for duplicates and scheduled messages; a sender left
  // asleep would report a time-out.
  if (master) wakeSender(in.token);
  // A master whose engine has not started yet (one that has just taken over) keeps the changes
  // for the translation of the object, which injects them: dropped, an acknowledged request would
  // never reach the engine. Looked at under the request lock, which the translation takes too.
  const bool engine = context().engineQueue != nullptr && context().engineQueue->enabled();
  if (!engine && !changes->empty()) itsNewRequests.splice(itsNewRequests.end(), *changes);
  its_ReqLock.unlock();
  if (changes->empty() || !engine) {
    for (request* r : *changes) delete r;
    delete changes;
    return;
  }
  setModified(0x40);
  // The list travels as an integer in the work item and belongs to it from here on; doZOLMWork
  // turns it back into a list.
  context().engineQueue->enqueue(new ResWork(this, MODIFY_REQUEST, reinterpret_cast<workparm_t>(changes)), false);
}

// The request lock held. changes: the copies for the engine (master only).
void ResBase::applyRequest(const SendReqPayload& in, uint32_t action, bool rg, std::list<request*>* changes) {
  const char* source = in.source.c_str();
  if (isCancellingAction(action)) {
    for (auto it = itsRequests.begin(); it != itsRequests.end();) {
      request* held = *it;
      if (!sameText(held->source, source) || !requestRemoves(action, held->action)) {
        ++it;
        continue;
      }
      // A kSendReqRemove is sent by flagResourceRequest in answer to the engine, so the engine
      // gets no copy of it.
      if (changes != nullptr && action != kSendReqRemove) {
        auto* copy = new request(*held);
        copy->flag = REQ_FLAG_REMOVED;
        changes->push_back(copy);
      }
      delete held;
      it = itsRequests.erase(it);
    }
    return;
  }
  // Keeps at most one start or stop kind of request per source. With Operator's REQUEST_START
  // held, Operator's REQUEST_STOP deletes it, reports it as replaced and is appended; a request of
  // ExtSched stays.
  bool replaced = false;
  for (auto it = itsRequests.begin(); it != itsRequests.end();) {
    request* held = *it;
    if (!sameText(held->source, source)) {
      ++it;
      continue;
    }
    // Nothing has been erased when this returns, because erasing happens just for an arriving
    // start or stop. The held request keeps its own token and nodes.
    if ((held->action == REQUEST_LOCK && action == REQUEST_LOCK) || (held->action == REQUEST_MOVE && action == REQUEST_MOVE)) {
      return;  // a duplicate
    }
    if (isStartOrStop(held->action) && isStartOrStop(action)) {
      if (changes != nullptr) {
        auto* copy = new request(*held);
        copy->flag = REQ_FLAG_REPLACED;
        changes->push_back(copy);
      }
      replaced = true;
      delete held;
      it = itsRequests.erase(it);
      continue;
    }
    ++it;
  }
  // Built without full, whose token and texts would be lost when the fields are set below.
  auto* r = new request(action, source, false);
  r->priority = in.priority;
  r->token = new token_t(in.token);
  r->userID = dupText(in.userID);
  r->comments = dupText(in.comments);
  if (rg && action == REQUEST_MOVE) {
    r->nodeIDs = in.nodeIds.empty() ? cu_ptr_empty_array : zq_alloc_array(static_cast<uint32_t>(in.nodeIds.size()));
    if (r->nodeIDs == nullptr) {
      delete r;
      throwOperError("ResBase::modifyRequest", __LINE__, __FILE__, "malloc", ENOMEM);
    }
    for (size_t k = 0; k < in.nodeIds.size(); ++k) {
      r->nodeIDs->elems[k].val_uint64 = in.nodeIds[k];
      Node* node = its_pDROMA != nullptr ? its_pDROMA->findNodeByID(in.nodeIds[k]) : nullptr;
      if (node != nullptr) r->nodes.push_back(node);
    }
  }
  itsRequests.push_back(r);
  // Copied last, when the node list is filled. A replacement has already put its entry into
  // changes.
  if (changes != nullptr && !replaced) {
    auto* copy = new request(*r);
    copy->flag = REQ_FLAG_ADDED;
    changes->push_back(copy);
  }
}

// The request lock held: the first sender waiting for this token continues.
void ResBase::wakeSender(const token_t& token) {
  for (ReqWait& w : its_ReqWaits) {
    // A resent request carries the token it had, so two waiters can share one. Entries already
    // applied are passed over, and each message releases one waiter, the oldest.
    if (!w.applied && sameToken(w.token, token)) {
      w.applied = true;
      break;
    }
  }
  its_ReqLock.broadcast();
}

// ---- the engine's feedback (engine thread, on the master) ----

void ResBase::flagResourceRequest(std::list<request*>* aList) {
  if (aList == nullptr) return;
  // An object no longer listed under its handle changes no flags and sends nothing, but the
  // feedback is still traced and freed.
  bool held = its_pDROMA != nullptr && (its_pDROMA->findRsrcByRH(LISTRG, &rsrcHndl) == this ||
                                        its_pDROMA->findRsrcByRH(LISTMGDRSRC, &rsrcHndl) == this);
  for (request* f : *aList) {
    droma_trace(TR_INFO, 2, 136, "ResBase::flagResourceRequest() %s action %u priority %u flag %u", nameOf(this),
                f->action, f->priority, f->flag);
  }
  request* chosen = nullptr;
  uint32_t chosenAction = 0;
  its_ReqLock.lock();
  // This copies pointers, not requests, so writing r->flag changes the held request.
  for (request* r : held ? itsRequests : std::list<request*>()) {
    for (request* f : *aList) {
      // A flag of 1 moves the mark: held requests go to 0 whatever their source, then the matching
      // one is set. With Operator and ExtSched held, feedback 1 for ExtSched leaves them at 0 and
      // 1.
      if (f->flag == 1) r->flag = 0;
      if (!sameText(r->source, f->source)) continue;
      if (f->flag == 1 || f->flag == 0) {
        r->flag = f->flag;
      } else if (f->flag == 2 || f->flag == 4) {
        // 2 resends the held request with the feedback's action, 4 asks for its removal; the last
        // match wins, as one message at most is sent per call.
        chosen = r;
        chosenAction = f->flag == 2 ? f->action : kSendReqRemove;
      }
    }
  }
  // Copied under the lock, since the held request can be deleted as soon as it is released; from
  // here chosen is only compared with null.
  request send = chosen != nullptr ? *chosen : request();
  its_ReqLock.unlock();
  for (request* f : *aList) delete f;
  aList->clear();
  if (chosen == nullptr) return;
  if (send.action == REQUEST_MOVE && chosenAction == kSendReqRemove) its_pDROMA->clearMoveInProgress(this);
  // Called with the request lock free, as handOver takes it. The payload goes without node ids,
  // and an error is just released.
  if (cu_error_t* e = handOver(payloadOf(this, send, chosenAction, false))) cu_rel_error_1(e);
}

// ---- lists ----

std::list<request*> ResBase::copyRequests() {
  std::list<request*> out;
  its_ReqLock.lock();
  for (request* r : itsRequests) out.push_back(new request(*r));
  its_ReqLock.unlock();
  return out;
}

void ResBase::dropRequestNode(Node* node) {
  its_ReqLock.lock();
  // Just the pointers are dropped; nodeIDs keeps the number. Both lists need it, as itsNewRequests
  // holds copies with node lists of their own.
  for (request* r : itsRequests) r->nodes.remove(node);
  for (request* r : itsNewRequests) r->nodes.remove(node);
  its_ReqLock.unlock();
}
