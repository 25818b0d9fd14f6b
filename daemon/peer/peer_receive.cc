// The receiver rules of the messages that carry requests, replicated state, the master's time and
// migration (ids 7 to 11): the vote on a whole message and what every daemon applies once the
// group approved it. Payloads are read with the checked readers of peer_payloads.h; a malformed
// one is traced and dropped and changes nothing.
#include "daemon/peer/peer_protocol.h"

#include <cstring>
#include <ctime>
#include <string>

#include "daemon/core/droma.h"
#include "daemon/core/droma_migration.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/node.h"
#include "daemon/core/peer_payloads.h"
#include "daemon/core/versions.h"
#include "daemon/core/worker.h"
#include "daemon/peer/message.h"

namespace {

// Returns nothing, so that a case in applyPeerMessage can trace and leave in one return statement.
void dropped(const char* what, int len) {
  droma_trace(TR_ERRORS, 1, 4150, "DROMA::applyPeerMessage() malformed %s payload of %d bytes dropped", what, len);
}

}  // namespace

// Only a migration can be voted down here; other ids, and a missing message or header, are
// approved.
bool PeerProtocol::votePeerMessage(Message* m) {
  DROMA& d = *its_pDROMA;
  if (m == nullptr || m->getHdr() == nullptr || m->getHdr()->getMsgID() != MIGRATE_MSGID) return true;
  MigrationRequest req{};
  if (!decodeMigrate(m->getData(), static_cast<size_t>(m->getLen()), &req)) {
    dropped("MIGRATE", m->getLen());
    return false;
  }
  // The master judges the version it proposed itself, the other nodes the one in the message. The
  // payload has been decoded on the master too, so a malformed one is rejected everywhere.
  uint32_t proposed = d.isMaster() ? d.context().gProposedDROMA_AVN.load() : req.proposedDROMA_AVN;
  DROMAMigration* migrator = d.context().gpDROMAMigration;
  // Without a migration object compatibility cannot be judged, and the vote is to reject.
  bool compatible = migrator != nullptr && migrator->isCompatible(proposed);
  droma_trace(TR_INFO, 1, 4151, "DROMA::votePeerMessage() MIGRATE to 0x%x: %s", proposed,
              compatible ? "approve" : "reject");
  return compatible;
}

