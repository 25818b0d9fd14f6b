/*
 * Keeps the daemon's objects in lists, each under its own mutex, and the class records in maps
 * under mapLock. Managed resources sit in a map by handle instead, and temporary ones in a list
 * with a handle index that must change with it. An enumeration advances a cursor shared by its
 * callers, while a walk registers a position of its own; list erasures go through eraseAt, which
 * moves both on and keeps the index right. The lists hold plain pointers, so taking an object off
 * does not delete it, whereas the class records are owned and freed by the destructor.
 */
#include "daemon/core/droma.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "daemon/core/class_info.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/node.h"
#include "platform/rmc/rmac.h"
#include "daemon/core/oper_error.h"
#include "daemon/core/worker.h"

namespace {

// Indexed by the Lists value, so the order must follow that enumeration; a name left out would
// leave a null pointer for strcpy in getListName.
const char* const kListNames[DROMA_LIST_COUNT] = {
    "LISTCLASS",   "LISTRSRC", "LISTNODE",    "LISTROOT",       "LISTRG",      "LISTMGDRSRC",
    "LISTMGDREL",  "LISTEQU",  "LISTINVALID", "LISTDROMACNTRL", "LISTTEMPRSRC"};

// The mutexes are made with default attributes and so must not be locked twice by one thread: code
// inside a guard must not call a method that locks the same list.
struct ListGuard {
  explicit ListGuard(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~ListGuard() { pthread_mutex_unlock(m_); }
  pthread_mutex_t* m_;
};

}  // namespace

// ---- handle map ----

size_t qel_zq_resource_handle_hash::operator()(const zq_resource_handle_t& h) const {
  // memcpy reads the first four header bytes without assuming alignment. The sum wraps and ignores
  // word order, so handles with words 1, 2 and 2, 1 collide and are told apart by the equality
  // below.
  uint32_t header;
  std::memcpy(&header, h.header, sizeof(header));
  uint32_t sum = header;
  for (uint32_t w : h.word) sum += w;
  return sum;
}

bool qel_zq_resource_handle_equal::operator()(const zq_resource_handle_t& a,
                                              const zq_resource_handle_t& b) const {
  return cu_rsrcs_are_same_1(a, b);
}

// ---- private lists ----

ResList& ResList::operator=(const ResList& other) {
  if (this != &other) {
    listRsrc = other.listRsrc;
    // Copying the other cursor would leave it pointing into the other list.
    iterRsrc = listRsrc.end();
  }
  return *this;
}

ResBase* ResList::dequeue() {
  if (listRsrc.empty()) return nullptr;
  ResBase* first = listRsrc.front();
  // pop_front invalidates a cursor resting on the first entry, so the cursor steps on beforehand.
  if (iterRsrc == listRsrc.begin()) ++iterRsrc;
  listRsrc.pop_front();
  return first;
}

ResBase* ResList::getFirst(bool remove) {
  reset();
  return enumerate(remove);
}

ResBase* ResList::enumerate(bool remove) {
  if (iterRsrc == listRsrc.end()) return nullptr;
  ResBase* object = *iterRsrc;
  iterRsrc = remove ? listRsrc.erase(iterRsrc) : std::next(iterRsrc);
  return object;
}

ResBase* ResList::findItemByKey(const void* key, bool (*match)(ResBase*, const void*), bool remove) {
  for (auto it = listRsrc.begin(); it != listRsrc.end(); ++it) {
    if (!match(*it, key)) continue;
    ResBase* found = *it;
    if (remove) eraseThis(it);
    return found;
  }
  return nullptr;
}

ResListIter ResList::lastElmt() { return listRsrc.empty() ? listRsrc.end() : std::prev(listRsrc.end()); }

void ResList::eraseThis(ResListIter position) {
  if (position == listRsrc.end()) return;
  if (iterRsrc == position) ++iterRsrc;
  listRsrc.erase(position);
}

// ---- construction of the base part ----

DROMA::DROMA(NoServicesForTest, DaemonContext& daemon) : its_pContext(&daemon) { initBase(); }

void DROMA::initBase() {
  setKind(DROMAOBJ);
  for (int i = 0; i < DROMA_LIST_COUNT; ++i) {
    iters[i] = lists[i].end();
    pthread_mutex_init(&listLocks[i], nullptr);
  }
  its_managedResources_iter = its_managedResources.end();
  hasClsInfo = false;
}

DROMA::~DROMA() {
  releaseRebuild();
  dropConstituentSelections();
  // Timers belong to their creator: those still pending leave the worker's queue and go.
  for (ResTime** slot : {&its_pSDT, &its_pRMCSDT, &its_pCFGSDT, &its_pJoinRetry, &its_pRegRetry}) {
    // The slot is emptied first, and the timer leaves the worker's queue before it is deleted, so
    // the queue is not left holding a freed one.
    ResTime* timer = std::exchange(*slot, nullptr);
    if (timer == nullptr) continue;
    if (context().gpTimerWorkerThread != nullptr) context().gpTimerWorkerThread->cancelTimer(timer, false);
    delete timer;
  }
  // The start-up registrations' callbacks (the session that called them has gone by now).
  delete its_pNodeCbk;
  delete its_pPeerDomainCbk;
  // The records are deleted through this list, not through the class maps, where one record can
  // stand under both its id and its name.
  for (ClassInfo* info : its_ClassRecords) delete info;
  for (auto& lock : listLocks) pthread_mutex_destroy(&lock);
  std::free(its_pDeck);
  std::free(its_Publishers);
  if (its_ExcludedNodes != nullptr) zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = its_ExcludedNodes});
  delete its_ExcludedList;
  if (context().gpDROMA == this) context().gpDROMA = nullptr;
}

