// The master's replication to the peer daemons: the table replication for a daemon that joined
// (the master's time, every held request, the replicated states) and the STATE_REPL message of a
// batch of states; and the list comparison of member and excluded-node changes.
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/peer_payloads.h"
#include "platform/cu/env.h"

namespace {

// An output list of diffList: made when absent, else emptied.
ObjList* prepare(ObjList** out) {
  if (out == nullptr) return nullptr;
  if (*out == nullptr) {
    *out = new ObjList();
  } else {
    (*out)->clear();
  }
  return *out;
}

bool holds(const ObjList* list, void* entry) {
  return list != nullptr && std::find(list->begin(), list->end(), entry) != list->end();
}

}  // namespace

void DROMA::diffList(ObjList* newMbrs, ObjList* oldMbrs, ObjList** oldDelMbrs, ObjList** newAddMbrs,
                     ObjList** intersectMbrs) {
  if (oldDelMbrs == nullptr && newAddMbrs == nullptr && intersectMbrs == nullptr) return;
  ObjList* removed = prepare(oldDelMbrs);
  ObjList* added = prepare(newAddMbrs);
  ObjList* both = prepare(intersectMbrs);
  for (void* e : newMbrs ? *newMbrs : ObjList()) {
    ObjList* into = holds(oldMbrs, e) ? both : added;
    if (into != nullptr) into->push_back(e);
  }
  if (removed == nullptr || oldMbrs == nullptr) return;
  for (void* e : *oldMbrs) {
    if (!holds(newMbrs, e)) removed->push_back(e);
  }
}

void DROMA::sendStateReplication(const std::vector<StateReplication>& srVect) {
  if (srVect.empty()) return;
  droma_trace(TR_INFO, 2, 259, "DROMA::sendStateReplication() %zu records", srVect.size());
  int len = 0;
  char* payload = encodeStateRepl(srVect, &len);
  if (payload == nullptr) die(this, 1, __LINE__, __FILE__);
  droma_trace(TR_INFO, 2, 260, "#### mesgLen %d final %d", len, len);
  sendPeerMsg(STATE_REPL_MSGID, payload, len);
}

void DROMA::sendAllRequests() {
  droma_trace(TR_INFO, 1, 261, "SendAllRequests send time synchronization message");
  time_t now = static_cast<time_t>(
      std::chrono::duration_cast<std::chrono::seconds>(zq::env::clock().wallNow().time_since_epoch()).count());
  char text[64];
  ctime_r(&now, text);
  droma_trace(TR_AUDIT, 1, 262, "\nDROMA::sendAllRequests() - AUDIT trail - current local time is:%s", text);
  setItsTime(text);
  // The message owns a copy of the text: the singleton's may be written again (the next time
  // text, a member's delivery of this one) while group services still read the message.
  const std::string sent = itsTimeCopy();
  const size_t length = timeSynchLength(sent.c_str());
  char* data = copyPayload(sent.c_str(), length);
  if (data == nullptr) die(this, 1, __LINE__, __FILE__);
  sendPeerMsg(TIME_SYNCH_MSGID, data, static_cast<int>(length));
  droma_trace(TR_INFO, 2, 263, "\nDROMA::sendAllRequests() - proposed time_synch Proposal");
  droma_trace(TR_INFO, 1, 264, "SendAllRequests begin replicating requests");
  std::vector<StateReplication> batch;
  std::vector<ResBase*> objects = snapshot(LISTRG);
  std::vector<ResBase*> resources = snapshot(LISTMGDRSRC);
  objects.insert(objects.end(), resources.begin(), resources.end());
  for (ResBase* object : objects) {
    if (!object->upRef(false, true)) continue;  // going: nothing to replicate
    for (request* r : object->copyRequests()) {
      if (cu_error_t* e = object->sendOneRequest(r, true)) cu_rel_error_1(e);
      delete r;
    }
    const StateReplication state = object->getReplicatedState();
    if (state.rsrcHndl.header[0] != 0 || state.rsrcHndl.header[1] != 0) batch.push_back(state);
    object->decRef(false);
  }
  sendStateReplication(batch);
  droma_trace(TR_INFO, 1, 265, "SendAllRequests finish replicating requests");
}
