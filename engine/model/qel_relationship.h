// QelRelationship: one relationship id in one direction of one resource, holding one link per
// partner. A forward link (the dependent side, a configuration object) and the backward link at
// its partner know each other as inverses; a forward link whose partner does not exist is broken
// and waits in the structure's broken-dependency registry until a resource of that name appears.
// Threads: engine-lock thread only.
// Invariants: an established forward link F has its inverse B in the partner's backward
// relationship of the same id, B's partner id is F's owner's id and B's inverse is F; a broken
// forward link is in the broken-dependency registry under its partner id, and only then; links
// are kept and walked in partner-id order.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <ostream>
#include <vector>

#include "engine/agent/qel_agent.h"
#include "engine/base/qel_class_pool.h"
#include "engine/base/qel_dependencies.h"
#include "engine/base/qel_hns_table.h"
#include "engine/base/qel_imm_str.h"
#include "engine/base/qel_small_ptr_set.h"
#include "engine/base/qel_persistent_object.h"
#include "engine/core/qel_config.h"
#include "engine/dv/qel_out_msg.h"
#include "engine/model/qel_variable.h"

class QelResource;

class QelRelationship;
// A resource's relationships of one direction: one flat table of their ids (and the directories
// of the ids with several parts), walked in entry order.
using QelRelationshipHNS = QelHNSTable<QelRelationship, QelPart::Structure>;

// Relationships and their links come from the structure's class pools: blocks of their own size
// (the heap would round each up and add its header: about 10 MB at 10,000 resources). The
// resource's table keeps it: it is in no list of its own and has no virtual function.
class QelRelationship : public QelGlobClassPool<QelPart::Structure, QelRelationship, 512>::Element {
 public:
  enum DIRECTION { FORWARD = 0, BACKWARD = 1 };
  class Link;
  class ForwardLink;
  class BackwardLink;
  class Trigger;
  class Dependency;
  class Condition;
  class Class;
  // The links by their partner's id: the one link in the relationship's word (most have one),
  // more in an array or a tree.
  struct PartnerIdOf {
    QelImmStr::Handle* operator()(const Link* l) const;
  };
  using CollOfLinks = QelSmallPtrSet<Link, PartnerIdOf, QelHandleTextLess, QelPart::Structure>;
  using ResourceSet = std::map<QelImmStr::Handle*, QelResource*, QelHandleTextLess>;

  QelRelationship(DIRECTION dir, QelResource* resource)
      : iv_uResourceAndDir(reinterpret_cast<uintptr_t>(resource) | uintptr_t(dir)) {}
  QelRelationship(const QelRelationship&) = delete;
  QelRelationship& operator=(const QelRelationship&) = delete;
  ~QelRelationship();

  const QelImmStr& getId() const { return iv_strId; }
  const QelImmStr& getPathId() const { return iv_strId; }
  // The resource's table entered it under its id, or took it out (it keeps the id).
  void addedToHNS(QelImmStr::Handle* h) { iv_strId.setHandle(h); }
  void removedFromHNS() {}
  QelResource* getResource() const { return reinterpret_cast<QelResource*>(iv_uResourceAndDir & ~uintptr_t(1)); }
  DIRECTION getDirection() const { return DIRECTION(iv_uResourceAndDir & 1); }
  bool isEmpty() const { return iv_collOfLinks.empty(); }
  unsigned getNumberOfLinks() const { return static_cast<unsigned>(iv_collOfLinks.size()); }
  void addLink(Link* link);
  // Where the partner's link is, or where a new one goes: making a link leaves the relationship's
  // links as they are, so the link made when none was found is added there without a second search.
  CollOfLinks::Place placeOfLink(QelImmStr::Handle* partnerId) const { return iv_collOfLinks.place(partnerId); }
  void addLinkAt(const CollOfLinks::Place& at, Link* link);
  int removeLink(Link* link);
  Link* locateLink(QelImmStr::Handle* partnerId) const;
  Link* locateFirstLink() const { return iv_collOfLinks.front(); }
  const CollOfLinks& getLinks() const { return iv_collOfLinks; }
  int iterateLinks(int (*fn)(Link*, void*), void* param);
  void addOrReplaceForwardLink(ForwardLink* link);
  void breakInverseDependencies(QelResource* resource);
  void cleanupLinks();