void DROMA::setPtr(ObjChg_t, ObjList* list, bool, bool actual) {
  // The singleton keeps no cross-reference list: a list handed over (owned from now on) goes.
  if (!actual) delete list;
}

// ---- object lists ----

void DROMA::enqueue(Lists list, ResBase* object) {
  // The handle must be set before a managed or temporary resource is listed and must not change
  // while it is, since it is the key. A second managed resource with an equal handle replaces the
  // first; the plain lists accept the same object twice.
  if (!validList(list)) return;
  ListGuard g(&listLocks[list]);
  if (list == LISTMGDRSRC) {
    its_managedResources[*object->getRsrcHndl()] = object;
  } else {
    lists[list].push_back(object);
    if (list == LISTTEMPRSRC) its_temporaryByHandle[*object->getRsrcHndl()] = object;
  }
}

void DROMA::dequeue(Lists list, ResBase*& object) {
  object = nullptr;
  if (!validList(list) || list == LISTMGDRSRC) return;
  ListGuard g(&listLocks[list]);
  if (lists[list].empty()) return;
  object = lists[list].front();
  eraseAt(list, lists[list].begin());
}

void DROMA::removeThis(Lists list, ResBase* object) {
  if (!validList(list)) return;
  ListGuard g(&listLocks[list]);
  if (list == LISTMGDRSRC) {
    auto it = its_managedResources.find(*object->getRsrcHndl());
    // A different object may have taken over the handle's entry; that one stays.
    if (it == its_managedResources.end() || it->second != object) return;
    if (its_managedResources_iter == it) ++its_managedResources_iter;
    its_managedResources.erase(it);
    return;
  }
  // The scan goes on after a match, so an object listed twice loses both entries.
  for (auto it = lists[list].begin(); it != lists[list].end();) {
    if (*it != object) {
      ++it;
      continue;
    }
    it = eraseAt(list, it);
  }
}

void DROMA::eraseThis(Lists list, ResListIter position) {
  if (!validList(list) || list == LISTMGDRSRC) return;
  ListGuard g(&listLocks[list]);
  if (position == lists[list].end()) return;
  eraseAt(list, position);
}

ResListIter DROMA::lastElmt(Lists list) {
  if (!validList(list) || list == LISTMGDRSRC) return ResListIter();
  ListGuard g(&listLocks[list]);
  return lists[list].empty() ? lists[list].end() : std::prev(lists[list].end());
}

int DROMA::getCount(Lists list) {
  if (!validList(list)) return 0;
  ListGuard g(&listLocks[list]);
  return static_cast<int>(list == LISTMGDRSRC ? its_managedResources.size() : lists[list].size());
}

