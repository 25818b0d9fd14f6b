// The MESSAGE protocols of the daemon group: configuration updates (applied in the phase where
// their last segment arrives, committed on approval, backed out on rejection), operator requests
// and state replication (kept until the approval hands them to their objects), a proposed active
// version, a node's installed version and the master's clock. A payload that is not what its
// message id says is voted against in the phase where it completes, so no approval hands it on.
// A final notification repeats the segment of the last phase; it is not handled again.
#include <time.h>

#include <cstring>
#include <string>
#include <vector>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/node.h"
#include "daemon/core/peer_payloads.h"
#include "daemon/core/versions.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_protocol.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/message.h"
#include "daemon/peer/peer_protocol.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/cu/env.h"

namespace {

MSGID idOf(Message* m) { return m != nullptr && m->getHdr() != nullptr ? m->getHdr()->getMsgID() : NO_MSGID; }

bool complete(Message* m) { return m != nullptr && m->isMore() == 0; }

// Whether a payload is exactly what its message id says: a request at least its handle, a state
// replication 4 + 32 x count bytes, a migration 36 and an installed version 8 bytes.
bool wellFormed(Message* m) {
  const char* data = m->getData();
  const size_t length = m->getLen() > 0 ? static_cast<size_t>(m->getLen()) : 0;
  switch (idOf(m)) {
    case SENDREQ_MSGID:
      return data != nullptr && length >= sizeof(zq_resource_handle_t);
    case STATE_REPL_MSGID: {
      std::vector<StateReplication> records;
      return decodeStateRepl(data, length, &records) && length == 4 + kStateReplRecordLen * records.size();
    }
    case MIGRATE_MSGID: {
      MigrationRequest request{};
      return length == sizeof request && decodeMigrate(data, length, &request);
    }
    case SENDIVN_MSGID: {
      INVinfo_t info{};
      return length == sizeof info && decodeSendIVN(data, length, &info);
    }
    default:
      return true;
  }
}

void voteMalformed(Proposal* p, Message* m) {
  const bool framed = m != nullptr && m->getHdr() != nullptr;
  droma_trace(TR_ERRORS, 1, 4200, "DROMA::MsgCallback() %s of %d bytes from node %u is malformed: rejected",
              msg_name(idOf(m)), framed ? m->getLen() : 0, framed ? m->getHdr()->getSenderID() : 0);
  p->setVote(HA_GS_VOTE_REJECT);
}

}  // namespace

struct MessageProtocol {
  // The first phase of the messages decided there; true when the vote is set.
  static bool firstPhase(PeerProtocol& protocol, DROMA& d, Proposal* p, Message* m) {
    PhaseState& ph = protocol.gPhaseState;
    switch (idOf(m)) {
      case MIGRATE_MSGID: {
        ph.sSendMigrationReq = true;
        MigrationRequest request{};
        if (!complete(m) || !wellFormed(m) || !decodeMigrate(m->getData(), static_cast<size_t>(m->getLen()), &request)) {
          voteMalformed(p, m);
          return true;
        }
        ph.sProposedDROMA_AVN = d.isMaster() ? d.context().gProposedDROMA_AVN.load() : request.proposedDROMA_AVN;
        const bool ok = protocol.migration().isCompatible(ph.sProposedDROMA_AVN);
        droma_trace(TR_INFO, 1, 4201,
                    ok ? "DROMA::MsgCallback() MIGRATE_MSGID - proposedDROMA_AVN (0x%x) is compatible to our "
                         "DROMA_VERSION_NUMBER."
                       : "DROMA::MsgCallback() MIGRATE_MSGID - proposedDROMA_AVN (0x%x) is not compatible to our "
                         "DROMA_VERSION_NUMBER.",
                    ph.sProposedDROMA_AVN);
        p->setVote(ok ? HA_GS_VOTE_APPROVE : HA_GS_VOTE_REJECT);
        return true;
      }
      case SENDIVN_MSGID: {
        ph.sSendIVN = true;
        INVinfo_t info{};
        if (!complete(m) || !wellFormed(m) || !decodeSendIVN(m->getData(), static_cast<size_t>(m->getLen()), &info)) {
          voteMalformed(p, m);
          return true;
        }
        if (m->getHdr()->getSenderID() != d.getMyNodeNum()) {
          for (ResBase* o : d.snapshot(LISTNODE)) {
            if (static_cast<Node*>(o)->getNodeNum() == info.nodeNum) o->set_DROMA_IVN(info.vIVN);
          }
        }
        p->setVote(HA_GS_VOTE_APPROVE);
        return true;
      }
      case TIME_SYNCH_MSGID:
        ph.sSendTimeSynch = true;
        p->setVote(HA_GS_VOTE_APPROVE);
        return true;
      default:
        return false;
    }
  }