  // Selection along the relationship (see QelResource::selectByRelationship): nDepth 0 follows
  // partners transitively, any other value takes the direct partners only.
  unsigned selectResources(int fAdd, ResourceSet& dst, ResourceSet& src,
                           QelImmStr::Handle* hRelationshipId, int fIncludingSubRels,
                           unsigned nDepth, unsigned& nNumOfBroken);
  using PartnerFunc = int (*)(const char* relationshipId, const char* partnerId, void* param);
  using Partner2Func = int (*)(const char* relationshipId, QelResource* partner, void* param);
  // Every established partner gets the vote (addVote) or loses it (removeVote).
  void propagateVote(QelResource* resource, QelAgent::Request::Vote* v, int fRemove);
  int forEachRelationshipPartner(PartnerFunc fn, void* param);
  int forEachRelationshipPartner2(Partner2Func fn, void* param);
  // Relationship queries (category 0x3 columns): link blocks and partner blocks.
  void queryRelationships(QelDataVector::OutMsgTable* table);
  void queryRelationshipPartner(QelDataVector::OutMsgTable* table, Link* link);
  void queryRelationshipPartners(QelDataVector::OutMsgTable* table, int fIncludingSubRels);
  void queryQualifiedRelationshipPartners(QelDataVector::OutMsgTable* table, int fIncludingSubRels);
  // ":2 < a,BROKEN:b >"
  void dumpLinks(std::ostream& os) const;

  // Conditions and dependencies over the links (partners in partner-id order).
  void supportingConditionChanged(Dependency* dependency);
  // AND (nRel 0) or OR of the condition over the partners, a broken link counting as not held;
  // a partner whose condition is pending is evaluated first. A relationship of at least
  // cv_uTallyMinLinks links keeps, per condition asked, the links whose partner holds it (a
  // tally), and answers from it while the condition is pending nowhere: the walk would then only
  // read, and give that answer.
  int checkCondition(unsigned nRel, Condition* condition);
  // A resource's variable was written (set, changed or reset, told or not): the tallies of the
  // relationships whose links reach it follow when it is a tallied condition's.
  static void variableWritten(QelResource* r, QelImmStr::Handle* key) {
    if (cv_fTallies && (cv_uTalliedVariables >> variableBit(key) & 1)) conditionVariableWritten(r, key);
  }
  // Every tally dropped (a condition went or changed its state model); they are made again when
  // next asked.
  static void dropTallies();
  static unsigned cv_uTallyMinLinks;
  // Answers given from a tally (for the tests).
  static unsigned long cv_uTallyAnswers;
  void aggregateCondition(Condition* condition, int& acc);
  void queryConditions(QelDataVector::OutMsgTable* table, QelImmStr::Handle* hCondition);
  void queryQualifiedConditions(QelDataVector::OutMsgTable* table, QelImmStr::Handle* hCondition);
  // The loop check of a relationship class over the established links.
  void checkForLoops(Class* relClass);

  // Every relationship below a directory, sub-directories included, in entry order.
  static std::vector<QelRelationship*> relationshipsIn(QelRelationshipHNS::Dir dir) { return dir.allObjects(); }

  static int cv_fReplace;

