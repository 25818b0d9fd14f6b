// Definitions of the QelHNS templates (included by qel_hns.h only): the path walkers and the
// directory operations. Threads: engine-lock thread only.
#pragma once

// Finds, enters, removes and searches objects by path. Directories form a tree, and the root also
// holds sets of all directories and all objects, keyed by the handle of the full path. A walker
// cuts a path into parts, builds up the full path and steps down a directory per part; its
// subclasses make missing directories, take an object out or match wildcards. Lookups skip the
// walk and search the root's sets. An entry or exit changes the directory's list, the root's set
// and the object's path id, in an order that keeps the set searchable.
#define QEL_HNS_TEMPLATE \
  template <class T, class Part, unsigned OO, unsigned OI, unsigned DO, unsigned DI>
#define QEL_HNS QelHNS<T, Part, OO, OI, DO, DI>

// Walks a path part by part from a start directory; subclasses decide what each part does.
QEL_HNS_TEMPLATE
class QEL_HNS::Dir::DrillDownFunctor {
 public:
  DrillDownFunctor(Dir* start, const char* path)
      : iv_pDir(start), iv_pRoot(start->root()), iv_strPath(path), iv_pStart(start) {
    start->buildPath(iv_strFullPath);
  }

  // Positions count from 1 and 0 means no slash is left, so a slash at 1 is an empty part and
  // fails the walk. From directory "x", the path "a/b" gives "x/a" to processPathPart and then
  // "x/a/b" to processLastPathPart.
  void drillDown() {
    for (unsigned step = 1;; ++step) {
      if (step > 1) iv_strFullPath += "/";
      const unsigned at = iv_strPath.indexOf('/');
      if (at == 1) {
        processError();
        return;
      }
      const bool last = at == 0;
      if (last) {
        iv_pstrPathPart = iv_strPath;
      } else {
        iv_pstrPathPart = iv_strPath.subString(1, at - 1);
        iv_strPath.remove(1, at);
      }
      iv_strFullPath += iv_pstrPathPart;
      if (last) {
        processLastPathPart();
        return;
      }
      if (!processPathPart()) return;
    }
  }
  const IString& getPathPart() const { return iv_pstrPathPart; }

  Dir* iv_pDir;  // null once the walk failed
  RootDir* iv_pRoot;
  IString iv_strPath;      // not yet consumed
  IString iv_strFullPath;  // accumulated so far
  IString iv_pstrPathPart;

 protected:
  ~DrillDownFunctor() = default;
  virtual bool processPathPart() {
    if (!iv_pDir->iv_collOfDirs.isEmpty()) {
      QelImmStr::Handle* h = dictionary()->locateHandle(iv_strFullPath.c_str());
      if (Dir* d = iv_pDir->locateSubDir(h)) {
        iv_pDir = d;
        return true;
      }
    }
    processNotFoundDir();
    return false;
  }
  virtual void processLastPathPart() {}
  virtual void processNotFoundDir() { iv_pDir = nullptr; }
  virtual void processError() { iv_pDir = nullptr; }

  Dir* iv_pStart;
};

QEL_HNS_TEMPLATE
class QEL_HNS::Dir::DDFadd : public QEL_HNS::Dir::DrillDownFunctor {
  using Base = typename QEL_HNS::Dir::DrillDownFunctor;

 public:
  DDFadd(Dir* start, const char* path, Object* object) : Base(start, path), iv_pObj(object) {}

 protected:
  bool processPathPart() override {
    QelImmStr path(this->iv_strFullPath.c_str(), dictionary());
    Dir* cur = this->iv_pDir;
    if (!cur->iv_collOfDirs.isEmpty()) {
      if (Dir* d = cur->locateSubDir(path.getHandle())) {
        this->iv_pDir = d;
        return true;
      }
    }
    auto*& dirs = this->iv_pRoot->globalCollOfDirs();
    if (!dirs) dirs = new GlobalCollOfDirs;
    Dir* d = new Dir(cur, path.getHandle());
    cur->iv_collOfDirs.addAsLast(d);
    dirs->add(d);
    this->iv_pDir = d;
    return true;
  }

  void processLastPathPart() override {
    // Without an object the last part names a directory too, which is found or made and becomes
    // the result of add.
    if (!iv_pObj) {
      processPathPart();
      return;
    }
    QelImmStr path(this->iv_strFullPath.c_str(), dictionary());
    this->iv_pDir->enter(path.getHandle(), iv_pObj);
  }

