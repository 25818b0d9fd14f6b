// QelRelationship::ForwardLink::Store: the store of forward links (slot 25). A link made or
// changed while the store lives waits in the store's list of links to write; the list turns into
// records (queued in the list's order) before anything else of the store's order is touched: at
// an update, when a link that has its record reports a change, and when a link is restored. So
// the store writes its links in the order they reported, as if each had been queued at once.
// Threads: engine-lock thread only.
// Invariants: a link's place in the list is in the link (its record word) exactly while it
// waits; a left link's place holds null.
#pragma once

#include <deque>

#include "engine/model/qel_relationship.h"
#include "engine/store/qel_persistent_store.h"

class QelRelationship::ForwardLink::Store : public QelPersistentStore<QelRelationship::ForwardLink::Record> {
 public:
  explicit Store(QelPersistent::Storage* storage);
  ~Store() override;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void update(QelBTree::Descriptor* treeDescriptor) override;
  bool isUpdateRequired() const override;
  // The live store of links, or null.
  static Store* live() { return cv_pLive; }
  unsigned numberOfWaitingLinks() const;

  // The link joins the end of the list (leaving its earlier place if it waited already).
  void addWaiting(ForwardLink* link);
  // The link leaves the list (it is being destroyed).
  void dropWaiting(ForwardLink* link);
  // Every waiting link gets its record, in the list's order.
  void makeRecords();

 private:
  static inline Store* cv_pLive = nullptr;
  std::deque<ForwardLink*> iv_collOfWaiting;
};