 private:
  static void conditionVariableWritten(QelResource* r, QelImmStr::Handle* key);
  // The link was added, re-linked (its inverse set or gone) or removed: the tallies follow.
  void linkChanged(Link* link) {
    if (cv_fTallies) tallyLink(link);
  }
  void tallyLink(Link* link);
  static bool cv_fTallies;  // a tally is held somewhere
  // A bit for each variable of a tallied condition, by its handle's address (a few are tallied,
  // every write of a resource's variable asks): a write of a variable whose bit is clear changes
  // no tally, and is let go without the tallies' map being searched.
  static uint64_t cv_uTalliedVariables;
  static unsigned variableBit(QelImmStr::Handle* key) { return unsigned(reinterpret_cast<uintptr_t>(key) >> 3) & 63; }
  // Visits the links in id order until `fn` returns false (then false). A visit that adds or
  // removes links does not end the walk: it goes on after the visited id in the set as it is.
  // Every change of the owner's links (this relationship's among them) moves the owner's mark:
  // after one, the walk finds its place again by id (the same place when this relationship's
  // links did not change).
  template <class Fn>
  bool walkLinks(Fn fn) {
    const QelResource* owner = getResource();
    for (auto it = iv_collOfLinks.begin(); it != iv_collOfLinks.end();) {
      const QelImmStr id(it->first);
      const uint64_t changes = linksChangedAt(owner);
      if (!fn(it->second)) return false;
      if (changes == linksChangedAt(owner)) {
        ++it;
      } else {
        it = iv_collOfLinks.upper_bound(id.getHandle());
      }
    }
    return true;
  }
  // (A template: the resource is complete where a walk is made.)
  template <class R>
  static uint64_t linksChangedAt(const R* r) { return r->getLinksChangedAt(); }

  QelImmStr iv_strId;
  // The owning resource and, in bit 0 (a resource is pointer-aligned), the direction: a
  // relationship is three words (368,000 of them at 10,000 floating resources).
  uintptr_t iv_uResourceAndDir;
  CollOfLinks iv_collOfLinks;
};

class QelRelationship::Link {
 public:
  Link(QelImmStr::Handle* partnerId, Link* inverse, QelRelationship* rel)
      : iv_strResourceId(partnerId), iv_uInverse(reinterpret_cast<uintptr_t>(inverse)), iv_pRelationship(rel) {}
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  QelImmStr::Handle* getId() const { return iv_strResourceId.getHandle(); }
  bool isBroken() const { return inverseLink() == nullptr; }
  QelRelationship* getRelationship() const { return iv_pRelationship; }
  DIRECTION getDirection() const { return iv_pRelationship->getDirection(); }
  QelResource* getOwningResource() const { return iv_pRelationship->getResource(); }
  QelResource* getLinkedResource() const {
    return inverseLink() ? inverseLink()->getOwningResource() : nullptr;
  }
  Link* getInverse() const { return inverseLink(); }
  // The owner's edges change with it (see QelResource::noteLinksChanged).
  void setupInverse(Link* link);
  QelImmStr::Handle* getRelationshipId() const { return iv_pRelationship->getId().getHandle(); }
  // A partner block (0x3061) with the broken mark (0x3030) or the partner's condition value (0x3050).
  void queryCondition(QelDataVector::OutMsgTable* table, QelImmStr::Handle* hCondition);

 protected:
  // A link is deleted as what it is, a forward or a backward link (its direction tells): it has
  // no virtual function, so no table pointer in each of the two links of a related pair.
  ~Link() = default;
  // The link part's teardown; run first by every derived destructor so that the derived parts
  // are still whole while the inverse and the relationship are told.
  void teardown();

 private:
  // The inverse link's address, and in its lowest bit (links are pointer-aligned) the mark that
  // the teardown has begun: a link is four words, where a flag of its own would make it five
  // (every pair of resources related holds two links).
  static constexpr uintptr_t kTornDown = 1;
  Link* inverseLink() const { return reinterpret_cast<Link*>(iv_uInverse & ~kTornDown); }
  bool isTornDown() const { return (iv_uInverse & kTornDown) != 0; }

  QelImmStr iv_strResourceId;
  uintptr_t iv_uInverse;
  QelRelationship* iv_pRelationship;
};

