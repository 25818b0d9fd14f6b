// The two decisions of a join: which side's configuration wins (and what this member adds to the
// phase for it), and at which active version the joining daemon runs.
#include "daemon/peer/peer_protocol.h"

#include <cstdint>
#include <string>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/versions.h"
#include "daemon/peer/droma_protocol.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/group.h"
#include "daemon/peer/message.h"
#include "daemon/peer/upd_ctl.h"

namespace {

// The message this member adds: the last of those its flags ask for wins (the configuration over
// a synchronisation, that over a request). context: this member's daemon's.
Message* joinMessage(DaemonContext& context, const PhaseState& ph, bool master, unsigned me) {
  // Owned here until it is returned. replace deletes the message before it, so at most one is
  // left, and the result is null when no flag asks for one.
  Message* m = nullptr;
  auto replace = [&](Message* next) {
    delete m;
    m = next;
  };
  if (ph.sReqConfig) replace(newOutgoingMessage(context, REQCONFIG_MSGID, me));
  if (ph.sSynchConfig && master) replace(newOutgoingMessage(context, SYNCHCONFIG_MSGID, me));
  if (ph.sSendConfig) {
    replace(context.gpUpdCtl != nullptr ? context.gpUpdCtl->getConfig() : nullptr);
    if (m == nullptr) {
      droma_trace(TR_ERRORS, 1, 4175, "DROMA::testCVN() no configuration to send");
      die(4, __LINE__, __FILE__);
    }
  }
  return m;
}

}  // namespace

