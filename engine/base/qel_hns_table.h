// QelHNSTable: the name space of one engine object that holds a handful of entries (a resource's
// relationships of one direction), kept as one flat array instead of a tree of directories.
// Paths are "/"-separated like the tree form's (QelHNS) and behave the same: the directories on a
// path exist while something is below them, each directory lists its objects in entry order and
// then its sub-directories in the order they were made, and a walk goes depth first in that order.
//
// The array holds that walk itself: a directory's entry, then its objects, then its
// sub-directories each with everything below it (the root has no entry of its own). An entry is
// the interned handle of its full path and one word: the object's address, or for a directory
// its depth (the number of its path's parts) shifted left with the lowest bit set. An object
// belongs to the nearest directory entry before it (the root when there is none); a directory's
// part of the array ends at the next directory entry no deeper than it. A lookup reads the array
// alone: a few entries of 16 bytes, with no search set up and no object touched. The array is a
// pool block of its exact size while it is small.
//
// The table owns no object; it tells an object when it enters (addedToHNS, with the handle of its
// full path) and leaves (removedFromHNS). Full paths and the directories' paths are interned in the
// part's dictionary (the table keeps a use of each); lookups never intern what they look for.
// Threads: engine-lock thread only. A directory view (Dir) is valid until the table changes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/istring.h"
#include "engine/base/qel_dictionary.h"
#include "engine/base/qel_imm_str.h"
#include "engine/base/qel_pool_allocator.h"

template <class T, class Part>
class QelHNSTable {
 public:
  using Handle = QelImmStr::Handle;
  class Dir;

  QelHNSTable() = default;
  QelHNSTable(const QelHNSTable&) = delete;
  QelHNSTable& operator=(const QelHNSTable&) = delete;
  // Takes every object out (in walk order) and gives back the paths.
  ~QelHNSTable() {
    for (Entry* e = iv_pEntries, *end = e + iv_uSize; e != end; ++e) {
      if (!isDir(*e)) objectOf(*e)->removedFromHNS();
    }
    for (Entry* e = iv_pEntries, *end = e + iv_uSize; e != end; ++e) QelImmStr::releaseHandle(e->key);
    freeEntries(iv_pEntries, iv_uCapacity);
  }

  unsigned getNumberOfObjects() const {
    unsigned n = 0;
    for (const Entry* e = iv_pEntries, *end = e + iv_uSize; e != end; ++e) n += isDir(*e) ? 0 : 1;
    return n;
  }

  // The object of that full path, or null. Inline: a resource's relationships are asked for tens of
  // millions of times a work item.
  T* locateObjectOf(Handle* path) const {
    for (const Entry* e = iv_pEntries, *end = e + iv_uSize; e != end; ++e) {
      if (e->key == path && !isDir(*e)) return objectOf(*e);
    }
    return nullptr;
  }
  T* locate(Handle* path) const { return locateObjectOf(path); }
  T* locate(const char* path) const { return path && iv_uSize ? locateObjectOf(dictionary()->locateHandle(path)) : nullptr; }
  // An object or a directory of that full path.
  bool holds(Handle* path) const {
    if (!path) return false;
    for (const Entry* e = iv_pEntries, *end = e + iv_uSize; e != end; ++e) {
      if (e->key == path) return true;
    }
    return false;
  }

  // A view of the directory of that full path (false when there is none), or of the root.
  Dir locateDirOf(Handle* path) const {
    const unsigned at = path ? dirAt(path) : kNone;
    return at == kNone ? Dir() : Dir(this, at);
  }
  Dir locateDir(Handle* path) const { return locateDirOf(path); }
  Dir locateDir(const char* path) const { return path && iv_uSize ? locateDirOf(dictionary()->locateHandle(path)) : Dir(); }
  Dir root() const { return Dir(this, kRoot); }