  // The master's clock as every member takes it; the audit trace notes clocks out of step.
  static void timeOfMaster(DROMA& d, Message* m) {
    if (m == nullptr || m->getLen() <= 0) return;
    d.setItsTime(std::string(m->getData(), static_cast<size_t>(m->getLen())).c_str());
    const time_t now = static_cast<time_t>(zq::env::wallSeconds());
    char local[32] = {0};
    ctime_r(&now, local);
    if (std::strncmp(d.itsTimeCopy().c_str(), local, std::strlen(local)) == 0) return;
    droma_trace(TR_AUDIT, 1, 4202, "\nDROMA::MsgCallback - local time is NOT equal to proposed time\n");
    droma_trace(TR_AUDIT, 1, 4203, "\nDROMA::MsgCallback - Be aware that the timestamps of the cluster nodes are out of sync.\n");
    droma_trace(TR_AUDIT, 1, 4204, "\nDROMA::MsgCallback - The assembled trace entries might appear in incorrect order.\n");
  }

  // An approved operator request or state replication, kept since its phase, is applied by the
  // receiver rules every daemon shares (PeerProtocol::applyPeerMessage).
  static void applyKept(PeerProtocol& protocol) {
    if (protocol.gPhaseState.sConfig != nullptr) protocol.applyPeerMessage(protocol.gPhaseState.sConfig, true);
  }

  // The tests of the final phase; true when the callback is done.
  static bool finalPhase(PeerProtocol& protocol, DROMA& d, Proposal*& p) {
    PhaseState& ph = protocol.gPhaseState;
    const bool approved = ph.sVote == HA_GS_VOTE_APPROVE;
    auto done = [&] {
      delete p;
      p = nullptr;
      return true;
    };
    if (approved && ph.sSendMigrationReq) {
      setActiveVersion(d.context(), ph.sProposedDROMA_AVN);
      if (d.isMaster() && d.context().gpTimerWorkerThread != nullptr) {
        d.context().gpTimerWorkerThread->scheduleWork(new ResWork(&d, POST_MIGRATION), false);
      }
      postStatus(&d);
      ph.sSendMigrationReq = false;
      return done();
    }
    if (approved && ph.sSendIVN) {
      ph.sSendIVN = false;
      return done();
    }
    if (approved && ph.sSendTimeSynch) {
      ph.sSendTimeSynch = false;
      timeOfMaster(d, p->getMsg());
    }
    if (!approved && ph.sSendIVN) {
      ph.sSendIVN = false;
      return done();
    }
    if (!approved && ph.sSendMigrationReq) {
      if (d.isMaster()) {
        droma_trace(TR_INFO, 1, 4219, "DROMA::MsgCallback() migration to 0x%x refused", ph.sProposedDROMA_AVN);
        d.updAutomation(true);
        d.setInMigration(0);
      }
      ph.sSendMigrationReq = false;
      return done();
    }
    if (approved && (ph.sSendReq || ph.sSendStateRepl)) {
      applyKept(protocol);
      delete ph.sConfig;
      ph.sConfig = nullptr;
      return done();
    }
    return false;
  }

  // A phase in which a segment came: the message of the phase once it is complete.
  static void received(PeerProtocol& protocol, DROMA& d, Proposal* p) {
    PhaseState& ph = protocol.gPhaseState;
    if (!protocol.processMsg(p)) {
      p->setVote(HA_GS_VOTE_REJECT);
      return;
    }
    Message* m = p->getMsg();
    const MSGID id = idOf(m);
    if (!ph.sSendComplete || !complete(m)) return;
    if (id == SENDREQ_MSGID || id == STATE_REPL_MSGID) {
      keep(protocol, p, m, id);
    } else if ((id == SENDDELTAS_MSGID || id == SENDCONFIG_MSGID) && !ph.sRCVDError) {
      apply(protocol, d, p, m);
    }
  }