// Runs in the first phase of a join and again in later phases while no message has come in. The
// branches only set the flags in gPhaseState and the locals attach, approve and S; the message,
// the state and the vote are put on the proposal at the end, and the caller proposes it.
void PeerProtocol::testCVN(Proposal*& p) {
  DROMA& d = *its_pDROMA;
  PhaseState& ph = gPhaseState;
  // C, P and H are references, so changes to them stay in gPhaseState after this call, while O is
  // a copy of this daemon's own version.
  CVN_t& C = ph.sCCVN;
  CVN_t& P = ph.sPCVN;
  CVN_t& H = ph.sHighCVN;
  const CVN_t O = d.its_OurCVN;
  const int M = d.its_pDROMAgrp != nullptr ? d.its_pDROMAgrp->getMemberCt() : 0;
  const int K = d.its_pDROMAgrp != nullptr ? d.its_pDROMAgrp->getChangeCt() : 0;
  // A group of releases before 2.0 writes versions this release does not compare.
  const bool oldReleases =
      C != 0 && !d.its_InConfig && !d.isMaster() && DROMA_INSTALL_VN > d.context().gActiveDROMA_VN &&
      d.context().gActiveDROMA_VN <= 0x01ffffff;
  if (oldReleases) {
    // With 0 both versions count as absent: they no longer raise H, and the comparisons with P are
    // passed over.
    C = P = 0;
    d.its_InConfig = true;
    droma_trace(TR_INFO, 1, 4176, "QOPL compatibility problem detected and handled");
  } else {
    droma_trace(TR_INFO, 2, 4177, "No QOPL compatibility problem");
  }
  // H starts as this daemon's own version in the first phase and only rises here. With O 5, C 7
  // and P 6 it becomes 7, and H != O then tells a master that another version is about, even a
  // newer one.
  if (C != 0 && C > H) H = C;
  if (P != 0 && P > H) H = P;
  bool attach = false;
  bool approve = false;
  // S is not sent itself: a value other than 0 makes the proposal carry a state built by bldState,
  // and the trace prints it.
  CVN_t S = 0;
  const bool configured = (ph.sCState.len != 0 && ph.sCState.InConfig) || (ph.sPState.len != 0 && ph.sPState.InConfig);
  if (configured) {
    if (d.its_Joined) {
      ph.sRcvConfig = ph.sSendConfig = false;
      approve = true;
      // In a configured group the other members approve at once; only the master holds the vote
      // open to send its configuration.
      if (d.isMaster() && H != O) {
        ph.sSendConfig = attach = true;
        approve = false;
      }
    } else if (C == O) {
      ph.sRcvConfig = ph.sSendConfig = false;
      approve = true;
    } else {
      // In a configured group the joiner gives way even when its own version is higher: with C 4
      // and O 6 it still asks for the group's configuration. sSynchConfig is set then too, but
      // joinMessage turns it into a message only on a master.
      ph.sSendConfig = false;
      ph.sRcvConfig = ph.sReqConfig = true;
      if (C < O) ph.sSynchConfig = true;
      attach = true;
    }
  } else {
    d.itsDROMALock.lock();
    const bool formed = d.its_InConfig || d.its_InCluster || ph.sInCluster;
    d.itsDROMALock.unlock();
    if (d.isMaster() && formed) {
      S = O;
      droma_trace(TR_INFO, 1, 4178, "DROMA::testCVN, Send CVN, we are master and in cluster");
      if (H != O) {
        ph.sSendConfig = ph.sSynchConfig = attach = true;
      } else {
        approve = true;
      }
    } else if (P != 0) {
      // Only the direction is settled here: with P 8 and O 5 this daemon will receive, with P 3 it
      // will send. attach stays false, so no message goes out in this phase and the vote is to
      // continue.
      if (P > O) {
        ph.sRcvConfig = true;
        ph.sSendConfig = false;
      } else if (P < O) {
        ph.sSendConfig = true;
        ph.sRcvConfig = false;
        S = O;
        droma_trace(TR_INFO, 1, 4179, "DROMA::testCVN, Send CVN, I don't know why");
      }
    } else if (ph.sVote != HA_GS_NULL_VOTE) {
      // A later phase without a proposed version acts on the flags set earlier: a sender attaches
      // its configuration now, a receiver goes on waiting, and a daemon that is neither approves.
      attach = ph.sSendConfig;
      approve = !ph.sRcvConfig && !ph.sSendConfig;
    } else if (C == O) {
      approve = true;
    } else if (C == 0) {
      S = O;
      droma_trace(TR_INFO, 1, 4180, "DROMA::testCVN, Send sCCVN is NO_CVN");
      // With no members and a single change there is nobody to compare with, so the join is
      // approved at once.
      approve = M == 0 && K == 1;
      // A group that carries no version yet holds the older configuration: a joiner with one
      // sends it as it would over a lower version (else no member sends and the join never ends).
      if (M != 0 && !oldReleases) {
        ph.sSendConfig = true;
        attach = K == 1;
      }
    } else {
      if (d.its_Joined) {
        droma_trace(TR_ERRORS, 1, 4181, "DROMA::testCVN() a member has another version (%llu) than the group (%llu)",
                    static_cast<unsigned long long>(O), static_cast<unsigned long long>(C));
        die(&d, 4, __LINE__, __FILE__);
      }
      // With C 9 and O 4 this daemon receives, with C 4 and O 9 it sends. The message goes along
      // at once only when K is 1; with several changes the flag is kept and the vote continues
      // without one.
      if (C > O) {
        ph.sRcvConfig = true;
        if (K == 1) ph.sReqConfig = attach = true;
      } else {
        S = O;
        droma_trace(TR_INFO, 1, 4182, "DROMA::testCVN, Send sCCVN < Our CVN");
        ph.sSendConfig = true;
        attach = K == 1;
      }
    }
  }
  MSGID sent = NO_MSGID;
  if (attach) {
    if (p->getMsg() != nullptr) {
      droma_trace(TR_ERRORS, 1, 4183, "DROMA::testCVN() the proposal carries a message already");
      die(&d, 4, __LINE__, __FILE__);
    }
    Message* m = joinMessage(d.context(), ph, d.isMaster(), d.its_myNodeNum);
    if (m != nullptr) sent = m->getHdr()->getMsgID();
    p->setMsg(m, true);
  }
  if (S != 0) p->setState(reinterpret_cast<char*>(bldState(0)), static_cast<int>(sizeof(State)), true);
  // No branch above both attaches a message and approves, so a phase that carries one is always
  // followed by another vote.
  p->setVote(approve ? HA_GS_VOTE_APPROVE : HA_GS_VOTE_CONTINUE);
  droma_trace(TR_INFO, 1, 4184, "DROMA::testCVN, Send CVN Values Are: Set To:(0x%llx), Msg(%s)",
              static_cast<unsigned long long>(S), msg_name(sent));
}

