// The singleton's side of the daemon group's protocols: the group state value, proposals, the
// start of every protocol callback and the handling of one received peer message.
#include "daemon/peer/droma_protocol.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma_migration.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/versions.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/peer_protocol.h"
#include "daemon/peer/message.h"
#include "daemon/peer/registry_failure.h"
#include "daemon/peer/replace_config.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/cu/exception.h"

const uint32_t gState_VN = 1;

void PhaseState::startProtocol() {
  sSendConfig = sRcvConfig = sSynchConfig = sReqConfig = sRCVDcfgMsg = sSendComplete = false;
  sRCVDError = sSentError = sFailedSynch = sSendReq = sSendStateRepl = false;
  delete sConfig;
  sConfig = nullptr;
}

void PhaseState::resetForTest() {
  startProtocol();
  if (spError != nullptr) cu_rel_error_1(spError);
  *this = PhaseState{};
}

PeerProtocol::~PeerProtocol() {
  gPhaseState.startProtocol();
  if (gPhaseState.spError != nullptr) cu_rel_error_1(gPhaseState.spError);
}

DaemonContext& PeerProtocol::context() { return its_pDROMA->context(); }

// ---- the group state value and proposals ----

State* PeerProtocol::bldState(CVN_t cvn) {
  DROMA& d = *its_pDROMA;
  auto* s = static_cast<State*>(std::calloc(1, sizeof(State)));
  if (s == nullptr) die(its_pDROMA, 4, __LINE__, __FILE__);
  s->len = static_cast<int32_t>(sizeof(State));
  s->DROMA_VN = DROMA_INSTALL_VN;
  s->endianness = static_cast<uint32_t>(getLocalEndian());
  s->state_VN = gState_VN;
  s->activeDROMA_VN = context().gActiveDROMA_VN;
  s->replaceConfigMode = context().gpReplaceConfig != nullptr ? context().gpReplaceConfig->getReplaceConfigState() : 0;
  d.itsDROMALock.lock();
  s->InConfig = d.its_InConfig || d.its_InCluster || gPhaseState.sInCluster ? 1 : 0;
  s->CVN = cvn != 0 ? cvn : d.its_OurCVN.load();
  d.itsDROMALock.unlock();
  return s;
}

void PeerProtocol::sendState(unsigned long long cvn) {
  DROMA& d = *its_pDROMA;
  if (cvn != 0) {
    d.itsDROMALock.lock();
    d.its_OurCVN = cvn;
    d.itsDROMALock.unlock();
    postStatus(&d);
  }
  droma_trace(TR_INFO, 2, 4101, "DROMA::sendState() proposing the group state, cvn %llu", cvn);
  auto* p = new Proposal();
  p->setProtocol(STATE_PROTOCOL);
  p->setPhases(ONE_PHASE);
  p->setState(reinterpret_cast<char*>(bldState(0)), static_cast<int>(sizeof(State)), true);
  proposeProtocol(p);
}

void PeerProtocol::sendMsg(Message* pMsg) {
  auto* p = new Proposal();
  p->setProtocol(MESSAGE_PROTOCOL);
  p->setPhases(N_PHASE);
  p->setMsg(pMsg, true);
  proposeProtocol(p);
}

void PeerProtocol::sendPeerMsg(MSGID id, char* data, int len) {
  sendMsg(new Message(new MsgHdr(context(), id, 1, its_pDROMA->its_myNodeNum, false), data, len, true, true));
}

Membership* PeerProtocol::membership() { return its_pDROMA->its_pDROMAgrp; }

namespace {

void traceState(const char* what, const ha_gs_state_value_t& v) {
  if (v.gs_length < static_cast<int>(sizeof(State)) || v.gs_state == nullptr) return;
  State s;
  std::memcpy(&s, v.gs_state, sizeof s);
  droma_trace(TR_INFO, 2, 4102, "DROMA::proposeProtocol() %s state: CVN %llu InConfig %d AVN 0x%x replace %d reserve 0x%x",
              what, static_cast<unsigned long long>(s.CVN), s.InConfig, s.activeDROMA_VN, s.replaceConfigMode,
              s.reserve[0]);
}

}  // namespace