  // Directories this call made and left empty vanish again.
  void processError() override {
    // The start directory stays even when empty. For "a/b//c" entered at the root, "a/b" goes
    // first and then "a", provided nothing else is in them.
    collectGarbage(this->iv_pDir, false, this->iv_pStart);
    this->iv_pDir = nullptr;
  }

 private:
  Object* iv_pObj;
};

QEL_HNS_TEMPLATE
class QEL_HNS::Dir::DDFremove : public QEL_HNS::Dir::DrillDownFunctor {
  using Base = typename QEL_HNS::Dir::DrillDownFunctor;

 public:
  DDFremove(Dir* start, const char* path) : Base(start, path) {}

 protected:
  void processLastPathPart() override {
    Dir* cur = this->iv_pDir;
    auto*& objs = this->iv_pRoot->globalCollOfObjs();
    if (!cur->iv_collOfObjs.isEmpty() && objs) {
      QelImmStr::Handle* h = dictionary()->locateHandle(this->iv_strFullPath.c_str());
      typename GlobalCollOfObjs::Cursor c(*objs);
      if (h && objs->locateElementWithKey(h, c)) {
        // The object is told last, because the set reads its key through the object's path id,
        // which the object may drop in removedFromHNS.
        Object* o = c.element();
        cur->iv_collOfObjs.remove(o);
        objs->removeAt(c, 0);
        removedFromHNS(o);
        if (!cur->iv_collOfObjs.isEmpty()) return;
        if (objs->isEmpty()) {
          delete objs;
          objs = nullptr;
        }
        // This may delete the directory iv_pDir still points to; remove compares that pointer with
        // null and must not follow it.
        collectGarbage(cur, false);
        return;
      }
    }
    this->iv_pDir = nullptr;
  }
};

QEL_HNS_TEMPLATE
class QEL_HNS::Dir::DDFfind : public QEL_HNS::Dir::DrillDownFunctor {
  using Base = typename QEL_HNS::Dir::DrillDownFunctor;

 public:
  DDFfind(Dir* start, const char* path, int fAdd, CollOfObjects& result)
      : Base(start, path), iv_fAdd(fAdd), iv_collection(result) {}
  unsigned iv_uResult = 0;

 protected:
  bool processPathPart() override {
    if (!this->getPathPart().equal(wildcard())) return Base::processPathPart();
    // Intermediate wildcard: the rest of the pattern in every sub-directory.
    typename QelListFor<Dir, Dir>::Cursor c(this->iv_pDir->iv_collOfDirs);
    for (bool v = c.setToFirst(); v; v = c.setToNext()) {
      iv_uResult += c.element()->find(iv_collection, this->iv_strPath.c_str(), iv_fAdd);
    }
    return false;
  }
  void processNotFoundDir() override {}
  void processLastPathPart() override {
    Dir* cur = this->iv_pDir;
    if (this->getPathPart().equal(wildcard())) {
      // An object named like the directory, held by its parent, matches too.
      if (cur->iv_pParent && !cur->iv_pParent->iv_collOfObjs.isEmpty()) {
        unsigned cut = this->iv_strFullPath.lastIndexOf('/');
        if (cut > 1) {
          IString own = this->iv_strFullPath.subString(1, cut - 1);
          if (Object* o = cur->locateObject(dictionary()->locateHandle(own.c_str()))) match(o);
        }
      }
      collectAll(cur);
    } else if (!cur->iv_collOfObjs.isEmpty()) {
      QelImmStr::Handle* h = dictionary()->locateHandle(this->iv_strFullPath.c_str());
      if (Object* o = cur->locateObject(h)) match(o);
    }
  }

 private:
  // A zero iv_fAdd takes matches out of the collection instead. The count is of matches, not
  // changes: an object already in, or not there to remove, counts too.
  void match(Object* o) {
    if (iv_fAdd) {
      if (!iv_collection.contains(o)) iv_collection.add(o);
    } else {
      iv_collection.remove(o);
    }
    ++iv_uResult;
  }
  void collectAll(Dir* d) {
    typename QelListFor<Dir, Object>::Cursor o(d->iv_collOfObjs);
    for (bool v = o.setToFirst(); v; v = o.setToNext()) match(o.element());
    typename QelListFor<Dir, Dir>::Cursor s(d->iv_collOfDirs);
    for (bool v = s.setToFirst(); v; v = s.setToNext()) collectAll(s.element());
  }

  int iv_fAdd;
  CollOfObjects& iv_collection;
};

// --- Dir -----------------------------------------------------------------------------------------

