/*
 * Lays out table descriptors from lists of column ids, and gathers answer tables into one data
 * vector written as prefix, header, tables and dictionary. Table cells refer to texts by the index
 * the output dictionary gives out, so the dictionary is written last and must hold every text
 * before the size is taken. The size calculation and the writer go through the same tables with
 * the same clusterNameIndex, so nothing may be added between the two calls. Words and characters
 * are translated part by part once they are written, and the checksum is taken over the finished
 * bytes.
 */
#include "engine/dv/qel_out_msg.h"


#include "engine/dv/qel_dv_context.h"

namespace {

using DV = QelDataVector;

// Copies the bytes, so the target needs no particular alignment.
void putWord(char* out, unsigned word) { std::memcpy(out, &word, 4); }

}  // namespace

// ---- descriptor data ----------------------------------------------------------------------

QelDvTableDescriptorData::QelDvTableDescriptorData(unsigned tableId, unsigned scopeId,
                                                   std::initializer_list<unsigned> fixed,
                                                   std::initializer_list<unsigned> block)
    : iv_uTableId(tableId), iv_uScopeId(scopeId), iv_fixed(fixed), iv_block(block),
      iv_entries(1), iv_qualifierIndex(fixed.size(), 0) {}

// The laid-out words and the runtime entries are deliberately not copied: the slots in those words
// point into the other object's iv_runtime. The copy starts without a layout and builds its own on
// the first get().
QelDvTableDescriptorData::QelDvTableDescriptorData(const QelDvTableDescriptorData& other)
    : iv_uTableId(other.iv_uTableId), iv_uScopeId(other.iv_uScopeId), iv_fixed(other.iv_fixed),
      iv_block(other.iv_block), iv_entries(other.iv_entries),
      iv_qualifierIndex(other.iv_qualifierIndex), iv_filterIndex(other.iv_filterIndex),
      iv_fFilters(other.iv_fFilters) {}

// Takes the next dictionary entry for the text; entry 0 is the null one, so the first qualifier
// gets index 1. A position outside the fixed columns makes at() throw. The layout is dropped,
// which ends the validity of a pointer obtained from get() earlier.
QelDvTableDescriptorData& QelDvTableDescriptorData::qualify(unsigned position, const char* text,
                                                            QelImmStr::Handle* h) {
  iv_entries.push_back({text, h});
  iv_qualifierIndex.at(position) = unsigned(iv_entries.size() - 1);
  iv_words.clear();
  return *this;
}

QelDvTableDescriptorData& QelDvTableDescriptorData::filters(
    std::initializer_list<const char*> texts) {
  // The flag is set even for an empty list, which then lays out a filter array with count 0.
  // Further calls append to the list.
  iv_fFilters = true;
  for (const char* t : texts) {
    iv_entries.push_back({t, nullptr});
    iv_filterIndex.push_back(unsigned(iv_entries.size() - 1));
  }
  iv_words.clear();
  return *this;
}

// Words: the descriptor, the filter array, then the dictionary (count and 8-byte slots).
void QelDvTableDescriptorData::layout() const {
  // Two fixed columns and one block column without filters take 6 + 4 + 1 = 11 words. The
  // dictionary count is then word 11 and the slots start at word 12, byte 48, which is already
  // aligned; an even position such as 22 is moved to 23.
  const std::size_t nF = iv_fixed.size(), nB = iv_block.size();
  const std::size_t descriptorWords = 6 + 2 * nF + nB;
  const std::size_t filterWords = iv_fFilters ? 1 + iv_filterIndex.size() : 0;
  std::size_t dictAt = descriptorWords + filterWords;
  // Slots hold pointers: keep them 8-byte aligned within the (8-aligned) vector storage.
  if ((dictAt + 1) % 2) ++dictAt;
  // The storage gets its full size before addresses inside it are taken, as a later growth would
  // move it. The zero fill covers the alignment word.
  iv_words.assign(dictAt + 1 + 2 * iv_entries.size(), 0);
  // The slots store addresses of these entries, so iv_runtime must stay unchanged for as long as
  // the words are in use.
  iv_runtime = iv_entries;
  unsigned* w = iv_words.data();
  w[0] = DV::TableDescriptor::sizeFor(unsigned(nF), unsigned(nB));
  w[1] = iv_uTableId;
  w[2] = iv_uScopeId;
  w[3] = iv_fFilters ? DV::TableDescriptor::cuFiltersFlag : 0;
  w[4] = unsigned(nF);
  auto* dict = reinterpret_cast<DV::Dictionary*>(w + dictAt);
  dict->uNumOfEntries = unsigned(iv_entries.size());
  for (unsigned i = 0; i < dict->uNumOfEntries; ++i) dict->setRuntimeEntry(i, &iv_runtime[i]);
  for (std::size_t i = 0; i < nF; ++i) {
    w[5 + 2 * i] = iv_fixed[i];
    reinterpret_cast<DV::String*>(w + 6 + 2 * i)->setEntryOffset(dict, iv_qualifierIndex[i]);
  }
  // The number of block columns stands behind the fixed columns, not beside their count, so its
  // place depends on nF.
  w[5 + 2 * nF] = unsigned(nB);
  for (std::size_t j = 0; j < nB; ++j) w[6 + 2 * nF + j] = iv_block[j];
  // The filter array starts at the word where the descriptor ends, which is where
  // preprocessTableDescriptor looks for it.
  if (iv_fFilters) {
    w[descriptorWords] = unsigned(iv_filterIndex.size());
    for (std::size_t k = 0; k < iv_filterIndex.size(); ++k) {
      reinterpret_cast<DV::String*>(w + descriptorWords + 1 + k)
          ->setEntryOffset(dict, iv_filterIndex[k]);
    }
  }
}