void PeerProtocol::proposeProtocol(Proposal*& pProposal) {
  DROMAProvider* provider = its_pDROMA->its_pDROMAgrp;
  if (pProposal == nullptr) return;
  const Protocol_t kind = pProposal->getProtocol();
  if (kind != VOTE_PROTOCOL) droma_trace(TR_INFO, 2, 4103, "DROMA::proposeProtocol() %s", protocol_name(kind));
  traceState(kind == VOTE_PROTOCOL ? "vote" : "proposed", pProposal->getState());
  if (Message* m = pProposal->getMsg(); m != nullptr && m->getHdr() != nullptr) {
    droma_trace(TR_INFO, 2, 4104, "DROMA::proposeProtocol() message %s segment %u offset %d remaining %d",
                msg_name(m->getHdr()->getMsgID()), m->getHdr()->getSegment(), m->getOffset(), m->getRemaining());
  }
  if (kind == VOTE_PROTOCOL) {
    droma_trace(TR_INFO, 2, 4105, "DROMA::proposeProtocol() vote %s", gs_vote_type_name(pProposal->getVote()));
  }
  Proposal* p = pProposal;
  pProposal = nullptr;
  if (provider == nullptr) {
    droma_trace(TR_INFO, 1, 4106, "DROMA::proposeProtocol() no daemon-group provider: %s dropped", protocol_name(kind));
    delete p;
    return;
  }
  if (!provider->propose(p)) {
    droma_trace(TR_ERRORS, 1, 4107, "DROMA::proposeProtocol() %s refused: provider rc %d, group services rc %d",
                protocol_name(kind), p->getPRC(), p->getGSRC());
    delete p;
    if (provider->groupServicesLost()) {
      // Refused because the session is over: the daemon ends as on the died announcement, which
      // is on its way on another thread, and is not restarted on this node.
      droma_trace(TR_ERRORS, 1, 4108, "DROMA::proposeProtocol() group services are gone: the daemon ends without restart");
      exitDaemonNoRestart(255);
    }
    die(its_pDROMA, 4, __LINE__, __FILE__);
  }
}

// ---- the start of a protocol callback ----

namespace {

// The state value as the provider copies it: len is the copied count; CVN and InConfig count
// only when there is one.
CVN_t readState(State& into, int copied) {
  into.len = copied;
  if (copied == 0) {
    into.InConfig = 0;
    into.CVN = 0;
  }
  return into.CVN;
}

// Another member's proposed value carries the replacement state of the group: take it over, and
// leave the peer side of a replacement that is no longer running. Only the master begins one: a
// value built by another member before it saw the master go must not bring replacement mode back.
// replace: this daemon's replacement (null: it has none).
void adoptReplaceState(ReplaceConfig* replace, const State& proposed, unsigned senderId, unsigned me, unsigned master) {
  if (senderId == me || replace == nullptr) return;
  if (proposed.replaceConfigMode == replace->getReplaceConfigState()) return;
  if (proposed.replaceConfigMode == 1 && senderId != master) return;
  droma_trace(TR_INFO, 1, 4111, "DROMA::getPhaseInfo() replacement state %d adopted from node %u (was %d)",
              proposed.replaceConfigMode, senderId, replace->getReplaceConfigState());
  replace->setReplaceConfigState(proposed.replaceConfigMode);
  if (!replace->isInReplaceConfigMode()) replace->cleanupRepCfgPeer();
}

}  // namespace

void PeerProtocol::getPhaseInfo(Proposal*& pProposal, const char* cb) {
  DROMA& d = *its_pDROMA;
  PhaseState& ph = gPhaseState;
  std::memset(&ph.sCState, 0, sizeof(State));
  std::memset(&ph.sPState, 0, sizeof(State));
  if (pProposal == nullptr) pProposal = new Proposal();
  Provider* prov = d.its_pDROMAgrp;
  if (prov == nullptr) return;
  ph.sVote = prov->getVote();
  ph.sProtocol = prov->getProtocol();
  void* sender = nullptr;
  const unsigned senderId = prov->getSender(sender);
  ph.spSender = static_cast<ResBase*>(sender);
  ph.spBuf = prov->getMsg();
  ph.spBufLen = prov->getMsgLen();
  droma_trace(TR_INFO, 2, 4110, "%s: %s %s proposer %u, segment of %d bytes", cb ? cb : "DROMA::getPhaseInfo",
              protocol_name(ph.sProtocol), gs_vote_type_name(ph.sVote), senderId, ph.spBuf ? ph.spBufLen : 0);
  // A final notification repeats the segment of the protocol's last phase: nothing new is in it,
  // and what the phases took in stays where they left it.
  const bool final = ph.sVote == HA_GS_VOTE_APPROVE || ph.sVote == HA_GS_VOTE_REJECT;
  if (ph.spBuf != nullptr && !final) {
    Message* m = pProposal->getMsg();
    uint32_t segSender = 0;
    if (ph.spBufLen >= static_cast<int>(sizeof(MsgHdr_t))) {
      std::memcpy(&segSender, ph.spBuf + offsetof(MsgHdr_t, senderID), sizeof segSender);
    }
    if (m != nullptr && m->getType() && segSender != d.its_myNodeNum) {
      pProposal->setMsg(nullptr, true);
      m = nullptr;
    }
    if (m == nullptr) {
      m = new Message();
      pProposal->setMsg(m, true);
    }
    if (!m->getType()) m->peerMsg(ph.spBuf, ph.spBufLen);
  }
  ph.sCCVN = readState(ph.sCState, prov->getCState(&ph.sCState, sizeof(State)));
  if (ph.sCState.len != 0 && ph.sCState.InConfig) {
    d.itsDROMALock.lock();
    d.its_InConfig = true;
    d.itsDROMALock.unlock();
    postStatus(&d);
  }
  ph.sPCVN = readState(ph.sPState, prov->getPState(&ph.sPState, sizeof(State)));
  if (ph.sVote == HA_GS_NULL_VOTE) ph.startProtocol();
  if (ph.sPState.len != 0) {
    if (ph.sVote == HA_GS_VOTE_APPROVE) {
      ph.sSendReq = (ph.sPState.reserve[0] & kStateCarriedRequest) != 0;
      ph.sSendStateRepl = (ph.sPState.reserve[0] & kStateCarriedReplication) != 0;
    }
    adoptReplaceState(d.context().gpReplaceConfig, ph.sPState, senderId, d.its_myNodeNum, d.its_MasterNodeNum);
  }
  pProposal->clearState();
  pProposal->setProtocol(VOTE_PROTOCOL);
}