// A refused message matters only for a migration, where the master has state to put back; the
// other cases return without effect when approved is false.
void PeerProtocol::applyPeerMessage(Message* m, bool approved) {
  DROMA& d = *its_pDROMA;
  if (m == nullptr || m->getHdr() == nullptr) return;
  const char* data = m->getData();
  const int len = m->getLen();
  const unsigned sender = m->getHdr()->getSenderID();
  switch (m->getHdr()->getMsgID()) {
    case SENDREQ_MSGID: {
      if (!approved) return;
      zq_resource_handle_t handle{};
      // Only the leading handle is needed to find the target; the complete record, handle
      // included, goes on to modifyRequest.
      if (data == nullptr || len < static_cast<int>(sizeof handle)) return dropped("SENDREQ", len);
      std::memcpy(&handle, data, sizeof handle);
      ResBase* object = nullptr;
      bool rg = false;
      // The master applies the request to the object it holds, looking among LISTRG first and
      // LISTMGDRSRC second; rg records which list matched.
      if (d.isMaster()) {
        object = d.findRsrcByRH(LISTRG, &handle);
        rg = object != nullptr;
        if (object == nullptr) object = d.findRsrcByRH(LISTMGDRSRC, &handle);
        if (object == nullptr) {
          droma_trace(TR_INFO, 1, 4152, "DROMA::applyPeerMessage() request for unknown %s dropped", rhText(&handle).c_str());
          return;
        }
      } else {
        // Off the master no lookup is made: rg comes from the class id inside the handle, and the
        // request is applied to a temporary object for that handle.
        rg = cu_get_resource_class_id_1(handle) == d.getDROMAclass(LISTRG);
        d.withTemporary(handle, [&](ResBase* temp) { temp->modifyRequest(data, len, rg); });
        return;
      }
      object->modifyRequest(data, len, rg);
      return;
    }
    case TIME_SYNCH_MSGID: {
      std::string text;
      if (!approved) return;
      if (!decodeTimeSynch(data, static_cast<size_t>(len), &text)) return dropped("TIME_SYNCH", len);
      d.setItsTime(text.c_str());
      time_t now = static_cast<time_t>(
          std::chrono::duration_cast<std::chrono::seconds>(zq::env::clock().wallNow().time_since_epoch()).count());
      char local[64];
      ctime_r(&now, local);
      // The comparison is of text, down to the second and in local time, so a message that arrives
      // one second later or a different time zone is enough for a trace entry. Beyond that entry a
      // difference has no consequence here.
      if (text != local) {
        droma_trace(TR_AUDIT, 1, 4153, "DROMA::applyPeerMessage() the master's time %s differs from this node's %s",
                    text.c_str(), local);
      }
      return;
    }
    case STATE_REPL_MSGID: {
      std::vector<StateReplication> records;
      // The master leaves before decoding, so replicated states are applied on the other nodes
      // only.
      if (!approved || d.isMaster()) return;
      if (!decodeStateRepl(data, static_cast<size_t>(len), &records)) return dropped("STATE_REPL", len);
      // The whole payload was decoded before this loop, so a malformed one cannot leave some of
      // the states applied and others not.
      for (const StateReplication& s : records) {
        d.withTemporary(s.rsrcHndl, [&](ResBase* temp) { temp->setReplicatedState(s); });
      }
      droma_trace(TR_INFO, 2, 4154, "DROMA::applyPeerMessage() %zu replicated states from node %u", records.size(), sender);
      return;
    }
    case MIGRATE_MSGID: {
      MigrationRequest req{};
      if (!decodeMigrate(data, static_cast<size_t>(len), &req)) return dropped("MIGRATE", len);
      if (approved) {
        // The same choice of source as in votePeerMessage, so each node activates the version it
        // voted on. It precedes postStatus and the queued work, which therefore run with the new
        // version in place.
        setActiveVersion(d.context(), d.isMaster() ? d.context().gProposedDROMA_AVN.load() : req.proposedDROMA_AVN);
        droma_trace(TR_INFO, 1, 4155, "DROMA::applyPeerMessage() active version now %s",
                    versionText(d.context().gActiveDROMA_VN).c_str());
        postStatus(&d);
        // Only the master queues the follow-up work, and only if the timer worker exists;
        // otherwise the step is left out without a trace.
        if (d.isMaster() && d.context().gpTimerWorkerThread != nullptr) {
          d.context().gpTimerWorkerThread->scheduleWork(new ResWork(&d, POST_MIGRATION), false);
        }
      } else if (d.isMaster()) {
        droma_trace(TR_INFO, 1, 4156, "DROMA::applyPeerMessage() migration to 0x%x refused",
                    d.context().gProposedDROMA_AVN.load());
        // After a refusal the active version is unchanged, and just the master has something to
        // reset: automation is switched through updAutomation and the migration mark goes back to
        // 0.
        d.updAutomation(true);
        d.setInMigration(0);
      }
      return;
    }
    case SENDIVN_MSGID: {
      INVinfo_t ivn{};
      // A node skips the message it sent itself.
      if (!approved || sender == d.its_myNodeNum) return;
      if (!decodeSendIVN(data, static_cast<size_t>(len), &ivn)) return dropped("SENDIVN", len);
      // The node is looked up by the number in the payload, not by the sender; a number without a
      // node object is ignored.
      if (Node* node = d.nodeNum2nodeObj(ivn.nodeNum)) node->set_DROMA_IVN(ivn.vIVN);
      return;
    }
    default:
      return;
  }
}
