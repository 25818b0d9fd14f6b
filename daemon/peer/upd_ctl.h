// The cluster-wide serialised configuration update controller (the context's gpUpdCtl), its
// updates and their follow-up work items.
//
// An update is begun (bgnUpdate), its registry changes are recorded in the versioned registry by
// its owner, and it is ended (endUpdate): the master sends the collected changes as one block in a
// MESSAGE protocol of the daemon group, every daemon applies the block in a phase (applyUpd),
// then commits or aborts it, and the update learns the outcome. At most one update is being built
// at a time and at most one block is carried by a protocol at a time; waiting updates start in
// arrival order. A command update (no owner object) blocks its thread while it waits; an
// RMC-reported update (with an owner) never blocks: its owner hears later, through doUpd on the
// worker thread (UpdWork). RMC-reported changes collect in one block while none can be sent.
// Applying a block that replaces this daemon's configuration (the save flag) keeps the previous
// configuration and writes it to a file named after its version once the new one is committed.
//
// Threads: any thread. its_UpdateLock (not recursive) guards every field but the snapshot, which
// only the peer protocol uses (one protocol at a time, on the group-services dispatch threads).
// The lock is never held across the controller's own public operations and is released exactly
// once on every path; a block is proposed to the group with it held, so the lock order is update
// lock, then provider lock. Waiting updates wait on their own condition with the controller's
// lock, and only a wake (never a spurious signal) ends a wait.
// A registry call that throws marks updates invalid for the rest of the daemon's life.
// Between the end of a command's update and its CMDComplete, the command's own thread may begin
// an update of its own (a follow-up write of the same command): it holds the controller until its
// CMDComplete, then the command again.
// Hand-overs: the controller calls scheduled() before each hand-over another thread closes with
// descheduled(): a wait, a block's protocol (RMC-reported updates), an END_DONE delivery. A
// queued begin (BGN_DONE) carries the reference its creator gave up; so does the END_DONE of a
// cancelled update that never began. An owner that destroys itself at its last descheduled()
// is thus destroyed exactly once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/core/config_updates.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/qel_mutex.h"
#include "daemon/core/worker.h"
#include "platform/cu/cu_error.h"
#include "platform/gs/gs_types.h"

class DROMA;
class Message;

// The trace name of a result ("UPD_INVALID_RC" ...).
const char* upd_rc_name(int rc);

// The follow-up of an update on the worker thread: its owner's doUpd(reason).
class UpdWork : public WorkBlock {
 public:
  UpdWork(UpdObj* update, int reason);
  // Calls the update's doUpd, then deletes the item.
  void doWork() override;
  void decRef(bool) override {}
  void upRef(bool) override {}
  int getReason() override { return reason; }
  WORK_TYPE getType() override { return UPDWORK_TYPE; }

  int reason;
  workparm_t parm;
  UpdObj* pCallback;
};

class UpdCtl final : public ConfigUpdates {
 public:
  // context: the daemon's services it writes the registry through, its own node and the worker
  // that runs the updates' follow-ups; droma: the daemon object whose group carries the blocks
  // (none: no update is allowed).
  UpdCtl(DaemonContext& context, DROMA* droma);
  ~UpdCtl();
  UpdCtl(const UpdCtl&) = delete;
  UpdCtl& operator=(const UpdCtl&) = delete;

  // UPD_OWNED_RC, UPD_QUEUED_RC (owner called back with BGN_DONE), UPD_INVALID_RC, UPD_CANCEL_RC.
  upd_rc_t bgnUpdate(UpdObj* pUpd) override;
  // UPD_INVALID_RC, UPD_INCORRECT_RC (not the update being built; nothing changes),
  // UPD_PENDING_RC, UPD_QUEUED_RC, UPD_CANCEL_RC, or the result of sendUpdate.
  upd_rc_t endUpdate(UpdObj* pUpd) override;
  // Sends the collected changes: locally on a single provider, else to the group.
  upd_rc_t sendUpdate(upd_type_t kind, UpdObj* pUpd);
  // The end of the running block's protocol on the master.
  void UpdComplete(ha_gs_vote_value_t vote);
  // Null: the current command update, else every waiting one when the block is of command kind.
  // UPD_CANCEL_RC, or UPD_INVALID_RC for a named update neither current nor waiting.
  upd_rc_t cancelUpd(UpdObj* pUpd) override;
  // UPD_SUCCESSFUL_RC when it released the controller, else UPD_INVALID_RC.
  upd_rc_t CMDComplete(UpdObj* pUpd) override;
  // Sends pending RMC-reported changes when no update is begun and no block is carried.
  void startUpdates() override;
  // One notification of a block's protocol (message complete): apply in a phase, commit on
  // approval, abort on rejection. save: the block replaces this daemon's configuration (the
  // previous one is kept and saved). Returns the vote; error receives the failure record.
  ha_gs_vote_value_t applyUpd(Message* pMsg, ha_gs_vote_value_t vote, cu_error_t*& error, bool save,
                              bool unused);
  // Gives the turn to the next waiting update.
  void nextBgn();
  // A new outgoing SENDCONFIG_MSGID message with the whole configuration (it owns the block);
  // null when the block is empty or the registry failed (which marks updates invalid).
  Message* getConfig();
  // The registry's committed (applied false) or applied version; false when it failed.
  bool getCVN(unsigned long long& version, bool applied) override;
  bool getUpdInvalid() const { return its_UpdInvalid.load(); }
  // This daemon's own registry failed (damaged, or refusing writes): the daemon leaves the group
  // and comes back with the configuration of the others, so a block of another daemon that it
  // cannot apply is not voted against (the others commit it), and nothing is committed or backed
  // out here for it. Called on the thread that met the failure; it calls nothing of the registry.
  void registryFailed() { its_RegistryFailed = true; }
  // The kept registry failure: the daemon leaves its group and ends (registry_failure.h).
  void leaveForRegistry() override;
  // Returns once no block of another daemon is being applied here and none that this daemon did
  // not vote against waits for its end (at most limit): a daemon that leaves the group before its
  // vote is in would count against the block. False when the limit passed.
  bool awaitAbstentions(std::chrono::milliseconds limit);