// ---- one received message ----

bool PeerProtocol::processMsg(Proposal*& pProposal) {
  DROMA& d = *its_pDROMA;
  PhaseState& ph = gPhaseState;
  Message* m = pProposal != nullptr ? pProposal->getMsg() : nullptr;
  if (m == nullptr || m->getHdr() == nullptr) {
    if (pProposal != nullptr) pProposal->setVote(HA_GS_VOTE_CONTINUE);
    return true;
  }
  const MSGID id = m->getHdr()->getMsgID();
  droma_trace(TR_INFO, 2, 4120, "DROMA::processMsg() %s from node %u, %d bytes%s", msg_name(id),
              m->getHdr()->getSenderID(), m->getLen(), m->isMore() != 0 ? " so far" : "");
  switch (id) {
    case SYNCHCONFIG_MSGID:
      if (!d.its_Joined) {
        if (ph.sCCVN < d.its_OurCVN) {
          ph.sSynchConfig = ph.sRcvConfig = true;
          ph.sSendConfig = false;
        }
      } else if (d.isMaster() && ph.sHighCVN != d.its_OurCVN) {
        pProposal->setState(reinterpret_cast<char*>(bldState(0)), static_cast<int>(sizeof(State)), true);
      }
      [[fallthrough]];
    case REQCONFIG_MSGID:
      pProposal->setMsg(nullptr, true);
      if (d.isMaster()) {
        Message* config = d.context().gpUpdCtl != nullptr ? d.context().gpUpdCtl->getConfig() : nullptr;
        if (config == nullptr) {
          droma_trace(TR_ERRORS, 1, 4121, "DROMA::processMsg() no configuration to send");
          // A registry found damaged or unwritable while the configuration was read: the daemon
          // leaves for it as its worker does (the others go on, it rejoins with their
          // configuration), not as a daemon in a state it cannot continue from.
          if (registryHasFailed()) leaveForRegistry(d.context());
          die(its_pDROMA, 4, __LINE__, __FILE__);
        }
        pProposal->setMsg(config, true);
        ph.sSendConfig = true;
      }
      break;
    case SENDCONFIG_MSGID:
    case SENDDELTAS_MSGID:
      ph.sSendComplete = m->isMore() == 0;
      if (!ph.sRCVDcfgMsg) {
        ph.sRCVDcfgMsg = true;
        if (!m->getType()) ph.sSendConfig = false;
      }
      break;
    case UPDERROR_MSGID:
      updateError(pProposal);
      break;
    case SENDREQ_MSGID:
      ph.sSendComplete = m->isMore() == 0;
      ph.sSendReq = true;
      break;
    case STATE_REPL_MSGID:
      ph.sSendComplete = m->isMore() == 0;
      ph.sSendStateRepl = true;
      break;
    case MIGRATE_MSGID:
    case SENDIVN_MSGID:
      break;
    case TIME_SYNCH_MSGID: {
      std::string text(m->getData() != nullptr ? m->getData() : "", static_cast<size_t>(m->getLen()));
      d.setItsTime(text.c_str());
      droma_trace(TR_INFO, 1, 4122, "DROMA::processMsg() master time %s", d.itsTimeCopy().c_str());
      break;
    }
    case INVALID_MSGID:
      pProposal->setMsg(nullptr, true);
      pProposal->setVote(d.isMaster() ? HA_GS_VOTE_APPROVE : HA_GS_VOTE_REJECT);
      return d.isMaster();
    default:
      droma_trace(TR_INFO, 1, 4123, "DROMA::processMsg() message id %u is not handled here: answered invalid",
                  static_cast<unsigned>(id));
      pProposal->setMsg(newOutgoingMessage(d.context(), INVALID_MSGID, d.its_myNodeNum), true);
      break;
  }
  pProposal->setVote(HA_GS_VOTE_CONTINUE);
  return true;
}