QEL_HNS_TEMPLATE
typename QEL_HNS::RootDir* QEL_HNS::Dir::root() const {
  const Dir* d = this;
  while (d->iv_pParent) d = d->iv_pParent;
  // The cast holds only while no plain directory has a null parent, so the public constructor must
  // be given a real one.
  return static_cast<RootDir*>(const_cast<Dir*>(d));
}

QEL_HNS_TEMPLATE
QEL_HNS::Dir::~Dir() {
  if (!iv_pParent) return;  // the root was cleared by ~RootDir while it was still a root
  // Everything below goes first, while the parent chain still leads from there to the root.
  clear();
  auto*& dirs = root()->globalCollOfDirs();
  if (dirs) {
    // The set searches by the handle in iv_strPath, so this belongs in the destructor's body,
    // before the members are destroyed.
    dirs->remove(this, 0);
    if (dirs->isEmpty()) {
      delete dirs;
      dirs = nullptr;
    }
  }
}

// takeOut leaves an emptied set in place, so it is freed here once the objects are out. The last
// loop ends only because deleting a directory also takes it off iv_collOfDirs, which the body of
// ~Dir does not do itself.
QEL_HNS_TEMPLATE
void QEL_HNS::Dir::clear() {
  while (Object* o = iv_collOfObjs.getFirstElement()) takeOut(o);
  auto*& objs = root()->globalCollOfObjs();
  if (objs && objs->isEmpty()) {
    delete objs;
    objs = nullptr;
  }
  while (Dir* d = iv_collOfDirs.getFirstElement()) delete d;
}

// Needs an object that is entered here, which also means the set exists. The object is told after
// both removals, as it may then forget the path id the set searches by. Callers free the set if
// this empties it.
QEL_HNS_TEMPLATE
void QEL_HNS::Dir::takeOut(Object* o) {
  auto* objs = root()->globalCollOfObjs();
  iv_collOfObjs.remove(o);
  objs->remove(o, 0);
  removedFromHNS(o);
}

QEL_HNS_TEMPLATE
typename QEL_HNS::Object* QEL_HNS::Dir::locateObject(QelImmStr::Handle* h) const {
  auto* objs = root()->globalCollOfObjs();
  if (!objs || !h) return nullptr;
  typename GlobalCollOfObjs::Cursor c(*objs);
  return objs->locateElementWithKey(h, c) ? c.element() : nullptr;
}

// Finds a directory anywhere in the name space by its full path. The walkers get a child of the
// current directory only because they build the path from that directory's own.
QEL_HNS_TEMPLATE
typename QEL_HNS::Dir* QEL_HNS::Dir::locateSubDir(QelImmStr::Handle* h) const {
  auto* dirs = root()->globalCollOfDirs();
  if (!dirs || !h) return nullptr;
  typename GlobalCollOfDirs::Cursor c(*dirs);
  return dirs->locateElementWithKey(h, c) ? c.element() : nullptr;
}

QEL_HNS_TEMPLATE
typename QEL_HNS::Dir* QEL_HNS::Dir::add(const char* path, Object* object) {
  DDFadd walker(this, path, object);
  walker.drillDown();
  return walker.iv_pDir;
}

QEL_HNS_TEMPLATE
typename QEL_HNS::Dir* QEL_HNS::Dir::add(QelImmStr::Handle* path, Object* object) {
  const IString& text = QelImmStr::getText(path);
  // The sets compare handles, not text, so the short way needs a handle of the live dictionary
  // whose text is the full path. At the root "cpu" qualifies; "net/eth0" is walked as text.
  if (iv_pParent || !object || !path || QelImmStr::getDictionary(path) != dictionary() || text.length() == 0 ||
      text.indexOf('/') != 0) {
    return add(text.c_str(), object);
  }
  // What the walk does for the last part of a path at the root, with the path's own handle.
  enter(path, object);
  return this;
}

QEL_HNS_TEMPLATE
void QEL_HNS::Dir::enter(QelImmStr::Handle* path, Object* object) {
  auto*& objs = root()->globalCollOfObjs();
  if (!iv_collOfObjs.isEmpty() && objs) {
    typename GlobalCollOfObjs::Cursor c(*objs);
    if (objs->locateElementWithKey(path, c)) {
      Object* old = c.element();
      removedFromHNS(old);  // it may forget its path id: the cursor was placed before
      objs->removeAt(c, 0);
      iv_collOfObjs.remove(old);
    }
  }
  if (!objs) objs = new GlobalCollOfObjs;
  // The object must know its path before it joins the set, which reads the key from it. Entering
  // an object again under the same path tells it that it left and then entered, and moves it to
  // the end of the list.
  addedToHNS(object, path);
  iv_collOfObjs.addAsLast(object);
  objs->add(object);
}

