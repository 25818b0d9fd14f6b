// QelHNS: a hierarchical name space that keeps engine objects under "/"-separated paths, like a
// file system held in memory. Directories on a path are made when an object is entered and go
// again when they become empty. Each directory lists its sub-directories and objects in entry
// order (for iteration, counting, dumping and pattern search); lookups by name never walk the
// tree: the root keeps one set of every directory and one of every object, keyed by the
// interned handle of the full path (one dictionary probe plus one B-tree search). A name space
// declared Small (one per engine object, a handful of entries) keeps those two sets as sorted
// arrays of {path handle, entry}, so a lookup reads the array alone and never the entries it
// passes. A resource's relationships are kept flatter still, in a QelHNSTable (qel_hns_table.h):
// no directory objects at all, one array in walk order.
//
// The name space owns no object; it tells an object when it enters (addedToHNS, with the handle
// of its full path) and leaves (removedFromHNS). Full paths are interned in the live part's
// dictionary. Lookups never intern what they look for.
// Threads: engine-lock thread only. Callbacks of the walks must not add or remove entries of the
// directories being walked (removeAll exists for that).
// Invariants: every directory but the root has a parent, its full path and a place in the
// global directory set; a global set exists exactly while it is not empty; an entered object's
// getPathId() is the handle it was given.
#pragma once

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/base/istring.h"
#include "engine/base/qel_class_pool.h"
#include "engine/base/qel_imm_str.h"
#include "engine/base/qel_list.h"
#include "engine/base/qel_mem_part.h"
#include "engine/base/qel_typed_sets.h"

// The set of every directory or every object of a Small name space: the entries sorted by the
// word of their key (as the B-tree set orders them), each beside its key. The first Inline sit
// in the set itself, in the room that holds the array's address once there are more (most
// resources have one or two relationships a direction, and one directory at most: the set is
// one small block then, 40 bytes for two entries and 24 for one, and a lookup reads that block
// alone); more go to an array that doubles. The interface is the part of the B-tree set the
// name space uses.
template <class E, class KeyOps, unsigned Inline>
class QelHNSSmallSet {
  struct Entry {
    QelWord first;
    E second;
  };
  static_assert(Inline >= 1);

 public:
  class Cursor {
   public:
    explicit Cursor(const QelHNSSmallSet& set) : iv_pSet(&set) {}
    bool setToFirst() {
      iv_uAt = 0;
      return isValid();
    }
    bool setToNext() {
      ++iv_uAt;
      return isValid();
    }
    bool isValid() const { return iv_uAt < iv_pSet->iv_uSize; }
    E element() const { return iv_pSet->entries()[iv_uAt].second; }

   private:
    friend class QelHNSSmallSet;
    const QelHNSSmallSet* iv_pSet;
    std::size_t iv_uAt = ~std::size_t(0);
  };

  QelHNSSmallSet() = default;
  QelHNSSmallSet(const QelHNSSmallSet&) = delete;
  QelHNSSmallSet& operator=(const QelHNSSmallSet&) = delete;
  ~QelHNSSmallSet() {
    if (spilled()) delete[] iv_room.more;
  }

  bool isEmpty() const { return iv_uSize == 0; }
  unsigned numberOfElements() const { return iv_uSize; }
  // The key must not be there yet.
  void add(E e) {
    const QelWord k = qelToWord(KeyOps::getKey(e));
    if (iv_uSize == iv_uCapacity) {
      auto* more = new Entry[iv_uCapacity * 2];
      std::copy(entries(), entries() + iv_uSize, more);
      if (spilled()) delete[] iv_room.more;
      iv_room.more = more;
      iv_uCapacity *= 2;
    }
    Entry* at = lowerBound(k);
    std::copy_backward(at, entries() + iv_uSize, entries() + iv_uSize + 1);
    *at = {k, e};
    ++iv_uSize;
  }
  // Takes the element out by its key (still its own); false when it is not there.
  bool remove(E e, int) {
    const QelWord k = qelToWord(KeyOps::getKey(e));
    Entry* at = lowerBound(k);
    if (at == entries() + iv_uSize || at->first != k || at->second != e) return false;
    erase(at);
    return true;
  }
  template <class Key>
  bool locateElementWithKey(const Key& key, Cursor& c) const {
    const QelWord k = qelToWord(key);
    const Entry* at = lowerBound(k);
    c.iv_uAt = std::size_t(at - entries());
    return at != entries() + iv_uSize && at->first == k;
  }
  void removeAt(Cursor& c, int) { erase(entries() + c.iv_uAt); }
  // The element of the key, or null: a few entries are read in turn (no search set up).
  E find(QelWord k) const {
    const Entry* first = entries();
    if (iv_uSize > kScan) {
      const Entry* at = lowerBound(k);
      return at != first + iv_uSize && at->first == k ? at->second : E();
    }
    for (const Entry* e = first, *end = first + iv_uSize; e != end; ++e) {
      if (e->first == k) return e->second;
    }
    return E();
  }

