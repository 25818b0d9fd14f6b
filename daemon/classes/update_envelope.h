// The replicated update in which every definition, undefinition and attribute change of the
// resource classes runs, as one scoped object per command.
//
// run(record, apply): begins a command update with the update controller (refused: 2621-013);
// checks again that the command's model object was not undefined meanwhile (common error
// 0x10008); record checks the request against the model, may lock the engine trees of the
// command (refused: 2621-014) and records the registry changes (a refusal cancels the update);
// the update is ended (failed: 2621-008, not cancelled); apply changes the model, and the
// command's hold on the controller ends (CMDComplete). Any exception from the steps is mapped to
// an error, marks this node's configuration updates as failed (every later command is refused
// with 2621-011), cancels the update when it is begun and not ended, or ends the hold when it
// ended. Locked trees are handed back to the engine on every path; the update object is freed.
//
// Threads: one envelope belongs to one request thread; begin blocks that thread while another
// update is in progress (the controller serialises the updates of the whole cluster).
#pragma once

#include <functional>
#include <list>

#include "daemon/core/config_updates.h"
#include "platform/cu/cu_error.h"

class ModelStore;
class ResBase;
struct DaemonContext;

// What the envelope asks of the update controller and the engine work queue (the ports of the
// daemon's context); tests script it.
class EnvelopeServices {
 public:
  virtual ~EnvelopeServices() = default;
  virtual upd_rc_t bgnUpdate(UpdObj* update) = 0;
  virtual upd_rc_t endUpdate(UpdObj* update) = 0;
  virtual upd_rc_t cancelUpd(UpdObj* update) = 0;
  virtual void CMDComplete(UpdObj* update) = 0;
  virtual int LockTrees(std::list<void*>& trees) = 0;
  virtual void informZOLM(std::list<void*>& trees, bool changed) = 0;

  // own, or the services a test set (null: own again).
  static EnvelopeServices& current(EnvelopeServices& own);
  static void setForTest(EnvelopeServices* services);
};

// The services of one daemon: the update controller and the engine queue its context holds.
class ContextServices final : public EnvelopeServices {
 public:
  explicit ContextServices(DaemonContext& context) : its_Context(context) {}
  upd_rc_t bgnUpdate(UpdObj* update) override;
  upd_rc_t endUpdate(UpdObj* update) override;
  upd_rc_t cancelUpd(UpdObj* update) override;
  void CMDComplete(UpdObj* update) override;
  int LockTrees(std::list<void*>& trees) override;
  void informZOLM(std::list<void*>& trees, bool changed) override;

 private:
  DaemonContext& its_Context;
};

class UpdateEnvelope {
 public:
  // store: the daemon object whose services the update uses and whose updates a failure marks
  // invalid; object: the model object the command works on, or null; a reference on it is held
  // while the envelope lives.
  UpdateEnvelope(ModelStore& store, const char* function, ResBase* object = nullptr);
  // Whatever run left open (it leaves nothing): cancels a begun update, hands trees back.
  ~UpdateEnvelope();
  UpdateEnvelope(const UpdateEnvelope&) = delete;
  UpdateEnvelope& operator=(const UpdateEnvelope&) = delete;

  // The command: null on success, else its error (the caller answers with it and releases it).
  cu_error_t* run(const std::function<cu_error_t*()>& record, const std::function<void()>& apply);

  // For record: the trees the command touches (each with a reference, as getTrees adds them),
  // and their lock: null, or 2621-014 when the engine will not lock them.
  std::list<void*>& trees() { return its_Trees; }
  cu_error_t* lockTrees();
  // Whether the trees are marked changed when handed back (default true).
  void setTreesChanged(bool changed) { its_TreesChanged = changed; }
  // For record: the command found nothing to change. The update is cancelled, apply is skipped
  // and run returns null.
  void setNothingToChange() { its_NothingToChange = true; }
  UpdObj* getUpdate() { return its_Update; }
  // The services the envelope uses: its daemon's, or those a test set.
  EnvelopeServices& services() { return EnvelopeServices::current(its_Services); }

 private:
  cu_error_t* begin();
  bool objectUndefined();
  cu_error_t* end();
  void cancel();
  void complete();
  void releaseTrees();
  cu_error_t* failed(const std::exception& e);

  // Where the update stands: OPEN between a successful begin and the end or cancellation,
  // ENDED after a successful end until CMDComplete.
  enum class Stage { NONE, OPEN, ENDED, CLOSED };

  const char* its_Function;
  ModelStore& its_Store;
  ContextServices its_Services;
  ResBase* its_Object;
  bool its_Referenced = false;
  UpdObj* its_Update = nullptr;
  Stage its_Stage = Stage::NONE;
  std::list<void*> its_Trees;
  bool its_TreesLocked = false;
  bool its_TreesChanged = true;
  bool its_NothingToChange = false;
};
