// QelPCode::Procedure: a named run of instruction records, the instructions sub-vector of a data
// vector with the dictionary its string words point into.
//
// A local procedure belongs to one input (a work item, a configuration part) and runs out of the
// input's data in place; a global one owns a private block with its code and dictionary
// (made by the reader's global path) and outlives the input that carried it.
// Threads: the engine thread, under the engine lock.
// Invariants: isGlobal() exactly when iv_pInpMsg is null; a global procedure holds one use of
// every non-null handle of its dictionary and releases each exactly once.
#pragma once

#include "engine/base/qel_class_pool.h"
#include "engine/base/qel_imm_str.h"
#include "engine/base/qel_mem_part.h"
#include "engine/dv/qel_inp_msg.h"
#include "engine/pcode/qel_pcode.h"
#include "engine/pcode/qel_pcode_interpreter.h"
#include "engine/store/qel_persistent_section.h"

class QelPCode::ProcedureFactory : public QelDataVector::InpMsg::Procedure::Factory {
 public:
  QelDataVector::InpMsg::Procedure* newProcedure(QelDataVector::InpMsg* input,
                                                 QelDataVector::Code* code,
                                                 QelDataVector::Dictionary* dictionary) override;
  // A null procedure is ignored.
  void deleteProcedure(QelDataVector::InpMsg::Procedure* procedure) override;
};

class QelPCode::Procedure : public QelDataVector::InpMsg::Procedure {
 public:
  using Factory = ProcedureFactory;
  using Pool = QelThrdClassPool<QelPart::Request, Procedure, 64>;

  static ProcedureFactory cv_factory;

  // The saved form of a global procedure (embedded in the structure's procedure descriptor):
  // the id's persistent handle, the code bytes, and one persistent handle per dictionary entry
  // (null for entry 0 and for entries without a handle).
  struct PersistentDescriptor {
    void* hId = nullptr;
    QelPersistentDescriptorSection<char, 64> codeSection;
    QelPersistentDescriptorSection<void*, 4> dictionarySection;
  };

  Procedure(QelDataVector::InpMsg* input, QelDataVector::Code* code,
            QelDataVector::Dictionary* dictionary);
  // Recreates a global procedure from the loaded image; handles are found in `dictionary`.
  Procedure(const PersistentDescriptor* descriptor, QelImmStr::Dictionary* dictionary);
  ~Procedure() override;
  Procedure(const Procedure&) = delete;
  Procedure& operator=(const Procedure&) = delete;

  const QelImmStr& getId() const override { return iv_strId; }
  QelDataVector::InpMsg::Procedure::Factory* getProcedureFactory() override { return &cv_factory; }
  // Adds the procedure's row to the dump table (the structure's procedure passes its
  // configuration source id).
  void queryDump(QelDataVector::OutMsgTable* pTable, QelDvContext* pContext) override;
  void queryDump(QelDataVector::OutMsgTable* pTable, Interpreter::Context* pContext,
                 QelImmStr::Handle* hConfigSourceId);

  QelDataVector::Code* const& getCode() const { return iv_pCode; }
  QelDataVector::Dictionary* const& getDictionary() const { return iv_pDictionary; }
  QelDataVector::InpMsg* getInpMsg() const { return iv_pInpMsg; }
  bool isGlobal() const { return iv_pInpMsg == nullptr; }
  // Makes a procedure whose code and dictionary are a private block global: it leaves its input
  // and its id is interned in `dictionary` (the structure's).
  void setGlobal(QelImmStr::Dictionary* dictionary);
  // Fills the descriptor of a global procedure.
  void setupPersistentDescriptor(PersistentDescriptor* descriptor) const;

  static void* operator new(std::size_t) { return Pool::allocBlock(); }
  static void operator delete(void* block) { Pool::freeBlock(block); }

 protected:
  QelImmStr iv_strId;
  QelDataVector::InpMsg* iv_pInpMsg;
  QelDataVector::Code* iv_pCode;
  QelDataVector::Dictionary* iv_pDictionary;
};