  // Enters the object under its path, in place of an object of that path (which is told it left
  // and goes to the end of its directory's objects as the new one). False when a part of the path
  // before the last is empty (nothing changes then). A path given by its handle is entered as it
  // is when the handle is of the part's dictionary.
  bool add(Handle* path, T* object) {
    if (!path || !object) return false;
    if (QelImmStr::getDictionary(path) != dictionary()) return add(QelImmStr::getText(path).c_str(), object);
    return enter(path, object);
  }
  bool add(const char* path, T* object) {
    if (!path || !object) return false;
    for (const char *p = path, *slash; (slash = std::strchr(p, '/')) != nullptr; p = slash + 1) {
      if (slash == p) return false;
    }
    QelImmStr full(path, dictionary());
    return enter(full.getHandle(), object);
  }

  // Takes the object of that full path out; directories left empty go. False when there is none.
  bool remove(const char* path) {
    if (!path || !iv_uSize) return false;
    Handle* h = dictionary()->locateHandle(path);
    const unsigned at = h ? objectAt(h) : kNone;
    if (at == kNone) return false;
    T* o = objectOf(iv_pEntries[at]);
    erase(at);
    o->removedFromHNS();
    return true;
  }

  // Takes every object out in walk order: before(object) while it is still in, then it leaves and
  // del(object) gets it. The callbacks may change the table (the next object is the first left).
  template <class Before, class Del>
  void removeAll(Before before, Del del) {
    for (;;) {
      const Entry* e = iv_pEntries;
      const Entry* end = e + iv_uSize;
      while (e != end && isDir(*e)) ++e;
      if (e == end) return;
      T* o = objectOf(*e);
      before(o);
      for (unsigned at = 0; at < iv_uSize; ++at) {
        if (iv_pEntries[at].word == reinterpret_cast<uintptr_t>(o)) {
          erase(at);
          o->removedFromHNS();
          break;
        }
      }
      del(o);
    }
  }

  // The tree, one directory a line (indented by its depth) with its objects in brackets; func adds
  // what it writes after each object's path.
  void dump(std::ostream& os, void (*func)(T*, std::ostream&) = nullptr) const {
    os << '\n' << "--begin----- HNS DUMP --------[ " << getNumberOfObjects() << " ] --" << '\n';
    dumpLine(os, "", "/", 0, func);
    for (unsigned at = 0; at < iv_uSize; ++at) {
      const Entry& e = iv_pEntries[at];
      if (isDir(e)) dumpLine(os, std::string(depthOf(e), ' '), QelImmStr::getText(e.key).c_str(), at + 1, func);
    }
    os << "--end------- HNS DUMP --------" << '\n';
  }

  // A directory of the table (the root or one with an entry): its objects, its sub-directories
  // and everything below it, in walk order.
  class Dir {
   public:
    Dir() = default;
    explicit operator bool() const { return iv_pTable != nullptr; }
    // The directory's full path; null for the root.
    Handle* getPathHandle() const { return iv_uAt == kRoot ? nullptr : iv_pTable->iv_pEntries[iv_uAt].key; }
    const IString& getPathText() const { return QelImmStr::getText(getPathHandle()); }
    const QelHNSTable& table() const { return *iv_pTable; }
    // fn(T*) for each object of the directory itself, in entry order.
    template <class Fn>
    void forEachObject(Fn fn) const {
      const Entry* e = iv_pTable->iv_pEntries + first();
      for (const Entry* end = iv_pTable->iv_pEntries + iv_pTable->iv_uSize; e != end && !isDir(*e); ++e) {
        fn(objectOf(*e));
      }
    }
    // fn(Dir) for each sub-directory of the directory itself, in the order they were made.
    template <class Fn>
    void forEachSubDir(Fn fn) const {
      const unsigned depth = iv_uAt == kRoot ? 0 : depthOf(iv_pTable->iv_pEntries[iv_uAt]);
      for (unsigned at = first(), end = iv_pTable->endOf(iv_uAt); at < end; ++at) {
        const Entry& e = iv_pTable->iv_pEntries[at];
        if (isDir(e) && depthOf(e) == depth + 1) fn(Dir(iv_pTable, at));
      }
    }
    // Every object below the directory, sub-directories included, in walk order.
    std::vector<T*> allObjects() const {
      std::vector<T*> out;
      for (unsigned at = first(), end = iv_pTable->endOf(iv_uAt); at < end; ++at) {
        const Entry& e = iv_pTable->iv_pEntries[at];
        if (!isDir(e)) out.push_back(objectOf(e));
      }
      return out;
    }