  // A request or state replication is kept for the approval; the proposed state value tells every
  // member which kind it is.
  static void keep(PeerProtocol& protocol, Proposal* p, Message* m, MSGID id) {
    PhaseState& ph = protocol.gPhaseState;
    if (!wellFormed(m)) {
      voteMalformed(p, m);
      return;
    }
    delete ph.sConfig;
    ph.sConfig = m;
    p->setMsg(nullptr, false);
    State* s = protocol.bldState(0);
    s->reserve[0] |= id == SENDREQ_MSGID ? kStateCarriedRequest : kStateCarriedReplication;
    p->setState(reinterpret_cast<char*>(s), static_cast<int>(sizeof(State)), true);
    ph.sSendReq = ph.sSendStateRepl = false;
    p->setVote(HA_GS_VOTE_APPROVE);
  }

  // A configuration update is applied in the phase its last segment arrives; the proposer adds
  // the version it leads to.
  static void apply(PeerProtocol& protocol, DROMA& d, Proposal* p, Message* m) {
    PhaseState& ph = protocol.gPhaseState;
    delete ph.sConfig;
    ph.sConfig = m;
    p->setMsg(nullptr, false);
    const ha_gs_vote_value_t vote =
        d.context().gpUpdCtl != nullptr ? d.context().gpUpdCtl->applyUpd(ph.sConfig, ph.sVote, ph.spError, false, false) : HA_GS_VOTE_REJECT;
    if (vote != HA_GS_VOTE_APPROVE) {
      ph.sFailedSynch = true;
      p->setMsg(newOutgoingMessage(d.context(), UPDERROR_MSGID, d.getMyNodeNum()), true);
      p->setVote(HA_GS_VOTE_CONTINUE);
      droma_trace(TR_ERRORS, 1, 4206, "\nDROMA::MSGCallback() - CONFIG SYNCH FAILURE\n");
      return;
    }
    ph.sFailedSynch = false;
    p->setVote(HA_GS_VOTE_APPROVE);
    if (!ph.sSendConfig) return;
    unsigned long long cvn = 0;
    if (!d.context().gpUpdCtl->getCVN(cvn, true)) {
      droma_trace(TR_ERRORS, 1, 4207, "DROMA::MsgCallback() the applied version is not known: leaving the group");
      protocol.disconnect();
      return;
    }
    p->setState(reinterpret_cast<char*>(protocol.bldState(cvn)), static_cast<int>(sizeof(State)), true);
  }

  // The end of a protocol that reached it: the proposer's new version, and the kept update
  // committed or backed out.
  static void ended(PeerProtocol& protocol, DROMA& d) {
    PhaseState& ph = protocol.gPhaseState;
    if (ph.sVote == HA_GS_VOTE_APPROVE && ph.sPCVN != 0) {
      d.itsDROMALock.lock();
      d.its_OurCVN = ph.sPCVN;
      d.itsDROMALock.unlock();
      postStatus(&d);
    }
    if (ph.sConfig != nullptr && d.context().gpUpdCtl != nullptr) {
      if (d.context().gpUpdCtl->applyUpd(ph.sConfig, ph.sVote, ph.spError, ph.sSynchConfig, false) != HA_GS_NULL_VOTE) {
        delete ph.sConfig;
        ph.sConfig = nullptr;
      }
    }
  }
};

void PeerProtocol::MsgCallback(Proposal*& p) {
  DROMA& d = *its_pDROMA;
  runProtocolCallback(p, "DROMA::MsgCallback", [&] {
    getPhaseInfo(p, "Message");
    PhaseState& ph = gPhaseState;
    const bool voting = ph.sVote == HA_GS_NULL_VOTE || ph.sVote == HA_GS_VOTE_CONTINUE;
    if (voting && p->getVote() == HA_GS_NULL_VOTE) p->setVote(HA_GS_VOTE_CONTINUE);
    if (ph.sVote == HA_GS_NULL_VOTE) {
      const unsigned proposer = d.its_pDROMAgrp != nullptr ? d.its_pDROMAgrp->getSenderID() : 0;
      (proposer == d.its_myNodeNum ? ph.sSendConfig : ph.sRcvConfig) = true;
      if (MessageProtocol::firstPhase(*this, d, p, p->getMsg())) {
        proposeProtocol(p);
        return;
      }
    } else if (!voting && MessageProtocol::finalPhase(*this, d, p)) {
      return;
    }
    if (voting && ph.spBuf != nullptr) {
      MessageProtocol::received(*this, d, p);
    } else if (ph.sVote == HA_GS_VOTE_CONTINUE && ph.sRCVDError) {
      p->setVote(ph.sFailedSynch ? HA_GS_VOTE_REJECT : HA_GS_VOTE_APPROVE);
    }
    if (!voting) {
      MessageProtocol::ended(*this, d);
      delete p;
      p = nullptr;
    }
    if (p != nullptr) proposeProtocol(p);
  });
}