// Each list has one cursor, so two enumerations of it at a time would share their progress. With
// A, B, C the first call returns A and rests on B; if B is removed meanwhile, the next call
// returns C.
ResBase* DROMA::enumerate(bool first, Lists list, bool remove) {
  if (!validList(list)) return nullptr;
  ListGuard g(&listLocks[list]);
  if (list == LISTMGDRSRC) {
    auto& it = its_managedResources_iter;
    if (first) it = its_managedResources.begin();
    if (it == its_managedResources.end()) return nullptr;
    auto current = it++;
    ResBase* object = current->second;
    if (remove) its_managedResources.erase(current);
    return object;
  }
  auto& it = iters[list];
  if (first) it = lists[list].begin();
  if (it == lists[list].end()) return nullptr;
  ResBase* object = *it;
  if (remove) {
    eraseAt(list, it);  // moves the cursor on
  } else {
    ++it;
  }
  return object;
}

std::vector<ResBase*> DROMA::snapshot(Lists list) {
  std::vector<ResBase*> out;
  if (!validList(list)) return out;
  ListGuard g(&listLocks[list]);
  if (list == LISTMGDRSRC) {
    for (auto& entry : its_managedResources) out.push_back(entry.second);
  } else {
    out.assign(lists[list].begin(), lists[list].end());
  }
  return out;
}

// test runs under the list's lock and must not call back into that list. Managed resources come in
// map order, not by age.
bool DROMA::anyNewestFirst(Lists list, const std::function<bool(ResBase*)>& test) {
  if (!validList(list)) return false;
  ListGuard g(&listLocks[list]);
  if (list == LISTMGDRSRC) {
    return std::any_of(its_managedResources.begin(), its_managedResources.end(),
                       [&](const auto& entry) { return test(entry.second); });
  }
  return std::any_of(lists[list].rbegin(), lists[list].rend(), test);
}

// out needs at least 15 bytes, for the 14 letters of LISTDROMACNTRL and the terminator.
void DROMA::getListName(char* out, Lists list) {
  std::strcpy(out, list >= 0 && list < DROMA_LIST_COUNT ? kListNames[list] : "Unknown list");
}

// ---- look-ups ----

ResListIter DROMA::eraseAt(Lists list, ResListIter position) {
  // Every position resting on the entry moves on to the next one first.
  if (iters[list] == position) ++iters[list];
  // The caller must hold the list's lock, which is not taken here.
  for (ResListIter* walker : walkers[list]) {
    if (*walker == position) ++*walker;
  }
  if (list == LISTTEMPRSRC) {
    auto it = its_temporaryByHandle.find(*(*position)->getRsrcHndl());
    if (it != its_temporaryByHandle.end() && it->second == *position) its_temporaryByHandle.erase(it);
  }
  return lists[list].erase(position);
}

// Returns the first object that visit accepts, or null. visit runs without the lock, so it may use
// the list's own methods.
template <class Visit>
ResBase* DROMA::walk(Lists list, Visit visit) {
  if (!validList(list)) return nullptr;
  // Each step holds the list's lock only for itself. The position is this walk's own (the shared
  // cursor of an enumeration in progress is not moved); it rests on the next entry while the
  // current one is visited, and erasures move it on.
  ResListIter position;
  {
    ListGuard g(&listLocks[list]);
    position = lists[list].begin();
    walkers[list].push_back(&position);
  }
  ResBase* found = nullptr;
  for (;;) {
    ResBase* object = nullptr;
    {
      ListGuard g(&listLocks[list]);
      if (position == lists[list].end()) break;
      object = *position;
      ++position;
    }
    if (visit(object)) {
      found = object;
      break;
    }
  }
  ListGuard g(&listLocks[list]);
  // A position left registered would be written by eraseAt after this function's stack frame is
  // gone.
  walkers[list].remove(&position);
  return found;
}

ResBase* DROMA::findRsrcByRH(Lists list, const zq_resource_handle_t* handle) {
  char name[32];
  getListName(name, list);
  ResBase* found = nullptr;
  if (handle != nullptr && (list == LISTMGDRSRC || list == LISTTEMPRSRC)) {
    ListGuard g(&listLocks[list]);
    qel_resource_map& index = list == LISTMGDRSRC ? its_managedResources : its_temporaryByHandle;
    auto it = index.find(*handle);
    if (it != index.end()) found = it->second;
  } else if (handle != nullptr) {
    found = walk(list, [&](ResBase* o) { return cu_rsrcs_are_same_1(o->listedHandle(), handle); });
  }
  droma_trace(TR_INFO, 3, 201, "DROMA::findRsrcByRH() %s in %s", found ? "found" : "not found", name);
  return found;
}

