// The replicated update envelope with a scripted update controller and engine: every path ends
// the update, hands the trees back and leaves the registry and the model as it should.
#include "daemon/classes/update_envelope.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "daemon/bridge/model_work.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/classes/admission.h"
#include "daemon/classes/class_control_points.h"
#include "daemon/classes/tests/classes_world.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/messages.h"
#include "daemon/core/res_base.h"
#include "daemon/core/root.h"
#include "daemon/peer/upd_ctl.h"

namespace {

using classes_test::Answer;
using classes_test::ClassesWorld;
using classes_test::Error;

// The update controller and the engine as a test scripts them; calls are recorded in order.
class Script : public EnvelopeServices {
 public:
  // The script stands in for the envelope's services as long as it lives and takes itself out at
  // its end, so it has to be alive around the envelopes that should run on it.
  explicit Script(ClassesWorld& w) : world(w) { EnvelopeServices::setForTest(this); }
  ~Script() override { EnvelopeServices::setForTest(nullptr); }

  upd_rc_t bgnUpdate(UpdObj* update) override {
    calls += "begin ";
    // Runs while the command still waits for its answer, so a test can change the model between
    // the call and the moment the envelope learns that it owns the update.
    if (whileBeginning) whileBeginning();
    return beginRc;
  }
  upd_rc_t endUpdate(UpdObj* update) override {
    calls += "end ";
    // Both results must be good for the collected rows to reach the registry. The case "update
    // failed" ends with a successful return code but a failed update, and its row must not appear.
    if (endRc == UPD_SUCCESSFUL_RC && updateRc == UPD_SUCCESSFUL_RC) {
      world.commit();
    } else {
      world.verUpd.clearUpdates();
    }
    // The outcome of the update itself travels in the update object, apart from the returned code,
    // so a test can set the two against each other.
    update->setRC(updateRc);
    return endRc;
  }
  upd_rc_t cancelUpd(UpdObj*) override {
    calls += "cancel ";
    world.verUpd.clearUpdates();
    return UPD_CANCEL_RC;
  }
  void CMDComplete(UpdObj*) override { calls += "complete "; }
  int LockTrees(std::list<void*>& trees) override {
    calls += "lock:" + std::to_string(trees.size()) + " ";
    return lockResult;
  }
  void informZOLM(std::list<void*>& trees, bool changed) override {
    // The size is recorded before the list is emptied and a "c" marks the changed flag, so two
    // trees handed back as changed read "inform:2c ".
    calls += "inform:" + std::to_string(trees.size()) + (changed ? "c " : " ");
    trees.clear();
  }

