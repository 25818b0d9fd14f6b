#include "engine/pcode/qel_pcode_procedure.h"

#include "engine/dv/qel_out_msg.h"
#include "engine/pcode/qel_pcode_context.h"
#include "engine/pcode/qel_pcode_dumper.h"

QelPCode::ProcedureFactory QelPCode::Procedure::cv_factory;

QelDataVector::InpMsg::Procedure* QelPCode::ProcedureFactory::newProcedure(
    QelDataVector::InpMsg* input, QelDataVector::Code* code,
    QelDataVector::Dictionary* dictionary) {
  // operator new/delete of the class give the block back to the pool when the constructor throws.
  return new Procedure(input, code, dictionary);
}

void QelPCode::ProcedureFactory::deleteProcedure(QelDataVector::InpMsg::Procedure* procedure) {
  delete procedure;
}

QelPCode::Procedure::Procedure(QelDataVector::InpMsg* input, QelDataVector::Code* code,
                               QelDataVector::Dictionary* dictionary)
    : iv_strId(code->dvsProcedureId.getText(), input->getRequestPart()),
      iv_pInpMsg(input),
      iv_pCode(code),
      iv_pDictionary(dictionary) {}

QelPCode::Procedure::~Procedure() {
  if (isGlobal()) {
    if (iv_pDictionary != nullptr) QelDataVector::cleanupGlobalDictionary(iv_pDictionary);
    QelDataVector::freeGlobalBlock(reinterpret_cast<char*>(iv_pCode));
  } else {
    iv_pInpMsg->removeProcedure(this);
  }
}

void QelPCode::Procedure::setGlobal(QelImmStr::Dictionary* dictionary) {
  if (isGlobal()) return;
  iv_pInpMsg->removeProcedure(this);
  iv_pInpMsg = nullptr;
  QelImmStr id(iv_strId.getText().c_str(), dictionary);
  iv_strId = id;
}

void QelPCode::Procedure::queryDump(QelDataVector::OutMsgTable* pTable, QelDvContext* pContext) {
  queryDump(pTable, dynamic_cast<Interpreter::Context*>(pContext), nullptr);
}

void QelPCode::Procedure::queryDump(QelDataVector::OutMsgTable* pTable,
                                    Interpreter::Context* pContext,
                                    QelImmStr::Handle* hConfigSourceId) {
  pTable->addRow();
  pTable->setData(0x12011, nullptr, iv_strId.getHandle());
  if (hConfigSourceId != nullptr) {
    pTable->setData(0x11011, nullptr, hConfigSourceId);
  } else if (!isGlobal() && (pContext == nullptr || pContext->getInpMsg() != iv_pInpMsg)) {
    pTable->setData(0x11011, nullptr, iv_pInpMsg->getWorkItemId().c_str());
  }
  if (pContext != nullptr) {
    pContext->dumpProcedure(pTable, this);
    return;
  }
  // No context: a temporary one on the dumper, which changes nothing in the engine.
  Interpreter::Context temporary(cv_pDumper);
  temporary.dumpProcedure(pTable, this);
}