static_assert(alignof(QelRelationship::Link) > 1, "a link's lowest address bit carries a mark");

inline QelImmStr::Handle* QelRelationship::PartnerIdOf::operator()(const Link* l) const { return l->getId(); }

// The saved form of a forward link: the configuration part and the persistent handles of the
// dependent's id, the partner's id and the relationship id.
struct QelForwardLinkDescriptor {
  void* hSource;
  uint32_t fWasUpdated;
  void* hDepResourceId;
  void* hSupResourceId;
  void* hRelationshipId;
};

// Persistent in its own store (slot 25, after the resources; see qel_relationship_store.h),
// through a record of its own made when the store first writes the link: until then the store
// keeps the link in its list of links to write (one pointer), where a persistent part in every
// link (its queue link, handle and their table pointer) would take five.
class QelRelationship::ForwardLink : public QelConfig::Object,
                                     public Link,
                                     public QelDependentOn<QelResource>,
                                     public QelGlobClassPool<QelPart::Structure, QelRelationship::ForwardLink, 512>::Element {
 public:
  static constexpr int STORE_SLOT = 25;
  using PersistentDescriptor = QelForwardLinkDescriptor;
  class Record;
  class Store;
  class Factory : public QelConfig::Object::Factory {
   public:
    Factory() : QelConfig::Object::Factory("Relationship") {}
    void deleteConfigObject(QelConfig::Object* o) override { delete o; }
    // Rebuilds a saved link and enters it; null (nothing kept) when its dependent resource,
    // partner id or relationship id is not in the image.
    static ForwardLink* restoreObject(const PersistentDescriptor* d);
  };
  static Factory cv_factory;
  void setupPersistentDescriptor(PersistentDescriptor* d) const;

  ForwardLink(QelImmStr::Handle* partnerId, Link* inverse, QelRelationship* rel);
  ~ForwardLink() override;
  void getConfigObjectId(IString& out) const override;
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  // Reports the link to the live store of links (at the end of the order it writes in).
  void handlePersistentUpdate() override;
  void setDefaultConfigState() override {}
  void breakDependency(QelResource* r) override;
  void restoreDependency(QelResource* r) override;
  // The link's record in the store of links, or null while none was made.
  Record* getRecord() const { return (iv_uRecord & kWaiting) ? nullptr : reinterpret_cast<Record*>(iv_uRecord); }

 private:
  friend class Store;
  // Either the record's address, or (with the lowest bit set) the link's place in the live
  // store's list of links waiting for their record; 0: neither.
  static constexpr uintptr_t kWaiting = 1;
  uintptr_t iv_uRecord = 0;
};

// What the store of links holds for one forward link once it has written it; destroyed with the
// link, which takes it out of the store.
class QelRelationship::ForwardLink::Record
    : public QelPersistentInstance<QelRelationship::ForwardLink::Record>,
      public QelGlobClassPool<QelPart::Structure, QelRelationship::ForwardLink::Record, 512>::Element {
 public:
  using PersistentDescriptor = QelForwardLinkDescriptor;
  struct Factory {
    // The restored link's record.
    static Record* restoreObject(const PersistentDescriptor* d);
  };
  explicit Record(ForwardLink* link) : iv_pLink(link) {}
  ForwardLink* getLink() const { return iv_pLink; }
  void setupPersistentDescriptor(PersistentDescriptor* d) const { iv_pLink->setupPersistentDescriptor(d); }

 private:
  ForwardLink* iv_pLink;
};

// Made when a pair is established (its forward link is the inverse); the structure lists it
// among the links its next loop check looks at.
class QelRelationship::BackwardLink : public Link,
                                      public QelGlobClassPool<QelPart::Structure, QelRelationship::BackwardLink, 512>::Element {
 public:
  BackwardLink(QelImmStr::Handle* partnerId, Link* inverse, QelRelationship* rel);
  ~BackwardLink();
  void breakInverseDependency(QelResource* resource);
};
