// QelStructure::Procedure: the p-code procedure class of every work item and part the engine
// reads. A procedure that AddGlobalProcedure keeps becomes global: it copies its code and
// dictionary out of the work item (whose buffer the caller frees after the call) into a block of
// its own, re-interns its texts in the structure, and becomes a trigger action that the
// evaluation cycle runs once per resource queued on it.
// Threads: engine-lock thread only.
// Invariants: a global procedure's code and dictionary lie in one block of its own, the
// dictionary right after the code (the layout an image restores); a procedure is on the
// structure's rank list of its rank exactly while it is queued there; a global procedure has
// exactly one record in the procedures store.
#pragma once

#include <set>

#include "engine/base/qel_persistent_object.h"
#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource_queue.h"
#include "engine/model/qel_trigger.h"
#include "engine/pcode/qel_pcode_procedure.h"

class QelStructure::Procedure : public QelPCode::Procedure, public QelConfig::Object, public QelTrigger::Action {
 public:
  class Factory : public QelConfig::Object::Factory, public QelDataVector::InpMsg::Procedure::Factory {
   public:
    Factory() : QelConfig::Object::Factory("Procedure") {}
    void deleteConfigObject(QelConfig::Object* o) override { delete static_cast<Procedure*>(o); }
    QelDataVector::InpMsg::Procedure* newProcedure(QelDataVector::InpMsg* input, QelDataVector::Code* code,
                                                   QelDataVector::Dictionary* dictionary) override {
      return new Procedure(input, code, dictionary);
    }
    void deleteProcedure(QelDataVector::InpMsg::Procedure* p) override { delete static_cast<Procedure*>(p); }
  };
  static Factory cv_factory;

  // The saved form: configuration source and update mark, the p-code procedure (id, code,
  // dictionary handles) and the evaluation rank.
  struct PersistentDescriptor {
    void* hSource = nullptr;
    unsigned fWasUpdated = 0;
    QelPCode::Procedure::PersistentDescriptor pcode;
    unsigned uEvaluationRank = 0;
  };
  // A global procedure's entry in the procedures store (local procedures have none).
  class Record : public QelPersistentInstance<Record> {
   public:
    static constexpr int STORE_SLOT = 7;
    using PersistentDescriptor = Procedure::PersistentDescriptor;
    struct Factory {
      // Rebuilds a saved procedure and registers it, replacing one of its id.
      static Record* restoreObject(const PersistentDescriptor* d);
    };
    explicit Record(Procedure* p) : iv_pProcedure(p) {}
    void setupPersistentDescriptor(PersistentDescriptor* d) const { iv_pProcedure->setupPersistentDescriptor(d); }
    Procedure* getProcedure() const { return iv_pProcedure; }

   private:
    Procedure* iv_pProcedure;
  };

  Procedure(QelDataVector::InpMsg* input, QelDataVector::Code* code, QelDataVector::Dictionary* dictionary);
  // A global procedure from the image; its texts are found in `dictionary`.
  Procedure(const PersistentDescriptor* d, QelImmStr::Dictionary* dictionary);
  ~Procedure() override;

  // Global procedures outlive every request part: they come from the heap.
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* p) { ::operator delete(p); }

  const QelImmStr& getId() const override { return QelPCode::Procedure::getId(); }
  QelDataVector::InpMsg::Procedure::Factory* getProcedureFactory() override { return &cv_factory; }
  void queryDump(QelDataVector::OutMsgTable* table, QelDvContext* context) override;
  void getConfigObjectId(IString& out) const override { out = QelImmStr::getText(getId().getHandle()); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  void handlePersistentUpdate() override {
    if (iv_pRecord) iv_pRecord->handlePersistentUpdate();
  }
  void setupPersistentDescriptor(PersistentDescriptor* d) const;

  // Trigger action: queue a resource (and the procedure at its rank); take one off.
  void addForEvaluation(QelResource* r) override;
  int removeFromEvaluation(QelResource* r, int fKeepQueued) override;
  unsigned getNumberOfQueuedResources() const { return unsigned(iv_collForEvaluation.size()); }
  // Runs the procedure once per queued resource, each alone in the context's resource selection.
  void evaluate(QelStructure::Context* context);

  unsigned getEvaluationRank() const { return iv_uEvaluationRank; }
  void setEvaluationRank(unsigned rank) {
    iv_uEvaluationRank = rank < 2 ? rank : 1;
    handlePersistentUpdate();
  }
  // Copies code and dictionary into a block of its own with the texts interned in `dictionary`
  // and leaves the work item; false when the procedure's dictionary cannot be found in it.
  bool makeGlobal(QelImmStr::Dictionary* dictionary);
  bool ownsCopyOf(const void* data, unsigned length) const;

  bool iv_fQueued = false;  // on the structure's list of its rank

 private:
  QelResourceQueue iv_collForEvaluation;
  unsigned iv_uEvaluationRank = 0;
  char* iv_pBlock = nullptr;
  Record* iv_pRecord = nullptr;
};