   private:
    friend class QelHNSTable;
    Dir(const QelHNSTable* table, unsigned at) : iv_pTable(table), iv_uAt(at) {}
    unsigned first() const { return iv_uAt == kRoot ? 0 : iv_uAt + 1; }
    const QelHNSTable* iv_pTable = nullptr;
    unsigned iv_uAt = 0;
  };

 private:
  struct Entry {
    Handle* key;
    uintptr_t word;  // the object, or (depth << 1) | 1 for a directory
  };
  static constexpr unsigned kNone = ~0u;
  static constexpr unsigned kRoot = ~0u - 1;

  static bool isDir(const Entry& e) { return (e.word & 1) != 0; }
  static unsigned depthOf(const Entry& e) { return unsigned(e.word >> 1); }
  static T* objectOf(const Entry& e) { return reinterpret_cast<T*>(e.word); }
  static QelImmStr::Dictionary* dictionary() { return QelGlobDictionary<Part>::current; }

  unsigned dirAt(Handle* path) const {
    for (unsigned at = 0; at < iv_uSize; ++at) {
      if (iv_pEntries[at].key == path && isDir(iv_pEntries[at])) return at;
    }
    return kNone;
  }
  unsigned objectAt(Handle* path) const {
    for (unsigned at = 0; at < iv_uSize; ++at) {
      if (iv_pEntries[at].key == path && !isDir(iv_pEntries[at])) return at;
    }
    return kNone;
  }
  // One past the directory's part of the array (the root's is all of it).
  unsigned endOf(unsigned dirAt) const {
    if (dirAt == kRoot) return iv_uSize;
    const unsigned depth = depthOf(iv_pEntries[dirAt]);
    unsigned at = dirAt + 1;
    while (at < iv_uSize && !(isDir(iv_pEntries[at]) && depthOf(iv_pEntries[at]) <= depth)) ++at;
    return at;
  }
  // One past the directory's own objects.
  unsigned endOfObjects(unsigned dirAt) const {
    unsigned at = dirAt == kRoot ? 0 : dirAt + 1;
    while (at < iv_uSize && !isDir(iv_pEntries[at])) ++at;
    return at;
  }

