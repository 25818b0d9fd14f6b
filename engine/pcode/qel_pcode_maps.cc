/*
 * Builds, searches and tears down the two p-code dispatch maps, and manages the shared
 * Preprocessor, Executive and Dumper instances. Each map constructor expands the one instruction
 * list into one entry per code, so preprocessing and execution cover the same codes. The
 * preprocessor map and the procedure factory are handed to the InpMsg reader, while the Executive
 * also mirrors its entries in a table for quick lookup. Setup must come before the reader or
 * interpreter needs a map, and cleanup only after they have finished with it.
 */
#include "engine/pcode/qel_pcode_maps.h"

#include <memory>

#include "engine/pcode/qel_pcode_dumper.h"
#include "engine/pcode/qel_pcode_procedure.h"

QelPCode::Preprocessor* QelPCode::cv_pPreprocessor = nullptr;
QelPCode::Executive* QelPCode::cv_pExecutive = nullptr;
QelPCode::Dumper* QelPCode::cv_pDumper = nullptr;

namespace {

// Removes the last entry in key order until none is left, deleting each.
template <class Map, class Elem>
void deleteEntries(Map& map) {
  typename Map::Cursor cursor(map);
  while (cursor.setToLast()) {
    // The pointer is taken before the removal and deleted after it, because the map's key
    // functions read the code out of the element itself.
    Elem* elem = cursor.element();
    map.removeAt(cursor, 0);
    delete elem;
  }
}

template <class Map, class Elem>
const Elem* locateIn(const Map& map, unsigned int uInstructionCode) {
  typename Map::Cursor cursor(map);
  if (!map.locateElementWithKey(uInstructionCode, cursor)) return nullptr;
  return cursor.element();
}

// Adds one entry; an allocation failure leaves nothing half-added.
template <class Map, class Elem, class... Args>
void addEntry(Map& map, Args... args) {
  auto elem = std::make_unique<Elem>(args...);
  // The map owns the entry only once add reports success; otherwise, or if add throws, the
  // unique_ptr still frees it.
  if (map.add(elem.get())) elem.release();
}

}  // namespace

QelPCode::Preprocessor::Preprocessor() {
  try {
#define QEL_PCODE_PREPROCESS_ENTRY(Name, code, P, W)                                  \
  addEntry<Map, MapElem>(iv_map, &Preprocessor::preprocess##Name, code, W, \
                         QelPCode::minRecordLength(code), this);
    QEL_PCODE_INSTRUCTIONS(QEL_PCODE_PREPROCESS_ENTRY)
#undef QEL_PCODE_PREPROCESS_ENTRY
  } catch (...) {
    // A constructor that throws never gets its destructor run, so the entries added so far are
    // deleted here.
    cleanupMap();
    throw;
  }
}

QelPCode::Preprocessor::~Preprocessor() { cleanupMap(); }

void QelPCode::Preprocessor::MapElem::preprocess(QelDataVector::InpMsg* pInpMsg) const {
  // The length check comes first, so a step starts with its fixed parameters known to lie inside
  // the record.
  pInpMsg->requireRecordBytes(iv_uMinLength);
  (iv_pOwner->*iv_func)(pInpMsg);
}

void QelPCode::Preprocessor::cleanupMap() { deleteEntries<Map, MapElem>(iv_map); }

const QelPCode::Preprocessor::MapElem* QelPCode::Preprocessor::locate(
    unsigned int uInstructionCode) const {
  return locateIn<Map, MapElem>(iv_map, uInstructionCode);
}

QelPCode::Executive::Executive() {
  try {
#define QEL_PCODE_RUN_ENTRY(Name, code, P, W) \
  addEntry<Map, MapElem>(iv_map, &Executive::run##Name, code, #Name, P);
    QEL_PCODE_INSTRUCTIONS(QEL_PCODE_RUN_ENTRY)
#undef QEL_PCODE_RUN_ENTRY
    iv_tableByCode.assign(kTableGroups * kTableNumbers, nullptr);
    Map::Cursor cursor(iv_map);
    for (bool v = cursor.setToFirst(); v; v = cursor.setToNext()) {
      const MapElem* elem = cursor.element();
      const int slot = tableSlotOf(elem->getInstructionCode());
      // Code 0x04020001, for example, has group 4 and number 2 and lands in slot 4 * 64 + 2 = 258.
      if (slot >= 0) iv_tableByCode[std::size_t(slot)] = elem;
    }
  } catch (...) {
    cleanupMap();
    throw;
  }
}

QelPCode::Executive::~Executive() { cleanupMap(); }

void QelPCode::Executive::cleanupMap() {
  // The table only borrows its pointers, so it is emptied before the entries they refer to are
  // deleted.
  iv_tableByCode.clear();
  deleteEntries<Map, MapElem>(iv_map);
}

const QelPCode::Executive::MapElem* QelPCode::Executive::locate(
    unsigned int uInstructionCode) const {
  if (const int slot = tableSlotOf(uInstructionCode); slot >= 0 && !iv_tableByCode.empty()) {
    // A null slot is the final answer here; the map is searched only for codes without a slot or
    // while the table is empty.
    return iv_tableByCode[std::size_t(slot)];
  }
  return locateIn<Map, MapElem>(iv_map, uInstructionCode);
}

const char* QelPCode::Executive::getInstructionId(unsigned int uInstructionCode) const {
  const MapElem* elem = locate(uInstructionCode);
  return elem != nullptr ? elem->getInstructionId() : "????";
}

// The reader knows the p-code machine only through its two seams, installed here.
void QelPCode::setupPreprocessor() {
  // A repeated call keeps the existing map and just installs the hooks again.
  if (cv_pPreprocessor == nullptr) cv_pPreprocessor = new Preprocessor;
  QelDataVector::InpMsg::setPreprocessorMap(cv_pPreprocessor);
  QelDataVector::InpMsg::setLocalProcedureFactory(&Procedure::cv_factory);
}
void QelPCode::setupExecutive() {
  if (cv_pExecutive == nullptr) cv_pExecutive = new Executive;
}
void QelPCode::setupDumper() {
  if (cv_pDumper == nullptr) cv_pDumper = new Dumper;
}
void QelPCode::cleanupPreprocessor() {
  // The reader's hooks are withdrawn before the delete, so it never holds a pointer to a destroyed
  // map.
  QelDataVector::InpMsg::setPreprocessorMap(nullptr);
  QelDataVector::InpMsg::setLocalProcedureFactory(nullptr);
  delete cv_pPreprocessor;
  cv_pPreprocessor = nullptr;
}
void QelPCode::cleanupExecutive() {
  delete cv_pExecutive;
  // Resetting to null lets a later setup build a new map and makes a second cleanup harmless.
  cv_pExecutive = nullptr;
}
void QelPCode::cleanupDumper() {
  delete cv_pDumper;
  cv_pDumper = nullptr;
}