 private:
  static constexpr unsigned kScan = 8;
  // The array is the set's own once the entries outgrew the room inside (it is kept when they
  // shrink again, so the capacity tells).
  bool spilled() const { return iv_uCapacity > Inline; }
  Entry* entries() { return spilled() ? iv_room.more : iv_room.inside; }
  const Entry* entries() const { return spilled() ? iv_room.more : iv_room.inside; }
  Entry* lowerBound(QelWord k) {
    return std::lower_bound(entries(), entries() + iv_uSize, k, [](const Entry& a, QelWord b) { return a.first < b; });
  }
  const Entry* lowerBound(QelWord k) const {
    return std::lower_bound(entries(), entries() + iv_uSize, k, [](const Entry& a, QelWord b) { return a.first < b; });
  }
  void erase(Entry* at) {
    std::copy(at + 1, entries() + iv_uSize, at);
    --iv_uSize;
  }
  unsigned iv_uSize = 0;
  unsigned iv_uCapacity = Inline;
  union Room {
    Entry inside[Inline];
    Entry* more;
  } iv_room = {};
};

template <class T, class Part, unsigned ObjOuter, unsigned ObjInner, unsigned DirOuter,
          unsigned DirInner, bool Small = false>
class QelHNS {
 public:
  class Dir;
  class RootDir;

  class Object : public QelListFor<Dir, Object>::Element {
   public:
    ~Object() override = default;
    virtual const QelImmStr& getPathId() const = 0;
    virtual void addedToHNS(QelImmStr::Handle* path) = 0;
    virtual void removedFromHNS() = 0;
  };

  enum TestRemove { trCancel = 0, trLeave = 1, trRemove = 2, trRemoveAndDelete = 3 };

  using IterateObjectsFunc = bool (*)(Object*, void*);
  using IterateSubDirsFunc = bool (*)(Dir*, void*);
  using TestRemoveFunc = TestRemove (*)(Object*, void*);
  using DeleteFunc = void (*)(Object*, void*);
  using ObjectDumpFunc = void (*)(Object*, std::ostream&);
  using CollOfObjects = QelThrdPoolPtrSet<Object*, QelPart::Request, 64, 32, 128, 64>;

  // Each number is used twice in its global set's node policy: as the node order of that node
  // kind and as the nodes per pool segment.
  static const IString& delimiter() { return cv_szDelimiter; }
  static const IString& wildcard() { return cv_szWildcard; }
  static void addedToHNS(Object* o, QelImmStr::Handle* path) {
    ++cv_ulChanges;
    o->addedToHNS(path);
  }
  static void removedFromHNS(Object* o) {
    ++cv_ulChanges;
    o->removedFromHNS();
  }
  // Counts every entry and exit in any name space of this kind: a walk cached at one count is
  // still whole at the same count.
  static unsigned long changes() { return cv_ulChanges; }

