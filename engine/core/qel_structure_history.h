// QelStructure::History: what one work item recorded, in recording order, under the resource
// each message concerns (or none). Histories outlive their work item; the structure keeps them
// by (begin stamp, token) until the record cap drops the oldest, and writes each one to
// "wihist.dvs" when its work item ends.
// Threads: engine-lock thread only.
// A message is a dictionary entry (one usage held) or, for a text recorded as text, one of the
// history's own texts (QelHistoryTexts): such lines are never looked up, so they are not made
// dictionary entries until the history is saved with the engine image (internTexts, run by the
// storage before every save). Queries and the history file show both kinds alike: a text the
// structure dictionary holds at query time is written as that entry.
// Invariants: every record refers to the per-resource history that holds its message, and the
// per-resource histories hold exactly the records' messages in recording order.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/qel_chunked_vector.h"
#include "engine/base/qel_open_table.h"
#include "engine/base/qel_persistent_object.h"
#include "engine/core/qel_history_texts.h"
#include "engine/core/qel_structure.h"
#include "engine/store/qel_persistent_section.h"

class QelStructure::History : public QelPersistentInstance<QelStructure::History> {
 public:
  static constexpr int STORE_SLOT = 10;
  // The saved form: key, end stamp, footprint and the records in recording order, each the
  // persistent handles of its resource id (null: none) and message.
  struct PersistentDescriptor {
    struct Record {
      void* hResourceId;
      void* hHistoryMsgId;
    };
    unsigned uToken;
    unsigned uBegDate;
    unsigned uBegTime;
    unsigned uEndDate;
    unsigned uEndTime;
    void* hFootprint;
    QelPersistentDescriptorSection<Record, 8> recordsSection;
  };
  class Factory {
   public:
    // Rebuilds a saved history (its records replayed in order) and hands it to the structure.
    static History* restoreObject(const PersistentDescriptor* d);
    // Token 0 is never handed out and all ones stands for "the open history" in queries.
    static bool isValidDescriptor(const PersistentDescriptor* d) { return d->uToken != 0 && d->uToken != 0xFFFFFFFFu; }
  };

  // The table the history file and the default work-item query use.
  static constexpr unsigned cuTableId = 0x80000602;
  static const char* const cv_szFileName;  // "wihist.dvs"

