// QelRelationship::Class: a named set of (relationship id, direction, including sub-relationships)
// entries whose links together must not form a loop between resources. The edges of the class's
// graph are the established links of its relationships. A loop found is reported as a work-item
// error (rcWorkItemError, rsnRelationshipLoopDetected) and the forward link of the pair that
// closes it is deleted.
// The check is incremental: after a check the graph has no loop, so a later loop must run through
// a pair established since; each such pair of the class is checked by a search from both its
// ends (forward from its partner, backward from its owner), which costs what the pair can reach,
// not the size of the engine. The search reads the edges of a resource from a list the class
// kept from an earlier search while the resource's links are unchanged. A class whose entries grew since its last check walks its whole
// graph once (a depth-first search, each resource visited once).
// Threads: engine-lock thread only.
// Invariants: one entry per (id, direction), holding one counted use of the id; the loop-check
// state exists only while a whole-graph check runs; iv_checkedMap holds the entries as of the
// last check.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/qel_persistent_object.h"
#include "engine/core/qel_config.h"
#include "engine/dv/qel_out_msg.h"
#include "engine/model/qel_relationship.h"
#include "engine/store/qel_persistent_section.h"

struct QelRelationshipClassDescriptor {
  struct MapElem {
    void* hRelationshipId;
    uint32_t uRelationshipDir;
    uint32_t fIncludingSubRels;
  };
  void* hSource;
  uint32_t fWasUpdated;
  void* hId;
  QelPersistentDescriptorSection<MapElem, 16> mapSection;
};

class QelRelationship::Class : public QelConfig::Object, public QelPersistentInstance<QelRelationship::Class> {
 public:
  static constexpr int STORE_SLOT = 24;
  using PersistentDescriptor = QelRelationshipClassDescriptor;
  class Factory : public QelConfig::Object::Factory {
   public:
    Factory() : QelConfig::Object::Factory("RelationshipClass") {}
    void deleteConfigObject(QelConfig::Object* o) override { delete o; }
    // A restored class replaces a registered class of its id.
    static Class* restoreObject(const PersistentDescriptor* d);
  };
  static Factory cv_factory;
  // Entries in key order: relationship id text, then direction.
  using Key = std::pair<QelImmStr::Handle*, DIRECTION>;
  struct KeyLess {
    bool operator()(const Key& a, const Key& b) const {
      if (a.first != b.first) return QelHandleTextLess()(a.first, b.first);
      return a.second < b.second;
    }
  };
  using Map = std::map<Key, int, KeyLess>;
  // The check's working sets, ordered by ids (not addresses) so that the walk, and with it which
  // link of a loop is reported, is the same on every run.
  struct ResourceLess {
    bool operator()(const QelResource* a, const QelResource* b) const;
  };
  struct LinkLess {
    bool operator()(const Link* a, const Link* b) const;
  };
  struct CheckForRelationshipsLoopContext {
    std::set<Link*, LinkLess> collOfLinksToDelete;
    std::set<QelResource*, ResourceLess> collOfResourcesToCheck;
    std::set<QelResource*, ResourceLess> collOfResourcesChecked;
  };

  explicit Class(QelImmStr::Handle* id);
  explicit Class(const PersistentDescriptor* d);
  ~Class() override;

