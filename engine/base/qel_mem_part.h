// The engine's memory parts. Three global part kinds (QelPart::Admin, QelPart::Schedule,
// QelPart::Structure), each with at most one live instance, and the request part
// (QelPart::Request), which holds what a work item builds while it runs.
//
// Every part is at once a block allocator (its QelMemAlloc base, constructed first, binds every
// allocator descriptor of its kind) and an interned-string dictionary (constructed second).
// Destruction runs the other way: the dictionary's entries go back to the pools while they are
// still bound, then the allocator unbinds the kind's descriptors.
// Threads: engine-lock thread only. `current` and the request allocation table are process-wide.
// Invariants: at most one live part per global kind; objects of a part die before the part.
#pragma once

#include "engine/base/qel_dictionary.h"
#include "engine/base/qel_part.h"
#include "engine/base/qel_pool_allocator.h"

template <class Part>
class QelGlobPartFor : public QelMemAlloc, public QelGlobDictionary<Part> {
 public:
  QelGlobPartFor(const char* partId, int trackUsage)
      : QelMemAlloc(QelGlobMemAllocDescriptor<Part>::getInstance().getBlockAllocatorDescriptorList()),
        QelGlobDictionary<Part>(&QelGlobDictionary<Part>::current, trackUsage),
        iv_szPartId(partId) {}
  ~QelGlobPartFor() override = default;

  const char* getPartId() const { return iv_szPartId; }

 private:
  const char* iv_szPartId;
};

template <class Part>
class QelThrdPartFor : public QelMemAlloc, public QelThrdDictionary<Part> {
 public:
  QelThrdPartFor(const char* partId, int trackUsage, void (*setThrdAllocInfo)(AllocInfo*))
      : QelMemAlloc(setThrdAllocInfo,
                    QelThrdMemAllocDescriptor<Part>::getInstance().getBlockAllocatorDescriptorList()),
        QelThrdDictionary<Part>(trackUsage),
        iv_szPartId(partId) {}
  ~QelThrdPartFor() override = default;

  const char* getPartId() const { return iv_szPartId; }

 private:
  const char* iv_szPartId;
};

class QelPart::Admin : public QelGlobPartFor<QelPart::Admin> {
 public:
  Admin() : QelGlobPartFor("Admin", 1) {}
  ~Admin() override = default;
};

class QelPart::Schedule : public QelGlobPartFor<QelPart::Schedule> {
 public:
  Schedule() : QelGlobPartFor("Schedule", 1) {}
  ~Schedule() override = default;
};

// Usage tracking of the structure's dictionary starts off; the engine switches it on right
// after it creates each structure.
class QelPart::Structure : public QelGlobPartFor<QelPart::Structure> {
 public:
  Structure() : QelGlobPartFor("Structure", 0) {}
  ~Structure() override = default;
};

class QelPart::Request : public QelThrdPartFor<QelPart::Request> {
 public:
  Request() : QelThrdPartFor("Request", 1, &Request::setThrdAllocInfo) { cv_pCurrent = this; }
  ~Request() override { cv_pCurrent = nullptr; }

  // The request part constructed last; null after any request part is destroyed.
  static Request* getCurrent() { return cv_pCurrent; }
  // The current request allocation table; set only by the request form of QelMemAlloc.
  static void setThrdAllocInfo(AllocInfo* table) { QelMemAlloc::setCurrentThrdAllocInfo(table); }
  static AllocInfo* getThrdAllocInfo() { return QelMemAlloc::currentThrdAllocInfo(); }

 private:
  static inline Request* cv_pCurrent = nullptr;
};