QEL_HNS_TEMPLATE
bool QEL_HNS::Dir::remove(const char* path) {
  DDFremove walker(this, path);
  walker.drillDown();
  return walker.iv_pDir != nullptr;
}

// The path is relative to this directory: "b/c" asked of "a" becomes a single search for "a/b/c".
QEL_HNS_TEMPLATE
T* QEL_HNS::Dir::locate(const char* path) const {
  if (!root()->globalCollOfObjs() || !path) return nullptr;
  // From the root the path is the full one (no copy of it made: every lookup by name asks so).
  if (!iv_pParent) return static_cast<T*>(locateObject(dictionary()->locateHandle(path)));
  IString full;
  buildPath(full) += path;
  return static_cast<T*>(locateObject(dictionary()->locateHandle(full.c_str())));
}

// Unlike the text form, this takes the handle of the full path, whichever directory is asked.
QEL_HNS_TEMPLATE
T* QEL_HNS::Dir::locate(QelImmStr::Handle* path) const {
  return static_cast<T*>(locateObject(path));
}

QEL_HNS_TEMPLATE
typename QEL_HNS::Dir* QEL_HNS::Dir::locateDir(const char* path) const {
  if (!root()->globalCollOfDirs() || !path) return nullptr;
  IString full;
  buildPath(full) += path;
  return locateSubDir(dictionary()->locateHandle(full.c_str()));
}

QEL_HNS_TEMPLATE
typename QEL_HNS::Dir* QEL_HNS::Dir::locateDir(QelImmStr::Handle* path) const {
  return locateSubDir(path);
}

QEL_HNS_TEMPLATE
unsigned QEL_HNS::Dir::find(CollOfObjects& result, const char* pattern, int fAdd) {
  DDFfind walker(this, pattern, fAdd, result);
  walker.drillDown();
  return walker.iv_uResult;
}

// Own objects come before those of the sub-directories. A false from func ends the whole walk,
// through all levels of the recursion.
QEL_HNS_TEMPLATE
bool QEL_HNS::Dir::allObjectsDo(IterateObjectsFunc func, void* param, int fNoSubDirs) {
  typename QelListFor<Dir, Object>::Cursor o(iv_collOfObjs);
  for (bool v = o.setToFirst(); v; v = o.setToNext()) {
    if (!func(o.element(), param)) return false;
  }
  if (fNoSubDirs) return true;
  typename QelListFor<Dir, Dir>::Cursor s(iv_collOfDirs);
  for (bool v = s.setToFirst(); v; v = s.setToNext()) {
    if (!s.element()->allObjectsDo(func, param, 0)) return false;
  }
  return true;
}

QEL_HNS_TEMPLATE
bool QEL_HNS::Dir::allSubDirsDo(IterateSubDirsFunc func, void* param, int fNoSubDirs) {
  typename QelListFor<Dir, Dir>::Cursor s(iv_collOfDirs);
  for (bool v = s.setToFirst(); v; v = s.setToNext()) {
    if (!func(s.element(), param)) return false;
    if (!fNoSubDirs && !s.element()->allSubDirsDo(func, param, 0)) return false;
  }
  return true;
}

// With a null test all objects are taken out and del is not called; del is needed only if test can
// answer trRemoveAndDelete. False means cancelled, and what was taken out before that stays out.
// After true, a directory other than the root may itself be gone.
QEL_HNS_TEMPLATE
bool QEL_HNS::Dir::removeAll(TestRemoveFunc test, DeleteFunc del, void* param) {
  RemoveAllContext ctx{test, del, param};
  return removeAllIn(ctx);
}