  // The path's parts are checked; its handle is of the dictionary.
  bool enter(Handle* path, T* object) {
    const IString& text = QelImmStr::getText(path);
    const char* full = text.c_str();
    // The existing directories on the path, from the top; the first missing one and those below
    // it are made as the last sub-directory of the deepest existing one.
    unsigned parent = kRoot;
    unsigned depth = 0;
    const char* rest = full;
    std::vector<QelImmStr> missing;
    for (const char* slash; (slash = std::strchr(rest, '/')) != nullptr; rest = slash + 1) {
      if (slash == rest) return false;
      const std::string prefix(full, std::size_t(slash - full));
      if (missing.empty()) {
        Handle* h = dictionary()->locateHandle(prefix.c_str());
        const unsigned at = h ? dirAt(h) : kNone;
        if (at != kNone) {
          parent = at;
          ++depth;
          continue;
        }
      }
      missing.emplace_back(prefix.c_str(), dictionary());
    }
    if (missing.empty()) {
      const unsigned at = endOfObjects(parent);
      const unsigned old = objectAt(path);
      if (old != kNone) {
        // Replaced: the old one is told first and the new one goes last among the objects.
        // (The new entry is made before the old one goes: the path keeps a use throughout.)
        objectOf(iv_pEntries[old])->removedFromHNS();
        insert(at, path, reinterpret_cast<uintptr_t>(object));
        std::copy(iv_pEntries + old + 1, iv_pEntries + iv_uSize, iv_pEntries + old);
        --iv_uSize;
        QelImmStr::releaseHandle(path);
      } else {
        insert(at, path, reinterpret_cast<uintptr_t>(object));
      }
    } else {
      unsigned at = endOf(parent);
      for (QelImmStr& d : missing) insert(at++, d.getHandle(), (uintptr_t(++depth) << 1) | 1);
      insert(at, path, reinterpret_cast<uintptr_t>(object));
    }
    object->addedToHNS(path);
    return true;
  }
  // Takes a use of the key.
  void insert(unsigned at, Handle* key, uintptr_t word) {
    static_assert(alignof(T) > 1, "an object's lowest address bit tells it from a directory");
    if (iv_uSize == iv_uCapacity) {
      const unsigned capacity = grown(iv_uCapacity);
      Entry* more = allocEntries(capacity);
      std::copy(iv_pEntries, iv_pEntries + iv_uSize, more);
      freeEntries(iv_pEntries, iv_uCapacity);
      iv_pEntries = more;
      iv_uCapacity = capacity;
    }
    std::copy_backward(iv_pEntries + at, iv_pEntries + iv_uSize, iv_pEntries + iv_uSize + 1);
    QelImmStr::incUsage(key);
    iv_pEntries[at] = {key, word};
    ++iv_uSize;
  }
  // Takes the object's entry out, and the directories it leaves empty.
  void erase(unsigned at) {
    Handle* gone = iv_pEntries[at].key;
    std::copy(iv_pEntries + at + 1, iv_pEntries + iv_uSize, iv_pEntries + at);
    --iv_uSize;
    QelImmStr::releaseHandle(gone);
    // The directory holding it is the nearest directory entry before it.
    unsigned dir = at;
    while (dir > 0 && !isDir(iv_pEntries[dir - 1])) --dir;
    while (dir > 0) {
      const unsigned d = dir - 1;
      if (endOf(d) != d + 1) return;
      const unsigned depth = depthOf(iv_pEntries[d]);
      Handle* key = iv_pEntries[d].key;
      std::copy(iv_pEntries + d + 1, iv_pEntries + iv_uSize, iv_pEntries + d);
      --iv_uSize;
      QelImmStr::releaseHandle(key);
      // Its parent is the nearest directory entry before it that is one level up.
      dir = d;
      while (dir > 0 && !(isDir(iv_pEntries[dir - 1]) && depthOf(iv_pEntries[dir - 1]) == depth - 1)) --dir;
      if (depth == 1) return;
    }
  }
  void dumpLine(std::ostream& os, const std::string& indent, const char* name, unsigned first,
                void (*func)(T*, std::ostream&)) const {
    os << indent << name;
    if (first < iv_uSize && !isDir(iv_pEntries[first])) {
      os << " [ ";
      for (unsigned at = first; at < iv_uSize && !isDir(iv_pEntries[at]); ++at) {
        if (at != first) os << ",";
        os << QelImmStr::getText(iv_pEntries[at].key);
        if (func) func(objectOf(iv_pEntries[at]), os);
      }
      os << " ]";
    }
    os << '\n';
  }

  // Arrays of up to kPooled entries come from the part's pools, each of its exact size (no heap
  // header, no room unused: a table grows one entry at a time there, and most never leave it).
  static constexpr unsigned kPooled = 8;
  static unsigned grown(unsigned capacity) { return capacity < kPooled ? capacity + 1 : capacity * 2; }
  template <unsigned N>
  using PoolOf = QelGlobPoolAllocator<Part, N * unsigned(sizeof(Entry)), 256>;
  template <unsigned... N>
  static void* allocPooled(unsigned capacity, std::integer_sequence<unsigned, N...>) {
    void* p = nullptr;
    // The pool of that capacity (one of N + 1).
    (void)((capacity == N + 1 && (p = PoolOf<N + 1>::allocBlock(), true)) || ...);
    return p;
  }
  template <unsigned... N>
  static void freePooled(void* p, unsigned capacity, std::integer_sequence<unsigned, N...>) {
    (void)((capacity == N + 1 && (PoolOf<N + 1>::freeBlock(p), true)) || ...);
  }
  static Entry* allocEntries(unsigned capacity) {
    if (capacity > kPooled) return new Entry[capacity];
    return static_cast<Entry*>(allocPooled(capacity, std::make_integer_sequence<unsigned, kPooled>()));
  }
  static void freeEntries(Entry* p, unsigned capacity) {
    if (capacity > kPooled) {
      delete[] p;
    } else if (capacity) {
      freePooled(p, capacity, std::make_integer_sequence<unsigned, kPooled>());
    }
  }

  Entry* iv_pEntries = nullptr;
  unsigned iv_uSize = 0;
  unsigned iv_uCapacity = 0;
};