  History(const QelTime::Stamp& begin, unsigned token, Handle* footprint);
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Appends one record (the message's usage is taken) and counts it on the structure.
  void add(Handle* resourceId, Handle* message);
  // The same for a message given as text, kept among the history's own texts.
  void addText(Handle* resourceId, std::string_view message);
  // Makes every message kept as text a dictionary entry of the structure (before a save: the
  // saved records refer to dictionary entries).
  void internTexts();
  void recordEnd();
  void setFootprint(const char* footprint);
  void setEnd(const QelTime::Stamp& end) {
    iv_tmEnd = end;
    handlePersistentUpdate();
  }
  unsigned numberOfRecords() const { return unsigned(iv_uNumOfRecords); }
  const QelTime::Stamp& getBegin() const { return iv_tmBeg; }
  unsigned getToken() const { return iv_uToken; }
  unsigned getBegDate() const { return iv_tmBeg.getDate(); }
  unsigned getBegTime() const { return iv_tmBeg.getTime(); }
  unsigned getEndDate() const { return iv_tmEnd.getDate(); }
  unsigned getEndTime() const { return iv_tmEnd.getTime(); }
  Handle* getFootprint() const { return iv_strFootprint.getHandle(); }
  // Rows by the table's scope (resource, work-item or sequence history); the filter as in
  // QelStructure::queryHistory.
  void query(QelDataVector::OutMsgTable* table, const std::set<QelResource*>* resources) const;
  // 0 when the callback stopped the walk.
  int forEachResourceHistoryMsg(QelResource* r, HistoryCallback callback, void* param) const;
  void setupPersistentDescriptor(PersistentDescriptor* d) const;
  // Writes the history file (the history as the default work-item query answers it) to
  // `path`, in pieces and through a temporary file; false when it could not be written.
  bool writeFile(const std::string& path) const;
  // The records in recording order: (resource id or null, message). A message still kept as
  // text reads as its dictionary entry when there is one, else null (internTexts first).
  std::vector<std::pair<Handle*, Handle*>> records() const;
  std::size_t numberOfOwnTexts() const { return iv_texts.numberOfTexts(); }

 private:
  // A dictionary entry, or (bit 0 set) the number of an own text shifted left by one.
  using Message = std::uintptr_t;
  static bool isText(Message m) { return (m & 1) != 0; }
  static Handle* handleOf(Message m) { return isText(m) ? nullptr : reinterpret_cast<Handle*>(m); }
  // A resource history is its id and how many records it has: the records themselves are kept
  // in one list in recording order (most resources have one or two, and a list each cost more
  // than the records).
  struct ResourceHistory {
    ResourceHistory() = default;
    ResourceHistory(const ResourceHistory&) = delete;
    ResourceHistory& operator=(const ResourceHistory&) = delete;
    QelImmStr iv_strId;
    uint32_t iv_uIndex = 0;
    uint32_t iv_uCount = 0;
  };
  // Where each resource history's records are in the list, grouped by history: those of index i
  // are at[first[i]] .. at[first[i + 1] - 1], in recording order.
  // A place names a record's message in its list: the entry list's position, or kTextPlace
  // with the text list's.
  struct Places {
    std::vector<uint32_t> first;
    std::vector<uint32_t> at;
  };
  static constexpr uint32_t kTextPlace = 0x80000000u;
  Message messageAt(uint32_t place) const {
    return (place & kTextPlace) ? (Message(iv_collOfTextRecords[place & ~kTextPlace]) << 1) | 1
                                : reinterpret_cast<Message>(iv_collOfEntryRecords[place]);
  }
  bool isTextRecord(std::size_t i) const { return (iv_textRecordBits[i / 64] >> (i % 64)) & 1; }
  // Where the records are read in recording order: the next record's index and its place in
  // either list.
  struct Reader {
    std::size_t record = 0, text = 0, entry = 0;
  };
  uint32_t nextPlace(Reader& r) const {
    return isTextRecord(r.record++) ? kTextPlace | uint32_t(r.text++) : uint32_t(r.entry++);
  }
  Places placesByHistory() const;
  // Where a query puts messages kept as text: the entry to write, per own text.
  class TableTexts;
  std::string_view textOf(Message m) const;
  void append(Handle* resourceId, Message message);
  // Null (no resource) first, then by id text.
  struct IdLess {
    bool operator()(Handle* a, Handle* b) const;
  };
  // Calls fn(resource history, message) for every record, in recording order.
  template <class F>
  void forEachRecord(F fn) const;
  bool passes(const ResourceHistory& rh, const std::set<QelResource*>* resources) const;
  void addAttributeRow(QelDataVector::OutMsgTable* table) const;

  QelTime::Stamp iv_tmBeg;
  unsigned iv_uToken;
  QelTime::Stamp iv_tmEnd;
  QelImmStr iv_strFootprint;
  // The recording order as runs of records of one resource history (by its index): a work
  // item records mostly long runs (the binder's lines, of no resource), so a run costs what one
  // record would.
  struct Run {
    uint32_t uIndex;
    uint32_t uCount;
  };
  QelChunkedVector<Run> iv_collOfRuns;
  // Every record's message, in recording order, in two lists by kind, and one bit per record
  // (set for an own text) telling which list holds it: an own text as its number in 32 bits
  // (nearly every record of a large work item is such a line), a dictionary entry as its address.
  QelChunkedVector<uint32_t> iv_collOfTextRecords;
  QelChunkedVector<Handle*> iv_collOfEntryRecords;
  QelChunkedVector<uint64_t> iv_textRecordBits;
  std::size_t iv_uNumOfRecords = 0;
  // The resource histories by index (the order they were made in); they never move.
  std::deque<ResourceHistory> iv_collOfResourceHistoriesByIndex;
  // The same by id text, which is their identity (IdLess): (hash of the text, index + 1) slots in
  // a flat table; the history of no resource apart. A slot is 8 bytes where a tree node was 64,
  // and finding an id reads its text once.
  struct IdSlot {
    uint32_t uHash = 0;
    uint32_t uIndex1 = 0;
  };
  struct IdSlotTraits {
    static bool used(const IdSlot& s) { return s.uIndex1 != 0; }
    static std::size_t hashOf(const IdSlot& s) { return s.uHash; }
  };
  QelOpenTable<IdSlot, IdSlotTraits> iv_idSlots;
  uint32_t iv_uNoResourceIndex1 = 0;
  ResourceHistory& resourceHistory(Handle* resourceId);
  static uint32_t idHash(Handle* resourceId);
  // Every resource history in id order (IdLess), as queries and the texts' interning walk them.
  std::vector<ResourceHistory*> inIdOrder() const;
  QelHistoryTexts iv_texts;
  // The resource history of the last record, by the handle it was recorded with.
  Handle* iv_pLastResourceId = nullptr;
  ResourceHistory* iv_pLastResourceHistory = nullptr;
};