  const QelImmStr& getId() const { return iv_strId; }
  void getConfigObjectId(IString& out) const override { out = QelImmStr::getText(iv_strId.getHandle()); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  void handlePersistentUpdate() override { QelPersistentInstance<Class>::handlePersistentUpdate(); }
  void setDefaultConfigState() override { cleanupMap(); }
  void setupPersistentDescriptor(PersistentDescriptor* d) const;

  // An entry already held only gets the new flag.
  void addRelationship(QelImmStr::Handle* relationshipId, DIRECTION dir, int fIncludingSubRels);
  void addRelationship(const char* relationshipId, DIRECTION dir, int fIncludingSubRels);
  int removeRelationship(QelImmStr::Handle* relationshipId, DIRECTION dir);
  int removeRelationship(const char* relationshipId, DIRECTION dir);
  void cleanupMap();
  const Map& getMap() const { return iv_map; }
  // A row of the relationship-class table: 0x3081 id, 0x11011 source, blocks 0x3011/0x3020/0x3090.
  void query(QelDataVector::OutMsgTable* table);

  // The whole graph; then the entries count as checked.
  void checkForRelationshipLoops();
  // The pairs established since the last check (their backward links, in the order to report
  // them; those the structure no longer lists as being checked are gone), or the whole graph
  // when the entries grew since the last check.
  void checkForRelationshipLoops(const std::vector<Link*>& newPairs);
  int checkResourceForRelationshipLoops(QelResource* r);
  void checkResourceForRelationshipLoops(Link* link);
  bool isCheckRunning() const { return iv_pCheckForRelationshipsLoopContext != nullptr; }
  // Whether links of that relationship id and direction are edges of the class.
  bool covers(QelImmStr::Handle* relationshipId, DIRECTION dir) const;

 private:
  bool entriesGrewSinceCheck() const;
  // Whether `to` is reached from `from` over the class's edges: a search from both ends, one
  // resource from each side in turn, that stops when either side has nothing left.
  bool reaches(QelResource* from, QelResource* to);
  // Reports the link as closing a loop and deletes the forward link of its pair.
  void reportLoop(Link* link);
  // The partners that r's established links of the class's entries reach, in the entries' order
  // (reverse: the links seen from their partners, the other direction). Kept from the last
  // search that expanded r while r's links are unchanged, so a search reads one array per
  // resource rather than its relationship trees.
  std::span<QelResource* const> edgesOf(QelResource* r, bool reverse);
  static std::uintptr_t edgeKey(const QelResource* r, bool reverse) {
    return reinterpret_cast<std::uintptr_t>(r) | (reverse ? 1 : 0);
  }

  // edgesOf's lists by resource address and side (bit 0: reverse), in one open-addressing
  // table (linear probing, Fibonacci hashing, at most half full; entries go only all at once),
  // so a search reads one entry per resource: a single partner sits in the entry itself.
  class EdgeTable {
   public:
    // 32 bytes on a 32-byte boundary: an entry never straddles two cache lines.
    struct alignas(32) Entry {
      std::uintptr_t key;  // 0: free
      uint64_t linksChangedAt;
      uint32_t count;
      uint32_t capacity;  // of `many`; 0 while the partners fit inline
      union {
        QelResource* one;
        QelResource** many;
      };
      std::span<QelResource* const> partners() const {
        return capacity ? std::span<QelResource* const>(many, count) : std::span<QelResource* const>(&one, count);
      }
      void setPartners(const std::vector<QelResource*>& partners);
    };
    EdgeTable() = default;
    EdgeTable(const EdgeTable&) = delete;
    EdgeTable& operator=(const EdgeTable&) = delete;
    ~EdgeTable() { clear(); }
    std::size_t size() const { return iv_uCount; }
    // The entry of the key, added (count 0, change number 0) when absent; valid until the next
    // call.
    Entry& at(std::uintptr_t key);
    // Asks for the line where a lookup of the key starts, so that a search has it at hand when
    // it gets to the resource.
    void prefetch(std::uintptr_t key) const {
      if (!iv_entries.empty()) __builtin_prefetch(&iv_entries[home(key)]);
    }
    void clear();

   private:
    std::size_t home(std::uintptr_t key) const { return std::size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> iv_uShift); }
    void grow();
    std::vector<Entry> iv_entries;
    unsigned iv_uShift = 64;
    std::size_t iv_uCount = 0;
  };

  QelImmStr iv_strId;
  Map iv_map;
  std::map<std::pair<std::string, DIRECTION>, int> iv_checkedMap;
  // edgesOf's lists; emptied when the entries change. An entry of a destroyed resource is never
  // read: the resource's partners changed when it went, and a new resource at its address has a
  // later change number.
  EdgeTable iv_edges;
  std::vector<QelResource*> iv_partners;  // edgesOf's work list
  // reaches's resources still to expand, one list per side, kept so that a search allocates
  // nothing once they have grown.
  std::vector<QelResource*> iv_forwardToExpand, iv_backwardToExpand;
  CheckForRelationshipsLoopContext* iv_pCheckForRelationshipsLoopContext = nullptr;
  // The resource taken out of collOfResourcesToCheck by the caller's lookup (the cursor).
  bool iv_fCursorValid = false;
};