// Lays the words out on first use. The result belongs to this object and stays good until
// qualify() or filters() is called or the object goes.
const QelDataVector::TableDescriptor* QelDvTableDescriptorData::get() const {
  if (iv_words.empty()) layout();
  return reinterpret_cast<const DV::TableDescriptor*>(iv_words.data());
}

// ---- output message ------------------------------------------------------------------------

const QelDvTableDescriptorData& QelDataVector::OutMsg::cv_retCodeTableDescriptorData() {
  static const QelDvTableDescriptorData data(
      cuRetCodeTableId, cuRetCodeTableId,
      {0xB010, 0xB020, 0xB031, 0xB040, 0xB050, 0xB061, 0xB080, 0xB071}, {});
  return data;
}

const QelDvTableDescriptorData& QelDataVector::OutMsg::cv_dumpTableDescriptorData() {
  static const QelDvTableDescriptorData data(cuDumpTableId, cuDumpTableId, {0x12011, 0x11011},
                                             {0x12041});
  return data;
}

const unsigned& QelDataVector::OutMsg::TableKeyOps::getKey(Table* const& t) { return t->iv_uId; }

int QelDataVector::OutMsg::TableKeyOps::compare(const unsigned& key, Table* const& t) {
  // Signed order: the internal tables (bit 31 set) come first.
  const int a = int(key), b = int(t->getId());
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The input message, request part, structure dictionary and input header are kept as pointers and
// not deleted here, so they must outlive this object; the output dictionary is its own.
QelDataVector::OutMsg::OutMsg(InpMsg* input, QelPart::Request* requestPart,
                              QelImmStr::Dictionary* structureDictionary, const Header* inpHeader,
                              bool fTranslateWords, bool fTranslateChars)
    : iv_pInpMsg(input), iv_pRequestPart(requestPart), iv_pInpHeader(inpHeader),
      iv_dictionary(new Dictionary), iv_pStructureDictionary(structureDictionary),
      iv_fTranslateWords(fTranslateWords), iv_fTranslateChars(fTranslateChars) {}

QelDataVector::OutMsg::~OutMsg() {
  // The cursor goes back to the first table each time, because deleting a table changes the set it
  // runs over.
  CollOfTables::Cursor cursor(iv_collOfTables);
  while (cursor.setToFirst()) delete cursor.element();  // a table takes itself out
  iv_collOfProceduresForDump.removeAll();
  delete iv_dictionary;
}

QelDataVector::OutMsg::Table* QelDataVector::OutMsg::addTable(const TableDescriptor* descriptor,
                                                              QelDvContext* context,
                                                              int fFilters) {
  // The old table must leave the set before the new one with the same id enters it. Pointers to
  // the old table are dead after this call.
  delete locateTable(descriptor->uTableId);
  auto* table = new Table(this, descriptor, context, fFilters);
  iv_collOfTables.add(table);
  return table;
}

QelDataVector::OutMsg::Table* QelDataVector::OutMsg::locateTable(unsigned tableId) const {
  CollOfTables::Cursor cursor(iv_collOfTables);
  return iv_collOfTables.locateElementWithKey(tableId, cursor) ? cursor.element() : nullptr;
}

QelDataVector::OutMsg::Table* QelDataVector::OutMsg::locateOrAddRetCodeTable() {
  Table* t = locateTable(cuRetCodeTableId);
  return t ? t : addTable(cv_retCodeTableDescriptorData().get(), nullptr, 0);
}

QelDataVector::OutMsg::Table* QelDataVector::OutMsg::locateOrAddDumpTable() {
  Table* t = locateTable(cuDumpTableId);
  return t ? t : addTable(cv_dumpTableDescriptorData().get(), nullptr, 0);
}

unsigned QelDataVector::OutMsg::getDictionaryEntryIndex(QelImmStr::Handle* handle) {
  return iv_dictionary->getIndex(handle);
}

unsigned QelDataVector::OutMsg::getDictionaryEntryIndex(const char* text,
                                                        QelImmStr::Handle** pHandle) {
  return iv_dictionary->getIndex(text, pHandle);
}

void QelDataVector::OutMsg::addProcedureForDump(Procedure* procedure) {
  // A procedure asked for more than once is still queued once.
  if (!iv_collOfProceduresForDump.contains(procedure)) iv_collOfProceduresForDump.add(procedure);
}

void QelDataVector::OutMsg::makeDump(QelDvContext* context) {
  // Leaves before the table is made, so an answer without dump requests carries no empty dump
  // table.
  if (iv_collOfProceduresForDump.isEmpty()) return;
  Table* table = locateOrAddDumpTable();
  while (Procedure* p = iv_collOfProceduresForDump.getFirstElement()) {
    // Taken off the list before it is queried, so the loop moves on and the procedure can be
    // queued again later.
    iv_collOfProceduresForDump.remove(p);
    p->queryDump(table, context);
  }
}

// The header part follows setupHeader: an answer takes over the length of the input's header, a
// message without input uses cuHeaderLength.
unsigned QelDataVector::OutMsg::getExternalizedSize(unsigned clusterNameIndex) const {
  unsigned size = cuPrefixLength + (iv_pInpHeader ? iv_pInpHeader->uLength : cuHeaderLength);
  CollOfTables::Cursor cursor(iv_collOfTables);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    size += cursor.element()->externalizedSizeFor(clusterNameIndex);
  }
  return size + iv_dictionary->getExternalizedSize();
}