// apply runs under the lock, so takeTemporary cannot remove the object in between; apply itself
// must not call methods that lock LISTTEMPRSRC.
void DROMA::withTemporary(const zq_resource_handle_t& handle, const std::function<void(ResBase*)>& apply) {
  ListGuard g(&listLocks[LISTTEMPRSRC]);
  auto it = its_temporaryByHandle.find(handle);
  ResBase* temp = it != its_temporaryByHandle.end() ? it->second : nullptr;
  if (temp == nullptr) {
    temp = new ResBase(this);
    temp->setRsrcHndl(&handle);
    lists[LISTTEMPRSRC].push_back(temp);
    its_temporaryByHandle[handle] = temp;
  }
  apply(temp);
}

ResBase* DROMA::takeTemporary(const zq_resource_handle_t& handle) {
  ListGuard g(&listLocks[LISTTEMPRSRC]);
  auto it = its_temporaryByHandle.find(handle);
  if (it == its_temporaryByHandle.end()) return nullptr;
  ResBase* temp = it->second;
  for (auto at = lists[LISTTEMPRSRC].begin(); at != lists[LISTTEMPRSRC].end(); ++at) {
    if (*at == temp) {
      eraseAt(LISTTEMPRSRC, at);
      break;
    }
  }
  return temp;
}

Node* DROMA::nodeNum2nodeObj(unsigned int nodeNum) {
  // Nodes are the only objects of LISTNODE.
  return static_cast<Node*>(
      walk(LISTNODE, [nodeNum](ResBase* o) { return static_cast<Node*>(o)->getNodeNum() == nodeNum; }));
}

ResBase* DROMA::findRsrcByName(Lists list, const char* name, const char* nodeName) {
  if (name == nullptr) return nullptr;
  auto matches = [&](ResBase* o) {
    const char* n = o->getName(true);
    if (n == nullptr || std::strcmp(n, name) != 0) return false;
    // A node-bound look-up needs the resource's node, which the managed-resource class gives.
    return nodeName == nullptr || o->matchesFixedNode(nodeName);
  };
  // Managed resources are searched with the lock held throughout, so matchesFixedNode must not
  // come back to this list; the other lists are walked and their objects checked unlocked.
  if (list != LISTMGDRSRC) return walk(list, matches);
  ListGuard g(&listLocks[list]);
  for (auto& entry : its_managedResources) {
    if (matches(entry.second)) return entry.second;
  }
  return nullptr;
}

// ---- class maps ----

void DROMA::keepClassInfo(ClassInfo* info) {
  // Hands the record over: the destructor deletes it, so it may be kept only once.
  mapLock.lock();
  its_ClassRecords.push_back(info);
  mapLock.unlock();
}

// emplace keeps the first record for an id; a later one with the same id is ignored.
void DROMA::mapInsert(unsigned short id, ClassInfo* info) {
  mapLock.lock();
  mapClass.emplace(id, info);
  mapLock.unlock();
}

void DROMA::mapInsert(const std::string& name, ClassInfo* info) {
  mapLock.lock();
  mapName.emplace(name, info);
  mapLock.unlock();
}

ClassInfo* DROMA::getClsInfo(unsigned short id) {
  mapLock.lock();
  auto it = mapClass.find(id);
  ClassInfo* info = it == mapClass.end() ? nullptr : it->second;
  mapLock.unlock();
  return info;
}

ClassInfo* DROMA::findClassByName(const char* name) {
  if (name == nullptr) return nullptr;
  mapLock.lock();
  auto it = mapName.find(name);
  ClassInfo* info = it == mapName.end() ? nullptr : it->second;
  mapLock.unlock();
  return info;
}

// The flag shares mapLock with the maps, so a thread that reads true also sees the classes
// inserted before it was set.
void DROMA::setHasClsInfo(bool has) {
  mapLock.lock();
  hasClsInfo = has;
  mapLock.unlock();
}

bool DROMA::getHasClsInfo() {
  mapLock.lock();
  bool has = hasClsInfo;
  mapLock.unlock();
  return has;
}

// Indexes outside 0 to 9 are ignored, and the id is cut to an unsigned short: 65537 is stored as
// 1.
void DROMA::setDROMAclass(int index, int classId) {
  if (index >= 0 && index <= 9) its_ClassIDs[index] = static_cast<unsigned short>(classId);
}

unsigned short DROMA::getDROMAclass(int index) {
  return index >= 0 && index <= 9 ? its_ClassIDs[index] : 0;
}
