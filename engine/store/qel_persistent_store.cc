/*
 * Tracks the persistent objects of one store by handle, and reads a saved object map back for a
 * restore. The current map and the update list follow live objects, while the loaded map exists
 * from a load until its cleanup and is keyed by the writer's handles. A load first checks the
 * tree's structure and then each element; after that, saved handles can be looked up to find the
 * objects recreated for them. Removing an object has to clear it from both sides.
 */
#include "engine/store/qel_persistent_store.h"

#include "engine/store/qel_persistent_media.h"
#include "engine/store/qel_persistent_tree_check.h"

namespace QelPersistent {

namespace {

QelBTree::Node* resolveLoadedObjectMapNode(QelBTree::Node* stored, int scope, void* storage) {
  const unsigned size = scope == QelBTree::INNER ? Store::ObjectMapDefs::INNER_NODE_SIZE
                                                 : Store::ObjectMapDefs::OUTER_NODE_SIZE;
  return static_cast<QelBTree::Node*>(static_cast<Storage*>(storage)->remapLoadedBlock(stored, size));
}

// The check's resolver: each node once, in no other tree's memory.
QelBTree::Node* claimLoadedObjectMapNode(QelBTree::Node* stored, int scope, void* storage) {
  auto* s = static_cast<Storage*>(storage);
  QelBTree::Node* node = resolveLoadedObjectMapNode(stored, scope, s);
  const unsigned size = scope == QelBTree::INNER ? Store::ObjectMapDefs::INNER_NODE_SIZE
                                                 : Store::ObjectMapDefs::OUTER_NODE_SIZE;
  // The null test comes first, so an address outside the loaded segments is never claimed. Either
  // failure reaches the tree check as a null node.
  return node != nullptr && s->claimLoadedNode(node, size) ? node : nullptr;
}

[[noreturn]] void refuse(const char* what) {
  throw Storage::MediaAccess::LoadError(QelDataVector::rsnPersistentStateImagePartIsNotValid, what);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Object-map node hooks

QelBTree::Node* Store::CurrentObjectMapNodeOps::allocOuterNode(QelBTree*) {
  return static_cast<QelBTree::Node*>(OuterNodeAllocator::allocBlock());
}
QelBTree::Node* Store::CurrentObjectMapNodeOps::allocInnerNode(QelBTree*) {
  return static_cast<QelBTree::Node*>(InnerNodeAllocator::allocBlock());
}
void Store::CurrentObjectMapNodeOps::freeOuterNode(QelBTree::Node* node, QelBTree*) {
  OuterNodeAllocator::freeBlock(node);
}
void Store::CurrentObjectMapNodeOps::freeInnerNode(QelBTree::Node* node, QelBTree*) {
  InnerNodeAllocator::freeBlock(node);
}
void Store::CurrentObjectMapNodeOps::handleOuterNodeUpdate(QelBTree::Node* node, QelBTree*) {
  OuterNodeAllocator::handleBlockUpdate(node);
}
void Store::CurrentObjectMapNodeOps::handleInnerNodeUpdate(QelBTree::Node* node, QelBTree*) {
  InnerNodeAllocator::handleBlockUpdate(node);
}

// The tree was checked before it was attached, so every node resolves.
QelBTree::Node* Store::LoadedObjectMapNodeOps::loadOuterNode(QelBTree::Node* stored, QelBTree*) {
  // Resolves without claiming: the check has already claimed this node, and a second claim would
  // count as an overlap. The hook gets no storage argument, so the storage being loaded must be
  // the current one.
  return resolveLoadedObjectMapNode(stored, QelBTree::OUTER, CurrentStorage::current);
}
QelBTree::Node* Store::LoadedObjectMapNodeOps::loadInnerNode(QelBTree::Node* stored, QelBTree*) {
  return resolveLoadedObjectMapNode(stored, QelBTree::INNER, CurrentStorage::current);
}

// ---------------------------------------------------------------------------------------------
// Store

Store::Store(Storage* storage) : iv_pStorage(storage), iv_currentCursor(iv_currentObjectMap) {}

// Objects that outlive their store keep no handle into a storage that is going away.
Store::~Store() {
  cleanupLoad();
  iv_collOfUpdatedObjects.removeAll();
  CurrentObjectMap::Cursor c(iv_currentObjectMap);
  for (c.setToFirst(); c.isValid(); c.setToNext()) c.element().getObject()->setPersistentHandle(nullptr);
}

void Store::handleUpdate(Object* object) {
  // Only the last entry is compared, which makes a run of updates to one object cheap: A, A, A
  // calls add once, while A, B, A calls it for A again.
  if (iv_collOfUpdatedObjects.getLastElement() != object) iv_collOfUpdatedObjects.add(object);
}

void Store::removeObject(Object* object) {
  iv_collOfUpdatedObjects.remove(object);
  // An object recreated by the restore is also referenced from the loaded map. Its element is set
  // to null so that locateObject cannot return a deleted object. The loaded map exists whenever
  // this lookup succeeds, because cleanupLoad empties the collection together with it.
  if (auto restored = iv_collOfRestoredObjects.find(object); restored != iv_collOfRestoredObjects.end()) {
    LoadedObjectMap::Cursor c(*iv_pLoadedObjectMap);
    if (iv_pLoadedObjectMap->locateElementWithKey(QelWord(restored->second), c)) c.element().setObject(nullptr);
    iv_collOfRestoredObjects.erase(restored);
  }
  void* handle = object->getPersistentHandle();
  if (handle != nullptr && iv_currentObjectMap.locateElementWithKey(QelWord(handle), iv_currentCursor)) {
    iv_currentObjectMap.removeAt(iv_currentCursor, 0);
  }
}

void Store::addObject(Object* object) {
  void* handle = object->getPersistentHandle();
  // The handle is the key, so the object must have it before this call. The failed lookup leaves
  // the cursor at the place for the insertion; a handle already present keeps its element.
  if (!iv_currentObjectMap.locateElementWithKey(QelWord(handle), iv_currentCursor)) {
    iv_currentObjectMap.addAt(ObjectMapElem{handle, object}, iv_currentCursor, 0);
  }
}

void Store::load(const QelBTree::Descriptor* treeDescriptor) {
  cleanupLoad();
  // The check must pass before the map is built, since walking the map follows stored node links
  // through hooks that do not test the result.
  checkStoredTree(LoadedObjectMap::Ops::cv_ops, *treeDescriptor, claimLoadedObjectMapNode, iv_pStorage);
  iv_pLoadedObjectMap = new LoadedObjectMap(treeDescriptor);
  iv_pLoadedObjectMap->edgeNode(QelBTree::ROOT)->pParent = nullptr;
  iv_pLoadedCursor = new LoadedObjectMap::Cursor(*iv_pLoadedObjectMap);
  // The writer's object pointers mean nothing here; restore fills in the recreated objects.
  const unsigned size = descriptorSize();
  // Handles must rise strictly: 100, 200, 200 is refused at the third element. The separate flag
  // exempts the first element, which has no predecessor to compare with.
  QelWord previous = 0;
  bool first = true;
  LoadedObjectMap::Cursor& c = *iv_pLoadedCursor;
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    ObjectMapElem& e = c.element();
    e.setObject(nullptr);
    const QelWord handle = QelWord(e.getHandle());
    if (!first && handle <= previous) refuse("object map order");
    // A descriptor size of 0 skips this check. Otherwise the whole descriptor must lie in one
    // loaded segment and pass the store's own test.
    if (size > 0) {
      const void* d = iv_pStorage->remapLoadedBlock(e.getHandle(), size);
      if (d == nullptr || !isValidDescriptor(d)) refuse("descriptor");
    }
    previous = handle;
    first = false;
  }
}

// Null also means that the element exists but its object has not been recreated yet. A local
// cursor leaves the position of the load's own cursor alone.
Object* Store::locateObject(void* savedHandle) const {
  if (iv_pLoadedObjectMap == nullptr || savedHandle == nullptr) return nullptr;
  LoadedObjectMap::Cursor c(*iv_pLoadedObjectMap);
  if (!iv_pLoadedObjectMap->locateElementWithKey(QelWord(savedHandle), c)) return nullptr;
  return c.element().getObject();
}

void Store::cleanupLoad() {
  iv_collOfRestoredObjects.clear();
  // The cursor goes before the map it refers to. Nulling both pointers lets this run again, as it
  // does at the start of a load and in the destructor.
  delete iv_pLoadedCursor;
  iv_pLoadedCursor = nullptr;
  delete iv_pLoadedObjectMap;
  iv_pLoadedObjectMap = nullptr;
}

}  // namespace QelPersistent