void QelDataVector::OutMsg::externalize(void* buffer, unsigned retCode, unsigned reason,
                                        unsigned clusterNameIndex) const {
  char* out = static_cast<char*>(buffer);
  const unsigned total = getExternalizedSize(clusterNameIndex);
  unsigned* prefix = reinterpret_cast<unsigned*>(out);
  prefix[0] = cuEncodingId;
  prefix[1] = iv_fTranslateChars ? cuCharEncodingEbcdic : cuCharEncodingNative;
  prefix[2] = total;
  // A cluster name index takes precedence: the message is then an event notification even if there
  // is an input header. Without one, the input header decides between a response and a request.
  prefix[3] = clusterNameIndex ? mvEventNotification
                               : (iv_pInpHeader ? mvManagerResponse : mvManagerRequest);
  auto* header = reinterpret_cast<Header*>(out + cuPrefixLength);
  setupHeader(header, iv_pInpHeader, retCode, reason);
  // Read back before the header is translated below; afterwards uLength may be in the other byte
  // order.
  const unsigned headerLength = header->uLength;
  char* p = out + cuPrefixLength + headerLength;
  CollOfTables::Cursor cursor(iv_collOfTables);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    p += cursor.element()->externalize(p, clusterNameIndex, iv_fTranslateWords);
  }
  iv_dictionary->externalize(p, iv_fTranslateWords, iv_fTranslateChars);
  if (iv_fTranslateWords) translate(prefix, 4);
  if (iv_fTranslateWords || iv_fTranslateChars) {
    translate(header, iv_fTranslateWords, iv_fTranslateChars, cuCharEncodingNative);
  }
  // Must come last, since it covers the translated bytes of all parts. setupHeader left uCRC at 0,
  // and translation does not change a zero, so the field adds nothing to its own sum.
  header->uCRC = xorWords(prefix, total / 4);
}

// With an input header, as many bytes as its uLength says are copied, so the target needs that
// much room, not just the size of the structure. The fields that belong to the request, such as
// expiry and signature length, are then cleared so that the answer does not repeat them.
void QelDataVector::OutMsg::setupHeader(Header* header, const Header* inpHeader, unsigned retCode,
                                        unsigned reason) {
  if (inpHeader) {
    std::memcpy(header, inpHeader, inpHeader->uLength);
  } else {
    std::memset(header, 0, sizeof *header);
    header->uLength = cuHeaderLength;
    std::memcpy(header->chEyeCatcher, "QELDVECT", 8);
    header->uResponseVersion = 1;
    std::memcpy(header->chResponseLanguage, "####", 4);
  }
  header->uCRC = header->uBitFlags = header->uSignatureLength = 0;
  header->uExpiredDate = header->uExpiredTime = 0;
  std::memset(header->chReserved, 0, sizeof header->chReserved);
  header->uRetCode = retCode;
  header->uRetCodeReason = reason;
}

// ---- output dictionary ---------------------------------------------------------------------

QelDataVector::OutMsg::Dictionary::Dictionary() : iv_stringTable(0) {}