// An UPDERROR_MSGID names the node whose apply failed. Only a current member is marked (a
// pseudo node is made for one not known yet); the protocol counts the error in any case.
void PeerProtocol::updateError(Proposal* pProposal) {
  DROMA& d = *its_pDROMA;
  PhaseState& ph = gPhaseState;
  const unsigned node = pProposal->getMsg()->getHdr()->getSenderID();
  ph.sRCVDError = true;
  Node* n = d.nodeNum2nodeObj(node);
  if (n == nullptr && d.its_pDROMAgrp != nullptr && d.its_pDROMAgrp->isMember(node)) n = new Node(&d, node);
  if (n != nullptr) {
    n->setSynchError(true);
  } else {
    droma_trace(TR_INFO, 1, 4124, "DROMA::processMsg() node %u of the error is not a member: nothing marked", node);
  }
  droma_trace(TR_INFO, 1, 4125, "\nDROMA::processMsg, !!! CONFIG SYNCH FAILED for NODE= %d \n", static_cast<int>(node));
  pProposal->setMsg(nullptr, true);
  if (node == d.its_myNodeNum) ph.sSentError = true;
  if (ph.sFailedSynch && !ph.sSentError) {
    pProposal->setMsg(newOutgoingMessage(d.context(), UPDERROR_MSGID, d.its_myNodeNum), true);
  }
}

// ---- the exits of a daemon that cannot run at the group's versions ----

DROMAMigration& PeerProtocol::migration() {
  DaemonContext& own = context();
  if (own.gpDROMAMigration != nullptr) return *own.gpDROMAMigration;
  if (its_pDefaultMigration == nullptr || its_pDefaultMigrationContext != &own) {
    its_pDefaultMigration = std::make_unique<DROMAMigration>(own, nullptr);
    its_pDefaultMigrationContext = &own;
  }
  return *its_pDefaultMigration;
}

void exitIncompatible(int entry, const char* format, ...) {
  char detail[101];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(detail, sizeof detail, format, ap);
  va_end(ap);
  droma_trace(TR_ERRORS, 1, 4131, "We must exit as we cannot support this code level. calling exitNoRestart()... %s",
              detail);
  log_sysmsg2(entry, __FILE__, __LINE__, "1", 1, 3, detail, -1);
  exitDaemonNoRestart(255);
}

// ---- callbacks, their guard and the worker's restart of queued protocols ----

void PeerProtocol::runProtocolCallback(Proposal*& pProposal, const char* cb, const std::function<void()>& body) {
  DROMA& d = *its_pDROMA;
  try {
    body();
  } catch (const qopl_base::CException& e) {
    droma_trace(TR_ERRORS, 1, 4130, "%s: %s", cb, e.what());
    const ha_gs_vote_value_t vote = d.its_pDROMAgrp != nullptr ? d.its_pDROMAgrp->getVote() : HA_GS_VOTE_APPROVE;
    if (vote == HA_GS_NULL_VOTE || vote == HA_GS_VOTE_CONTINUE) {
      if (pProposal == nullptr) pProposal = new Proposal();
      pProposal->setMsg(nullptr, true);
      pProposal->clearState();
      pProposal->setProtocol(VOTE_PROTOCOL);
      pProposal->setVote(HA_GS_VOTE_REJECT);
      proposeProtocol(pProposal);
    } else {
      delete pProposal;
      pProposal = nullptr;
    }
  }
}

void PeerProtocol::queueStartProtocol() {
  Worker* worker = its_pDROMA->context().gpTimerWorkerThread;
  if (worker == nullptr) return;
  worker->scheduleWork(new ResWork(its_pDROMA, START_QUEUED_PROTOCOL), false);
}

void PeerProtocol::startQueuedProtocol() {
  if (its_pDROMA->its_pDROMAgrp != nullptr) its_pDROMA->its_pDROMAgrp->doNextProtocol();
}