// Called before testCVN, and only while this daemon has not joined. It chooses the active version
// from the registry (R), the installed code (I) and the group's state (A), and ends the daemon
// when they cannot go together.
void PeerProtocol::verifyDROMAVersion(Proposal*&) {
  const PhaseState& ph = gPhaseState;
  const uint32_t R = its_pDROMA->context().gAVNInRegistry;
  const uint32_t I = migration().getDROMAInstallVersionNum();
  const bool hasState = ph.sCState.len != 0;
  const uint32_t A = hasState ? ph.sCState.activeDROMA_VN : 0;
  // A state carrying 0 or 1 names no version to run at, so the choices below fall back on the
  // registry or on getInitialAVN.
  const bool usable = A != 0 && A != 1;
  ha_gs_qopl_version_t platform{};
  // Needed for the trace only: a failure here does not hinder the join.
  if (its_pGroup != nullptr && its_pGroup->getController() != nullptr &&
      its_pGroup->getController()->get_qopl_active_version(&platform) != HA_GS_OK) {
    platform = {};  // unknown: traced as 0.0.0.0
  }
  droma_trace(TR_INFO, 1, 4185, "DROMA::verifyDROMAVersion() platform active version %u.%u.%u.%u", platform.version,
              platform.release, platform.modlevel, platform.fixlevel);
  const std::string iText = versionText(I), rText = versionText(R), aText = versionText(A);
  uint32_t active;
  if (R != 0) {
    if (R > I) {
      droma_trace(TR_ERRORS, 1, 4186,
                  "DROMA::verifyDROMAVersion() Our local registry's AVN (%s) number is higher than our install version "
                  "(%s) value.",
                  rText.c_str(), iText.c_str());
      exitIncompatible(19, "IVN (%s), AVN (%s)", DROMA_INSTALL_VN_STR, rText.c_str());
    }
    if (!hasState) {
      active = R;
    } else if (usable && R > A) {
      droma_trace(TR_ERRORS, 1, 4187,
                  "DROMA::verifyDROMAVersion() Our local registry's AVN number is higher than the current state's value.");
      // active has no value on this path, so the code relies on exitIncompatible not returning.
      exitIncompatible(20, "AVN (%s), GAVN (%s)", rText.c_str(), aText.c_str());
    } else {
      // The group's version wins over an equal or lower one in the registry: R 2 and A 3 give 3,
      // while R 2 and A 1 stay at 2.
      active = usable ? A : R;
    }
  } else {
    droma_trace(TR_INFO, 1, 4188, "DROMA::verifyDROMAVersion() No AVN in local registry.");
    if (hasState && I < A) {
      droma_trace(TR_ERRORS, 1, 4189, "DROMA::verifyDROMAVersion() Our install version (%s) is lower than the AVN (%s).",
                  iText.c_str(), aText.c_str());
      exitIncompatible(18, "IVN (%s), AVN (%s)", DROMA_INSTALL_VN_STR, aText.c_str());
    }
    if (hasState) {
      active = usable ? A : migration().getInitialAVN(true);
    } else {
      active = migration().getInitialAVN(false);
      // Set only when neither the registry nor a group state supplied a version.
      its_pDROMA->context().gReplicateIsNeeded = true;
    }
  }
  setActiveVersion(its_pDROMA->context(), active);
  // Still needed after the checks above: with R 2, I 3 and A 4 none of them ends the daemon, and
  // the group's 4 arrives here.
  if (!migration().isCompatible(active)) {
    droma_trace(TR_ERRORS, 1, 4190, "DROMA::verifyDROMAVersion() Our install version (%s)is incompatible to this AVN (%s).",
                iText.c_str(), versionText(active).c_str());
    exitIncompatible(17, "IVN (%s), AVN (%s)", DROMA_INSTALL_VN_STR, versionText(active).c_str());
  }
  if (I != active) its_pDROMA->context().gMixVersions = true;
}