  ClassesWorld& world;
  // The defaults describe an update that succeeds throughout, so a test sets just the answers it
  // wants to differ.
  upd_rc_t beginRc = UPD_OWNED_RC, endRc = UPD_SUCCESSFUL_RC, updateRc = UPD_SUCCESSFUL_RC;
  // Zero refuses the trees; the cases use 1 for a grant.
  int lockResult = 1;
  std::function<void()> whileBeginning;
  std::string calls;
};

// REFUSED, THROW_AT_REGISTRY and THROW_OTHER strike in the first callback, before the update ends,
// and so lead to a cancel. THROW_AT_MODEL strikes in the second, when the row is already
// committed.
enum Fault { NO_FAULT, REFUSED, THROW_AT_REGISTRY, THROW_AT_MODEL, THROW_OTHER };

// The codes and lockResult are fed to the script, the fault steers the callbacks, and the fields
// from errorId on are what the run must leave behind.
struct Case {
  const char* what;
  upd_rc_t beginRc, endRc, updateRc;
  int lockResult;
  Fault fault;
  int errorId;  // -1: the error an exception maps to
  const char* calls;
  bool rowCommitted, applied, updatesFailed;
};

// The call strings show the rules of the envelope. A refused begin leaves nothing to cancel; trees
// that were not locked are not handed back; once end was called no cancel follows, whatever it
// returned. A failure in the model change comes after the commit, so the row stays, the update is
// still completed and the trees go back.
const Case kCases[] = {
    {"success", UPD_OWNED_RC, UPD_SUCCESSFUL_RC, UPD_SUCCESSFUL_RC, 1, NO_FAULT, 0,
     "begin lock:2 end inform:2c complete ", true, true, false},
    {"begin invalid", UPD_INVALID_RC, UPD_SUCCESSFUL_RC, UPD_SUCCESSFUL_RC, 1, NO_FAULT, 13, "begin ", false, false,
     false},
    {"begin cancelled", UPD_CANCEL_RC, UPD_SUCCESSFUL_RC, UPD_SUCCESSFUL_RC, 1, NO_FAULT, 13, "begin ", false, false,
     false},
    {"begin not owned", UPD_QUEUED_RC, UPD_SUCCESSFUL_RC, UPD_SUCCESSFUL_RC, 1, NO_FAULT, 13, "begin ", false, false,
     false},
    {"check refused", UPD_OWNED_RC, UPD_SUCCESSFUL_RC, UPD_SUCCESSFUL_RC, 1, REFUSED, 50,
     "begin lock:2 cancel inform:2c ", false, false, false},
    {"trees refused", UPD_OWNED_RC, UPD_SUCCESSFUL_RC, UPD_SUCCESSFUL_RC, 0, NO_FAULT, 14, "begin lock:2 cancel ",
     false, false, false},
    {"end invalid", UPD_OWNED_RC, UPD_INVALID_RC, UPD_OWNED_RC, 1, NO_FAULT, 8, "begin lock:2 end inform:2c ", false,
     false, false},
    {"end cancelled", UPD_OWNED_RC, UPD_CANCEL_RC, UPD_OWNED_RC, 1, NO_FAULT, 8, "begin lock:2 end inform:2c ", false,
     false, false},
    {"update failed", UPD_OWNED_RC, UPD_SUCCESSFUL_RC, UPD_FAILED_RC, 1, NO_FAULT, 8, "begin lock:2 end inform:2c ",
     false, false, false},
    {"throw at the registry write", UPD_OWNED_RC, UPD_SUCCESSFUL_RC, UPD_SUCCESSFUL_RC, 1, THROW_AT_REGISTRY, -1,
     "begin lock:2 cancel inform:2c ", false, false, true},
    {"throw at the model change", UPD_OWNED_RC, UPD_SUCCESSFUL_RC, UPD_SUCCESSFUL_RC, 1, THROW_AT_MODEL, -1,
     "begin lock:2 end complete inform:2c ", true, false, true},
    {"throw of another type", UPD_OWNED_RC, UPD_SUCCESSFUL_RC, UPD_SUCCESSFUL_RC, 1, THROW_OTHER, -1,
     "begin lock:2 cancel inform:2c ", false, false, true},
};

// Ids without an entry, such as 50 for the refused check, skip the comparison of texts.
const std::map<int, std::string> kTexts = {
    {8, "2621-008 Failed to update resource because of configuration data replication errors.\n"},
    {13, "2621-013 Command not allowed - replication can not be started.\n"},
    {14, "2621-014 Command not allowed - one or more related resource groups are online.\n"}};

TEST(UpdateEnvelope, EveryPathEndsTheUpdateAndHandsTheTreesBack) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ClassesWorld world;
    // Admission as master keeps the closing admitCommand check from turning on the node's role, so
    // its result shows the state of the updates.
    world.droma.setAdmissionForTest(ClassesWorld::master());
    ResourceGroupRccp groups("NRV.ResourceGroup", 0, &world.rmcp, &world.droma);
    Script script(world);
    script.beginRc = c.beginRc;
    script.endRc = c.endRc;
    script.updateRc = c.updateRc;
    script.lockResult = c.lockResult;
    zq_resource_handle_t h = cu_make_resource_handle_1(2, 1, 1, 1, false);
    // Only the addresses are used: the scripted engine counts the entries and does not look behind
    // them.
    int trees[2];
    bool applied = false;
    cu_error_t* error = nullptr;
    {
      // The inner scope destroys the envelope before the checks, so calls made on its destruction
      // would show in the recorded string too.
      UpdateEnvelope update(world.droma, "test", nullptr);
      error = update.run(
          [&]() -> cu_error_t* {
            update.trees() = {&trees[0], &trees[1]};
            if (cu_error_t* refused = update.lockTrees()) return refused;
            // Attribute 40 takes the place of attribute 4 when the registry write is to throw, so
            // the exception comes out of addResource itself.
            rm_attribute_value row[] = {{2, ZQ_CHAR_PTR, {.ptr_char = const_cast<char*>("web")}},
                                        {c.fault == THROW_AT_REGISTRY ? 40 : 4, ZQ_UINT32, {.val_uint32 = 5}}};
            // The row is recorded before the refusal and the throw below, so those cases also
            // prove that a cancel drops a row already collected.
            world.verUpd.addResource(2, &h, row, 2, nullptr);
            if (c.fault == REFUSED) return pkgError(50, 32, "test", __LINE__, __FILE__, nullptr, "web");
            // An int does not derive from std::exception, so a handler for that type alone would
            // let it escape from run().
            if (c.fault == THROW_OTHER) throw 42;
            return nullptr;
          },
          [&] {
            if (c.fault == THROW_AT_MODEL) throw std::runtime_error("the model failed");
            applied = true;
          });
      // Locked trees went back to the engine; trees the engine would not lock stay with the command.
      EXPECT_EQ(update.trees().size(), c.lockResult == 0 ? 2u : 0u);
    }
    Error e(error);
    if (c.errorId == -1) {
      EXPECT_NE(e.id(), 0);
      EXPECT_FALSE(e.text().empty());
    } else {
      EXPECT_EQ(e.id(), c.errorId);
    }
    auto text = kTexts.find(c.errorId);
    if (text != kTexts.end()) {
      EXPECT_EQ(e.text(), text->second);
    }
    EXPECT_EQ(script.calls, c.calls);
    EXPECT_EQ(groups.findRcpByHandle(&h) != nullptr, c.rowCommitted);
    // Holds on the failing paths as well: a row left in the collector would outlive the command
    // that recorded it.
    EXPECT_EQ(world.verUpd.collectedCount(), 0u);
    EXPECT_EQ(applied, c.applied);
    EXPECT_EQ(world.droma.getUpdInvalid(), c.updatesFailed);
    // After an exception every command of this node is refused with 2621-011.
    Answer a;
    CommandResponse define(new qopl_rmf2v::RMDefineResourceResponse(a.sink()));
    // An admitted command is still unanswered, so the test completes it without an error and reads
    // 0; a refused one has been answered by admitCommand with 11.
    bool runs = admitCommand(&world.droma, define, ReplaceGate::NONE, AdmissionCheck::CMD_ALLOWED);
    EXPECT_EQ(runs, !c.updatesFailed);
    if (runs) define.refuse(nullptr);  // the command would answer here
    EXPECT_EQ(a.error().errnum, c.updatesFailed ? 11u : 0u);
  }
}

