// The admission state of the daemon object and the checks that decide whether a command of the
// resource classes, or a registry change, may run on this node now.
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/worker.h"

// Keeps the flags that gate work on this node and turns them into one answer. The setters and
// setAdmissionForTest() write the flags, cmdAllowed() tests them in a fixed order and returns the
// code of the first that blocks, and cmdAllowed2() and updAllowed() build on that result. No lock
// is taken here, so an answer describes the moment of the check.
void DROMA::mustRedirect(bool flag) { its_Redirect = flag; }

void DROMA::setNewCfgInit(unsigned value) { its_NewCfgInit = value != 0; }

void DROMA::scheduleNewCfgInit() {
  droma_trace(TR_INFO, 1, 1384, "DROMA::scheduleNewCfgInit entered");
  setNewCfgInit(1);
  // The flag is already up when the work is queued, so cmdAllowed() refuses commands before the
  // worker starts on it.
  if (Worker* worker = context().gpTimerWorkerThread) worker->scheduleWork(new ResWork(this, START_NEW_CONFIG), false);
}

void DROMA::setInMigration(unsigned value) { its_InMigration = value != 0; }

void DROMA::setUpdInvalid() {
  // exchange() returns the old value, so repeated calls leave one trace entry.
  if (!its_UpdInvalid.exchange(true)) {
    droma_trace(TR_ERRORS, 1, 3101, "DROMA::setUpdInvalid() configuration updates of this node failed");
  }
}

cmd_allowed_t DROMA::cmdAllowed(bool withQuorum) {
  // Order decides the code: with its_InMigration and its_NewCfgInit both set, the caller gets
  // CMD_MIGRATION_INPROCESS.
  if (!its_InConfig) return CMD_TOO_EARLY;
  if (withQuorum && !its_InConfigQuorum) return CMD_NOT_INQUORUM;
  if (its_Disconnect || its_UpdInvalid) return CMD_REPLICATE_ERR;
  if (its_CfgReplaceBin) return CMD_CONFIG_INPROCESS;
  if (its_InMigration) return CMD_MIGRATION_INPROCESS;
  if (its_NewCfgInit) return CMD_NEWCONFIG_INIT_INPROCESS;
  return CMD_OK;
}

cmd_allowed_t DROMA::cmdAllowed() { return cmdAllowed(true); }

cmd_allowed_t DROMA::cmdAllowed2() {
  // Code 6 comes only once 1, 3, 4 and 5 passed.
  cmd_allowed_t code = cmdAllowed(false);
  return code == CMD_NEWCONFIG_INIT_INPROCESS ? CMD_OK : code;
}

bool DROMA::updAllowed(bool flag) {
  if (!its_InCluster || !its_Master) return false;
  // With flag set, configuration, migration and session state are not looked at.
  if (flag) return !its_UpdInvalid;
  return cmdAllowed2() == CMD_OK && its_InSession;
}

void DROMA::setAdmissionForTest(const AdmissionStateForTest& s) {
  its_Master = s.master;
  its_Joined = s.joined;
  its_InConfig = s.inConfig;
  its_InCluster = s.inCluster;
  its_InConfigQuorum = s.inConfigQuorum;
  its_InQuorum = s.inQuorum;
  its_Disconnect = s.disconnect;
  its_UpdInvalid = s.updInvalid;
  its_CfgReplaceBin = s.cfgReplaceBin;
  its_InMigration = s.inMigration;
  its_NewCfgInit = s.newCfgInit;
  its_InSession = s.inSession;
  its_MasterID = s.masterId;
}