QEL_HNS_TEMPLATE
bool QEL_HNS::Dir::removeAllIn(RemoveAllContext& ctx) {
  typename QelListFor<Dir, Object>::Cursor o(iv_collOfObjs);
  o.setToFirst();
  while (o.isValid()) {
    Object* obj = o.element();
    TestRemove answer = ctx.iv_testRemoveFunc ? ctx.iv_testRemoveFunc(obj, ctx.iv_pParam) : trRemove;
    if (answer == trCancel) return false;
    // Step on before takeOut unlinks the element the cursor stands on.
    o.setToNext();
    if (answer == trLeave) continue;
    takeOut(obj);
    if (answer == trRemoveAndDelete) ctx.iv_deleteFunc(obj, ctx.iv_pParam);
  }
  auto*& objs = root()->globalCollOfObjs();
  if (objs && objs->isEmpty()) {
    delete objs;
    objs = nullptr;
  }
  typename QelListFor<Dir, Dir>::Cursor s(iv_collOfDirs);
  s.setToFirst();
  while (s.isValid()) {
    Dir* sub = s.element();
    s.setToNext();
    if (!sub->removeAllIn(ctx)) return false;
  }
  // One level only, because the caller's loop may still be running in the parent, which checks
  // itself afterwards. With "a/b/x" as the only object, "a/b" goes in its own call and "a" in the
  // call around it.
  collectGarbage(this, true);  // may delete this directory
  return true;
}

QEL_HNS_TEMPLATE
void QEL_HNS::Dir::dump(std::ostream& os, ObjectDumpFunc func) {
  os << '\n' << "--begin----- HNS DUMP --------[ " << calcNumOfObjects(1) << " ] --" << '\n';
  IString indent;
  dumpLines(os, indent, func);
  os << "--end------- HNS DUMP --------" << '\n';
}

// A root holding "x" and a directory "a" with "a/y" prints "/ [ x ]" and then, one blank deeper,
// "a [ a/y ]".
QEL_HNS_TEMPLATE
void QEL_HNS::Dir::dumpLines(std::ostream& os, IString& indent, ObjectDumpFunc func) {
  os << indent << (iv_pParent ? iv_strPath.getText().c_str() : "/");
  if (!iv_collOfObjs.isEmpty()) {
    os << " [ ";
    typename QelListFor<Dir, Object>::Cursor o(iv_collOfObjs);
    for (bool v = o.setToFirst(), first = true; v; v = o.setToNext(), first = false) {
      if (!first) os << ",";
      os << o.element()->getPathId().getText();
      if (func) func(o.element(), os);
    }
    os << " ]";
  }
  os << '\n';
  IString deeper = indent + " ";
  typename QelListFor<Dir, Dir>::Cursor s(iv_collOfDirs);
  for (bool v = s.setToFirst(); v; v = s.setToNext()) s.element()->dumpLines(os, deeper, func);
}

QEL_HNS_TEMPLATE
unsigned QEL_HNS::Dir::calcNumOfObjects(int withSubDirs) const {
  unsigned n = iv_collOfObjs.numberOfElements();
  if (!withSubDirs) return n;
  typename QelListFor<Dir, Dir>::Cursor s(iv_collOfDirs);
  for (bool v = s.setToFirst(); v; v = s.setToNext()) n += s.element()->calcNumOfObjects(1);
  return n;
}

// Gives the prefix for a relative path: "a/b/" for the directory "a/b", an empty string for the
// root. What out held before is replaced.
QEL_HNS_TEMPLATE
IString& QEL_HNS::Dir::buildPath(IString& out) const {
  if (iv_pParent) {
    out = iv_strPath.getText();
    out += "/";
  } else {
    out.erase();
  }
  return out;
}

// The parent is read before the delete, and ~Dir takes the directory out of the root's set. Once
// the only object "a/b/x" is out, "a/b" goes, and then "a" if nothing else is in it.
QEL_HNS_TEMPLATE
void QEL_HNS::Dir::collectGarbage(Dir* start, bool oneLevel, Dir* stopAt) {
  for (Dir* d = start; d && d != stopAt && d->iv_pParent && d->iv_collOfDirs.isEmpty() &&
                       d->iv_collOfObjs.isEmpty();) {
    Dir* parent = d->iv_pParent;
    delete d;
    if (oneLevel) break;
    d = parent;
  }
}

QEL_HNS_TEMPLATE
unsigned QEL_HNS::RootDir::addAllObjects(CollOfObjects& result) {
  if (!iv_pGlobalCollOfObjs) return 0;
  unsigned added = 0;
  typename Dir::GlobalCollOfObjs::Cursor c(*iv_pGlobalCollOfObjs);
  for (bool v = c.setToFirst(); v; v = c.setToNext()) {
    typename CollOfObjects::Cursor at(result);
    // A failed search leaves the cursor where the object belongs, so addAt needs no second search.
    if (!result.locate(c.element(), at)) {
      result.addAt(c.element(), at, 0);
      ++added;
    }
  }
  return added;
}

#undef QEL_HNS
#undef QEL_HNS_TEMPLATE