  // ---- tests ----
  struct StateForTest {
    bool inBgn, inEnd, hold, pending, inProtocol, inCmd;
    int ctr;
    size_t waiting;
    bool waitsInEnd;
  };
  StateForTest stateForTest();
  bool hasSnapshotForTest() const { return its_pOldConfig != nullptr; }

 private:
  // The work of cancelUpd with the lock held; whether anything was cancelled.
  upd_rc_t cancelLocked(UpdObj* pUpd);
  // Queues the owner's doUpd(reason) on the worker; counted: a hand-over of its own (END_DONE of
  // an update whose creator keeps its reference).
  void handOver(UpdObj* pUpd, upd_reason_t reason, bool counted);
  // The command hold ends: the command whose thread began a follow-up holds it again, else none.
  void endCmdLocked();
  // Whether u, begun on thread, is a follow-up of the command that holds the controller.
  bool followUp(const UpdObj* u, std::thread::id thread) const;
  // Drops the collected changes; false (and updates invalid) when the registry throws.
  bool dropChanges();
  // The block applied and committed on this daemon alone; the result.
  upd_rc_t commitLocally(const void* data, int length);
  // The completion; carried: the block's update learns the outcome (not after a local commit).
  void UpdComplete(ha_gs_vote_value_t vote, bool carried);
  // Marks updates invalid (a registry call threw).
  void markInvalid(const char* where, const char* what);
  // The abstention state of the running protocol's block (see its_Abstained).
  void setAbstaining(bool abstained, bool applying);
  bool abstained();

  // ---- the saved previous configuration ----
  void takeSnapshot();
  void discardSnapshot();
  void saveSnapshot();

  bool its_InBgn = false;
  bool its_InEnd = false;
  bool its_Hold = false;
  bool its_Pending = false;
  bool its_InProtocol = false;
  std::atomic<bool> its_UpdInvalid{false};
  std::atomic<bool> its_RegistryFailed{false};
  // A block of another daemon is being applied here, or was not applied here for a failed registry
  // and its protocol has not ended (one protocol at a time); its own mutex, never held across a
  // registry call.
  std::mutex its_AbstainMu;
  std::condition_variable its_AbstainCv;
  bool its_Applying = false;
  bool its_Abstained = false;
  bool its_InCmd = false;
  int its_Ctr = 0;
  int its_CmdCtr = 0;                 // the update whose command holds its_InCmd
  std::thread::id its_CmdThread;      // and its thread
  std::vector<std::pair<int, std::thread::id>> its_OuterCmds;  // commands that began a follow-up
  upd_type_t its_BufType = COMMAND_UPD;
  std::list<UpdObj*> its_BgnList;
  UpdObj* its_pUpd = nullptr;
  UpdObj* its_pUpd2 = nullptr;
  DaemonContext& its_Context;
  DROMA* const its_pDROMA;
  Message* its_pOldConfig = nullptr;
  unsigned long long its_OldCVN = 0;
  Qel_Mutex its_UpdateLock;
};

// The saved configurations' base name (a fixed path) under the install root; empty when the
// cluster name is not a plain folder name (holds "/" or "..").
std::string savedConfigBase(const char* clusterName, const char* baseName);
// Writes the previous configuration of version cvn to base + "." + the version as "%u%u" (low
// word, then high word), or, when that name is taken, to the first of name-1, name-2, ... that is
// free: created exclusively (never through a symbolic link, never over a file), mode 0600, written
// whole. The path written, or "" (nothing is left behind on a failure).
std::string writeSavedConfig(const std::string& base, unsigned long long cvn, const char* data, int length);
