#include "engine/agent/qel_resource_instance.h"

#include "engine/core/qel_structure.h"

QelResourceInstance* QelResourceInstance::Factory::restoreObject(const PersistentDescriptor* d) {
  auto* r = new QelResourceInstance(d);
  QelStructure* s = QelStructure::current;
  if (r->getId().isNull() || !s || !s->addOrReplaceResource(r)) {
    r->removedFromHNS();
    delete r;
    return nullptr;
  }
  return r;
}
