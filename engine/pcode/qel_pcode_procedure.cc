/*
 * Creates, saves, restores, dumps and destroys named runs of instruction records. A procedure
 * starts out local, pointing into the data of its input, and becomes global through setGlobal, or
 * is global from the start when it is rebuilt from a persistent descriptor. The input pointer
 * decides which of the two it is, and the destructor relies on it to either free the private block
 * or just leave the input. Saving and restoring mirror each other: code bytes with their own
 * length word, then one handle per dictionary entry in index order.
 */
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
  // The destructor is virtual, so deleting through the base pointer runs the procedure's own
  // cleanup and returns the block to its pool.
  delete procedure;
}

// Input and code must not be null, as both are used to build the id. Code and dictionary are only
// pointed to and stay with the input; the destructor does not free them while the procedure is
// local.
QelPCode::Procedure::Procedure(QelDataVector::InpMsg* input, QelDataVector::Code* code,
                               QelDataVector::Dictionary* dictionary)
    : iv_strId(code->dvsProcedureId.getText(), input->getRequestPart()),
      iv_pInpMsg(input),
      iv_pCode(code),
      iv_pDictionary(dictionary) {}

namespace {

// The smallest code sub-vector: its head without records.
constexpr unsigned int kCodeHeadLength = 12;

}  // namespace

// The null input makes the object global at once, so its destructor will clean up the dictionary
// and free the block allocated here.
QelPCode::Procedure::Procedure(const PersistentDescriptor* descriptor,
                               QelImmStr::Dictionary* dictionary)
    : iv_strId(dictionary->locateHandle(descriptor->hId)),
      iv_pInpMsg(nullptr),
      iv_pCode(nullptr),
      iv_pDictionary(nullptr) {
  unsigned int codeLength = descriptor->codeSection.numberOfElements();
  unsigned int entries = descriptor->dictionarySection.numberOfElements();
  // Counts beyond what the image can hold are damage: nothing is allocated for them.
  const bool fits = codeLength == descriptor->codeSection.numberOfLoadableElements() &&
                    entries == descriptor->dictionarySection.numberOfLoadableElements();
  // Both counts drop to zero together, so a damaged dictionary also discards the code, and the
  // loop below takes no handles.
  if (!fits) codeLength = entries = 0;
  // A saved code whose length word disagrees with its bytes, or that is shorter than a head,
  // restores as an empty procedure rather than one whose dictionary lies in the wrong place.
  unsigned int blockLength = codeLength < kCodeHeadLength ? kCodeHeadLength : codeLength;
  // The block is never smaller than a head: a saved code of 8 bytes still gets 12, so the head can
  // be written below.
  QelDataVector::allocGlobalBlock(blockLength, entries, &iv_pCode, &iv_pDictionary);
  unsigned int restored = fits ? descriptor->codeSection.restore(reinterpret_cast<char*>(iv_pCode)) : 0;
  if (codeLength < kCodeHeadLength || restored != codeLength || iv_pCode->uLength != codeLength) {
    iv_pCode->uLength = kCodeHeadLength;
    iv_pCode->uVectorId = QelDataVector::svInstructions;
    QelPersistent::CurrentStorage::current->markLoadedImageDamaged();
  }
  unsigned int i = 0;
  using Section = QelPersistentDescriptorSection<void*, 4>;
  for (Section::RestoreCursor c(descriptor->dictionarySection); c.isValid() && i < entries;
       c.setToNext(), ++i) {
    QelDataVector::Dictionary::RuntimeEntry* entry = iv_pDictionary->getRuntimeEntry(i);
    void* saved = *c.element();
    // Each non-null saved handle is acquired, which takes the use that the destructor gives back.
    // Null entries stay null and keep their index.
    entry->hText = saved != nullptr ? dictionary->acquireHandle(saved) : nullptr;
    entry->szText = entry->hText != nullptr ? QelImmStr::getText(entry->hText).c_str() : nullptr;
  }
}

void QelPCode::Procedure::setupPersistentDescriptor(PersistentDescriptor* descriptor) const {
  descriptor->hId = iv_strId.getPersistentHandle();
  // The number of bytes saved is the code's own length word. Restoring compares the two, so they
  // must agree.
  descriptor->codeSection.setup(reinterpret_cast<const char*>(iv_pCode), iv_pCode->uLength,
                                nullptr);
  using Section = QelPersistentDescriptorSection<void*, 4>;
  Section::SetupCursor cursor(descriptor->dictionarySection);
  unsigned int entries = iv_pDictionary != nullptr ? iv_pDictionary->uNumOfEntries : 0;
  // Entries without a handle are written too; skipping one would shift the later entries to wrong
  // indexes on restore.
  for (unsigned int i = 0; i < entries; ++i) {
    *cursor.addElement() = QelImmStr::getPersistentHandle(iv_pDictionary->getRuntimeEntry(i)->hText);
  }
}

QelPCode::Procedure::~Procedure() {
  if (isGlobal()) {
    // The dictionary lies in the block that starts at the code, so its handles must be released
    // before the block is freed.
    if (iv_pDictionary != nullptr) QelDataVector::cleanupGlobalDictionary(iv_pDictionary);
    QelDataVector::freeGlobalBlock(reinterpret_cast<char*>(iv_pCode));
  } else {
    iv_pInpMsg->removeProcedure(this);
  }
}

void QelPCode::Procedure::setGlobal(QelImmStr::Dictionary* dictionary) {
  if (isGlobal()) return;
  // The input must drop the procedure while the pointer to it is still set. From the next line on
  // the object counts as global and its destructor frees the code block.
  iv_pInpMsg->removeProcedure(this);
  iv_pInpMsg = nullptr;
  // The id was interned in the request part, so its text is interned again in the given dictionary
  // before the old id is replaced.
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
  // The source cell has three outcomes: the given configuration id, the work item of a local
  // procedure that belongs to another input than the context's, or no cell at all.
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
