// SEAM: the least bodies of the daemon core's broadcasts (the master's table replication, state
// replication, the installed version), of the version migration and of the replicated operator
// requests, until the core's own come and replace this file. The declarations are the core's
// (daemon/core/droma.h, res_base.h, droma_migration.h); the payloads are those of
// daemon/peer/peer_payloads.h.
#include <time.h>

#include <string>

#include "daemon/bridge/zolmq.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_migration.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/worker.h"
#include "daemon/peer/message.h"
#include "daemon/peer/peer_payloads.h"
#include "platform/cu/env.h"

// Least: any active version up to the installed one (no release is known to be incompatible).
bool DROMAMigration::isCompatible(uint32_t avn) const { return avn <= DROMA_INSTALL_VN; }

// Least: a new cluster starts at the installed version, a group without a usable one at 1.1.
uint32_t DROMAMigration::getInitialAVN(bool isR11) const { return isR11 ? DROMA_1_1_1_0 : DROMA_INSTALL_VN; }

// Least: the request is only traced.
void ResBase::modifyRequest(const void*, unsigned length, bool isGroup) {
  droma_trace(TR_INFO, 2, 4390, "ResBase::modifyRequest() request of %u bytes for %s %s", length,
              isGroup ? "group" : "resource", rhText(getRsrcHndl()).c_str());
}

// Least: the master's time only (the requests and states follow with the core's replication).
void DROMA::sendAllRequests() {
  const time_t now = static_cast<time_t>(zq::env::wallSeconds());
  char text[32] = {0};
  ctime_r(&now, text);
  setItsTime(text);
  const std::string time = getItsTime();
  droma_trace(TR_INFO, 1, 4391, "\nDROMA::sendAllRequests() - AUDIT trail - current local time is:%s", time.c_str());
  sendMsg(newOutgoingMessage(TIME_SYNCH_MSGID, its_myNodeNum, time.data(), time.size()));
}

void DROMA::sendStateReplication(const std::vector<StateReplication>& records) {
  if (records.empty()) return;
  const std::string payload = peer_payload::encodeStateReplication(records);
  droma_trace(TR_INFO, 2, 4394, "DROMA::sendStateReplication() %zu records", records.size());
  droma_trace(TR_INFO, 2, 4392, "#### mesgLen %d final %d", static_cast<int>(payload.size()),
              static_cast<int>(payload.size()));
  sendMsg(newOutgoingMessage(STATE_REPL_MSGID, its_myNodeNum, payload.data(), payload.size()));
}

void DROMA::sendIVN() {
  const INVinfo_t info{its_myNodeNum, DROMA_INSTALL_VN};
  const std::string payload = peer_payload::encodeIVN(info);
  sendMsg(newOutgoingMessage(SENDIVN_MSGID, its_myNodeNum, payload.data(), payload.size()));
}

void DROMA::updAutomation(bool on) {
  const uint32_t mode = on ? 1 : 0;
  if ((its_Automation != 0) == on) return;
  its_Automation = mode;
  droma_trace(TR_INFO, 1, 4393, "DROMA::updAutomation() automation %s", on ? "on" : "off");
  if (gpZOLMQ != nullptr) gpZOLMQ->enqueue(new ResWork(this, on ? START_ZOLM : STOP_ZOLM), false);
}

// Least: automation back on and the migration ended.
void DROMA::postMigrationComplete() {
  updAutomation(true);
  setInMigration(0);
  postStatus();
}