// A model object that tells when it is destroyed.
struct Model : ResBase {
  // The flag must outlive the object, since the destructor writes through the pointer.
  explicit Model(bool* gone) : gone(gone) {}
  ~Model() override { *gone = true; }
  // Sets the mark under the object's lock and leaves the references alone, so the object exists
  // until the last decRef().
  void undefine() {
    lock();
    setDeleteMe(true);
    unlock();
  }
  bool* gone;
};

TEST(UpdateEnvelope, AnObjectUndefinedWhileTheCommandWaitedIsNotKnownAnyMore) {
  ClassesWorld world;
  Script script(world);
  bool gone = false;
  auto* object = new Model(&gone);
  object->upRef(false, false);  // the model's own reference
  bool recorded = false;
  {
    UpdateEnvelope update(world.droma, "test", object);
    // The undefine commits while this command waits to begin.
    script.whileBeginning = [&] {
      object->undefine();
      // The model's reference goes here, which leaves the envelope's as the last one.
      object->decRef(false);
    };
    Error e(update.run(
        [&]() -> cu_error_t* {
          recorded = true;
          return nullptr;
        },
        [] {}));
    EXPECT_EQ(e.id(), 0x10008);
    EXPECT_FALSE(gone);  // the command still holds it
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(recorded);
  // The update had begun by the time the mark was noticed, so it has to be cancelled although no
  // row was recorded.
  EXPECT_EQ(script.calls, "begin cancel ");

  // Undefined before the command: not begun at all.
  bool gone2 = false;
  auto* undefined = new Model(&gone2);
  undefined->upRef(false, false);
  // The model's reference is kept this time, so the object must outlast the envelope and go at the
  // closing decRef(). An envelope that dropped one reference too many would already set gone2.
  undefined->undefine();
  script.calls.clear();
  {
    UpdateEnvelope update(world.droma, "test", undefined);
    Error e(update.run([]() -> cu_error_t* { return nullptr; }, [] {}));
    EXPECT_EQ(e.id(), 0x10008);
  }
  EXPECT_EQ(script.calls, "");
  EXPECT_FALSE(gone2);
  undefined->decRef(false);
  EXPECT_TRUE(gone2);
}

TEST(UpdateEnvelope, RunsOnTheDaemonsUpdateControllerAndTrees) {
  ClassesWorld world;
  world.droma.setAdmissionForTest(ClassesWorld::master());
  ResourceGroupRccp groups("NRV.ResourceGroup", 0, &world.rmcp, &world.droma);
  UpdCtl controller{daemonContext(), &world.droma};
  // No Script is installed in this test, so the envelope has to reach the controller and the queue
  // through the pointers set in the daemon's context.
  daemonContext().gpUpdCtl = &controller;
  daemonContext().configUpdates = &controller;
  ZOLMQ queue(&world.droma);
  ModelWorkOfBridge modelWork;  // the model objects' engine work beside the queue
  daemonContext().engineQueue = &queue;
  daemonContext().modelWork = &modelWork;
  zq_resource_handle_t h = cu_make_resource_handle_1(2, 1, 1, 2, false);
  Root tree(nullptr);  // the daemon's trees are roots of the resource model
  UpdateEnvelope update(world.droma, "test");
  Error e(update.run(
      [&]() -> cu_error_t* {
        tree.upRef(false, false);  // the reference of the command's tree list
        update.trees() = {&tree};
        if (cu_error_t* refused = update.lockTrees()) return refused;
        world.verUpd.addResource(2, &h, nullptr, 0, nullptr);
        return nullptr;
      },
      [] {}));
  // The context outlives the test while the objects it points to are locals, so the pointers are
  // cleared before those go.
  daemonContext().gpUpdCtl = nullptr;
  daemonContext().configUpdates = nullptr;
  daemonContext().engineQueue = nullptr;
  daemonContext().modelWork = nullptr;
  EXPECT_EQ(e.e, nullptr);
  EXPECT_NE(groups.findRcpByHandle(&h), nullptr);
  EXPECT_TRUE(update.trees().empty());
  // The reference taken for the tree list must be dropped on the way back too; an empty list alone
  // would not show that.
  EXPECT_EQ(tree.getRefCt(), 0u);
}

// An update controller that counts what it was asked; every update succeeds.
struct CountingUpdates : ConfigUpdates {
  upd_rc_t bgnUpdate(UpdObj*) override {
    calls += "begin ";
    return UPD_OWNED_RC;
  }
  upd_rc_t endUpdate(UpdObj* update) override {
    calls += "end ";
    // The envelope reads success from the update object as well as from the return code, so both
    // are set.
    update->setRC(UPD_SUCCESSFUL_RC);
    return UPD_SUCCESSFUL_RC;
  }
  upd_rc_t cancelUpd(UpdObj*) override {
    calls += "cancel ";
    return UPD_CANCEL_RC;
  }
  upd_rc_t CMDComplete(UpdObj*) override {
    calls += "complete ";
    return UPD_SUCCESSFUL_RC;
  }
  void startUpdates() override {}
  bool getCVN(unsigned long long&, bool) override { return false; }
  void leaveForRegistry() override {}
  std::string calls;
};

// Two daemons in one process: each envelope runs on the update controller of its own daemon.
TEST(UpdateEnvelope, RunsOnTheUpdateControllerOfItsOwnDaemon) {
  ClassesWorld world;
  CountingUpdates processUpdates, ownUpdates;
  DaemonContext own;
  own.configUpdates = &ownUpdates;
  DROMA other{DROMA::NoServicesForTest{}};
  other.setContextForTest(&own);
  daemonContext().configUpdates = &processUpdates;
  // The envelope gets just the store, so the store's context must decide which controller is
  // asked. A lookup through the process context would put both rounds into processUpdates.
  for (ModelStore* store : {static_cast<ModelStore*>(&other), static_cast<ModelStore*>(&world.droma)}) {
    UpdateEnvelope update(*store, "test");
    Error e(update.run([] { return static_cast<cu_error_t*>(nullptr); }, [] {}));
    EXPECT_EQ(e.e, nullptr);
  }
  daemonContext().configUpdates = nullptr;
  // One full round on each controller; no lock or row is involved, as the callbacks do nothing.
  EXPECT_EQ(ownUpdates.calls, "begin end complete ");
  EXPECT_EQ(processUpdates.calls, "begin end complete ");
  other.setContextForTest(&daemonContext());
}

}  // namespace
