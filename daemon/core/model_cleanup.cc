// The clean-ups the whole-model drop after a replacement runs on each object before destroying it.
#include <cstdlib>

#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/request.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"

namespace {

// Frees the lists, texts and requests that model objects own, each object class through its own
// clean-up. Pointers are set to null and the request lists emptied, so a repeated clean-up finds
// nothing left to free. Only the list containers are deleted, never the objects they point to.
void freeList(ObjList*& list) {
  delete list;
  list = nullptr;
}

// The text must come from malloc or its kin, because it is released with free.
void freeText(char*& text) {
  std::free(text);
  text = nullptr;
}

}  // namespace

void ResBase::cleanupResBase() {
  droma_trace(TR_INFO, 1, 1376, "ReplaceConfig:cleanupResBase() entered");
  lock();
  freeList(itsMbrOfEqu);
  freeList(itsInValidMbrOfEqu);
  freeList(itsTgtOfRel);
  freeList(itsSrcOfRel);
  unlock();
  // The request record frees its source, token and node ids.
  its_ReqLock.lock();
  for (request* r : itsRequests) delete r;
  for (request* r : itsNewRequests) delete r;
  itsRequests.clear();
  itsNewRequests.clear();
  its_ReqLock.unlock();
  droma_trace(TR_INFO, 1, 1377, "ReplaceConfig:cleanupResBase() leaving");
}

void Equivalency::cleanupEq() {
  droma_trace(TR_INFO, 1, 1378, "ReplaceConfig:cleanupEq() entered");
  lock();
  freeText(EquSelectString);
  freeList(itsInvalidRes);
  freeList(itsRemvdRes);
  unlock();
  droma_trace(TR_INFO, 1, 1379, "ReplaceConfig:cleanupEq() leaving");
}

void Resource::cleanupResource() {
  droma_trace(TR_INFO, 1, 1380, "ReplaceConfig:cleanupResource() entered");
  lock();
  freeText(ResRGName);
  freeText(ResClsName);
  unlock();
  droma_trace(TR_INFO, 1, 1381, "ReplaceConfig:cleanupResource() leaving");
}

void ManagedRelationship::cleanupManagedRel() {
  droma_trace(TR_INFO, 1, 1382, "ReplaceConfig:cleanupManagedRel() entered");
  lock();
  // The source is not owned by the relationship, so it is only forgotten.
  MgdRelSrc = nullptr;
  freeList(its_MbrRsrc);  // the targets
  unlock();
  droma_trace(TR_INFO, 1, 1383, "ReplaceConfig:cleanupManagedRel() leaving");
}