  class Dir : public QelGlobClassPool<Part, Dir, 512>::Element,
              public QelListFor<Dir, Dir>::Element {
   public:
    struct DirCollKeyOps {
      static QelImmStr::Handle* getKey(Dir* const& d) { return d->iv_strPath.getHandle(); }
      static int compare(QelImmStr::Handle* const& key, Dir* const& d) {
        return qelCompareWords(qelToWord(key), qelToWord(getKey(d)));
      }
    };
    struct ObjCollKeyOps {
      static QelImmStr::Handle* getKey(Object* const& o) { return o->getPathId().getHandle(); }
      static int compare(QelImmStr::Handle* const& key, Object* const& o) {
        return qelCompareWords(qelToWord(key), qelToWord(getKey(o)));
      }
    };
    class GlobalCollOfDirs
        : public std::conditional_t<Small, QelHNSSmallSet<Dir*, DirCollKeyOps, 1>,
                                    QelGlobPoolPtrKeySet<DirCollKeyOps, Part, DirOuter, DirInner, DirOuter, DirInner>>,
          public QelGlobClassPool<Part, GlobalCollOfDirs, 512>::Element {};
    class GlobalCollOfObjs
        : public std::conditional_t<Small, QelHNSSmallSet<Object*, ObjCollKeyOps, 2>,
                                    QelGlobPoolPtrKeySet<ObjCollKeyOps, Part, ObjOuter, ObjInner, ObjOuter, ObjInner>>,
          public QelGlobClassPool<Part, GlobalCollOfObjs, 512>::Element {};

    Dir(Dir* parent, QelImmStr::Handle* path)
        : iv_pParent(parent), iv_strPath(path) {}
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir() override;

    Dir* add(const char* path, Object* object);
    // The same for a path given by its handle: a path of one part below the root is entered
    // without walking its text (an object's own name, the common case).
    Dir* add(QelImmStr::Handle* path, Object* object);
    bool remove(const char* path);
    T* locate(const char* path) const;
    T* locate(QelImmStr::Handle* path) const;
    Dir* locateDir(const char* path) const;
    Dir* locateDir(QelImmStr::Handle* path) const;
    unsigned find(CollOfObjects& result, const char* pattern, int fAdd);
    bool allObjectsDo(IterateObjectsFunc func, void* param, int fNoSubDirs);
    bool allSubDirsDo(IterateSubDirsFunc func, void* param, int fNoSubDirs);
    bool removeAll(TestRemoveFunc test, DeleteFunc del, void* param);
    void dump(std::ostream& os, ObjectDumpFunc func = nullptr);
    unsigned calcNumOfObjects(int withSubDirs) const;
    const QelImmStr& getPathId() const { return iv_strPath; }
    IString& buildPath(IString& out) const;
    Dir* getParent() const { return iv_pParent; }
    const QelListFor<Dir, Dir>& getSubDirs() const { return iv_collOfDirs; }
    const QelListFor<Dir, Object>& getObjects() const { return iv_collOfObjs; }

    // Deletes empty directories from `start` upwards (one level only with the flag), never the
    // root and never `stopAt`.
    static void collectGarbage(Dir* start, bool oneLevel, Dir* stopAt = nullptr);

   protected:
    Dir() : iv_pParent(nullptr) {}
    // Takes every object out (depth first) and deletes every directory below.
    void clear();

   private:
    friend class QelHNS;
    class DrillDownFunctor;
    class DDFadd;
    class DDFremove;
    class DDFfind;
    struct RemoveAllContext {
      TestRemoveFunc iv_testRemoveFunc;
      DeleteFunc iv_deleteFunc;
      void* iv_pParam;
    };

    static QelImmStr::Dictionary* dictionary() { return QelGlobDictionary<Part>::current; }
    Object* locateObject(QelImmStr::Handle* h) const;
    Dir* locateSubDir(QelImmStr::Handle* h) const;
    void takeOut(Object* o);
    // Enters the object here under its full path, in place of an object of that path.
    void enter(QelImmStr::Handle* path, Object* object);
    bool removeAllIn(RemoveAllContext& ctx);
    void dumpLines(std::ostream& os, IString& indent, ObjectDumpFunc func);

    // The root of the name space: the directory with no parent (a few steps up; a directory
    // keeps no pointer to it, which every root and directory would carry).
    RootDir* root() const;

    Dir* iv_pParent;
    QelImmStr iv_strPath;
    QelListFor<Dir, Dir> iv_collOfDirs;
    QelListFor<Dir, Object> iv_collOfObjs;
  };

  // The holder embeds the root by value. The root is larger than a directory, so it must not
  // come from the directories' class pool should someone create one with new.
  class RootDir : public Dir {
   public:
    RootDir() = default;
    ~RootDir() override { Dir::clear(); }
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* p) { ::operator delete(p); }

    // Adds every object not yet in the set; returns how many were added.
    unsigned addAllObjects(CollOfObjects& result);
    unsigned getNumberOfObjects() const {
      return iv_pGlobalCollOfObjs ? iv_pGlobalCollOfObjs->numberOfElements() : 0;
    }
    // The object or the directory of that full path, or null. In a Small name space the lookup is
    // inline (a resource's relationships are asked for tens of millions of times a work item).
    T* locateObjectOf(QelImmStr::Handle* path) const {
      if constexpr (Small) {
        return iv_pGlobalCollOfObjs && path ? static_cast<T*>(iv_pGlobalCollOfObjs->find(qelToWord(path))) : nullptr;
      } else {
        return this->locate(path);
      }
    }
    Dir* locateDirOf(QelImmStr::Handle* path) const {
      if constexpr (Small) {
        return iv_pGlobalCollOfDirs && path ? iv_pGlobalCollOfDirs->find(qelToWord(path)) : nullptr;
      } else {
        return this->locateDir(path);
      }
    }

    // The two global sets; null while empty.
    typename Dir::GlobalCollOfDirs*& globalCollOfDirs() { return iv_pGlobalCollOfDirs; }
    typename Dir::GlobalCollOfObjs*& globalCollOfObjs() { return iv_pGlobalCollOfObjs; }

   private:
    typename Dir::GlobalCollOfDirs* iv_pGlobalCollOfDirs = nullptr;
    typename Dir::GlobalCollOfObjs* iv_pGlobalCollOfObjs = nullptr;
  };

 private:
  static inline const IString cv_szDelimiter{"/"};
  static inline const IString cv_szWildcard{"*"};
  static inline unsigned long cv_ulChanges = 0;
};

#include "engine/base/qel_hns_impl.h"
