// QelHNS: a hierarchical name space that keeps engine objects under "/"-separated paths, like a
// file system held in memory. Directories on a path are made when an object is entered and go
// again when they become empty. Each directory lists its sub-directories and objects in entry
// order (for iteration, counting, dumping and pattern search); lookups by name never walk the
// tree: the root keeps one set of every directory and one of every object, keyed by the
// interned handle of the full path (one dictionary probe plus one B-tree search). A resource's
// relationships, a handful of entries each, are kept flatter, in a QelHNSTable (qel_hns_table.h):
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

#include <cstddef>
#include <ostream>
#include <utility>
#include <vector>

#include "engine/base/istring.h"
#include "engine/base/qel_class_pool.h"
#include "engine/base/qel_imm_str.h"
#include "engine/base/qel_list.h"
#include "engine/base/qel_mem_part.h"
#include "engine/base/qel_typed_sets.h"

template <class T, class Part, unsigned ObjOuter, unsigned ObjInner, unsigned DirOuter,
          unsigned DirInner>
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
        : public QelGlobPoolPtrKeySet<DirCollKeyOps, Part, DirOuter, DirInner, DirOuter, DirInner>,
          public QelGlobClassPool<Part, GlobalCollOfDirs, 512>::Element {};
    class GlobalCollOfObjs
        : public QelGlobPoolPtrKeySet<ObjCollKeyOps, Part, ObjOuter, ObjInner, ObjOuter, ObjInner>,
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
    // The object or the directory of that full path, or null.
    T* locateObjectOf(QelImmStr::Handle* path) const { return this->locate(path); }
    Dir* locateDirOf(QelImmStr::Handle* path) const { return this->locateDir(path); }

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