QelDataVector::OutMsg::Dictionary::~Dictionary() {
  CollOfEntries::Cursor cursor(iv_collOfEntries);
  while (cursor.setToFirst()) {
    Entry* e = cursor.element();
    // The entry leaves the set while it still exists, because the set compares entries through
    // their iv_hText.
    iv_collOfEntries.removeAt(cursor, 0);
    QelImmStr::Dictionary* owner = QelImmStr::getDictionary(e->iv_hText);
    // Gives back the use taken in getIndex, under the same condition. Handles of the own string
    // table are left out, since their usage word holds an index and not a count.
    if (owner != &iv_stringTable && owner->isTrackingUsage()) QelImmStr::releaseHandle(e->iv_hText);
    delete e;
  }
}

// Entries are found by handle and not by text, so equal texts under handles of two dictionaries
// get two entries. A null handle is index 0, the null string, and makes no entry.
unsigned QelDataVector::OutMsg::Dictionary::getIndex(QelImmStr::Handle* handle) {
  if (!handle) return 0;
  CollOfEntries::Cursor cursor(iv_collOfEntries);
  if (iv_collOfEntries.locateElementWithKey(handle, cursor)) return cursor.element()->iv_uIndex;
  auto* e = new Entry;
  e->iv_hText = handle;
  // Index 0 is taken by the null string, which is not in the set, so the first entry gets 1.
  e->iv_uIndex = iv_collOfEntries.numberOfElements() + 1;
  QelImmStr::Dictionary* owner = QelImmStr::getDictionary(handle);
  if (owner != &iv_stringTable && owner->isTrackingUsage()) QelImmStr::incUsage(handle);
  // The cursor still marks the place where the failed search ended, which saves a second search.
  iv_collOfEntries.addAt(e, cursor, 0);
  // A text costs an 8-byte slot and its characters with a closing zero. The start value 21 is 12
  // bytes of lengths and count, the null slot and one zero byte; adding ABC makes 33, written as
  // 36.
  iv_uExternalizedSize += QelImmStr::getTextLength(handle) + 9;
  return e->iv_uIndex;
}

unsigned QelDataVector::OutMsg::Dictionary::getIndex(const char* text,
                                                     QelImmStr::Handle** pHandle) {
  // A null text is index 0 as well, and the caller's handle is set to null so that it does not
  // keep an old value.
  if (!text) {
    if (pHandle) *pHandle = nullptr;
    return 0;
  }
  // The string table counts no usage, so its usage word remembers the text's index.
  QelImmStr::Handle* h = iv_stringTable.locateHandle(text);
  unsigned index;
  if (h) {
    index = QelImmStr::getUsage(h);
  } else {
    h = iv_stringTable.acquireHandle(text);
    // getIndex takes no use for handles of this string table, so the usage word is free for the
    // index stored next.
    index = getIndex(h);
    QelImmStr::setUsage(h, index);
  }
  if (pHandle) *pHandle = h;
  return index;
}

void QelDataVector::OutMsg::Dictionary::externalize(char* out, bool fTranslateWords,
                                                    bool fTranslateChars) const {
  const unsigned size = getExternalizedSize();
  const unsigned count = iv_collOfEntries.numberOfElements() + 1;
  // Rounding up to whole words leaves as many as three bytes behind the last text. They are
  // cleared before the texts are copied, since the buffer may hold anything and the checksum
  // covers them.
  std::memset(out + size - 4, 0, 4);
  putWord(out, size);
  putWord(out + 4, svDictionary);
  putWord(out + 8, count);
  putWord(out + 12, 0);
  putWord(out + 16, 0);
  char* textArea = out + 12 + 8 * std::size_t(count);
  textArea[0] = 0;
  // The null string owns the first byte of the text area, so texts start at 1. AB followed by C
  // gets offsets 1 and 4 with lengths 2 and 1.
  unsigned offset = 1;
  CollOfEntries::Cursor cursor(iv_collOfEntries);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    const Entry* e = cursor.element();
    const unsigned length = QelImmStr::getTextLength(e->iv_hText);
    // The cursor runs in handle order while slots are placed by index, so the texts need not lie
    // in index order; readers have to go by the offsets.
    putWord(out + 12 + 8 * std::size_t(e->iv_uIndex), offset);
    putWord(out + 16 + 8 * std::size_t(e->iv_uIndex), length);
    std::memcpy(textArea + offset, QelImmStr::getText(e->iv_hText).c_str(), length + 1);
    offset += length + 1;
  }
  // Covers the two frame words, the count and two words for each slot, and stops where the text
  // area starts. It has to follow the last putWord, which writes native words.
  if (fTranslateWords) translate(reinterpret_cast<unsigned*>(out), 3 + 2 * count);
  if (fTranslateChars) {
    translate(textArea, unsigned(out + size - textArea), cuCharEncodingNative);
  }
}
