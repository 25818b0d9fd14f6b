// Configuration events and their fan-out to the agent proxies subscribed through backward
// "SubscribeEvent/<user>/<mask>" relationships, on "QelGlobals" first and then on the resource.
#include "engine/model/qel_resource_events.h"

#include <cstdlib>

#include "engine/core/qel_structure.h"
#include "engine/model/qel_subscriptions.h"

namespace {
QelStructure* structure() { return QelStructure::current; }
// Having no structure counts as suppressed, so code behind this test has one.
bool suppressed() { return !structure() || structure()->relationshipEventsSuppressed(); }
bool restoring() { return structure() && structure()->isDoingRestore(); }

// The nature also decides what the event source pointer refers to, so each value must be paired
// with the right source type.
enum Nature : unsigned { natStructure, natCreated, natDeleted, natRelCreated, natRelDeleted, natReqCreated, natReqDeleted };

// A mask that is not a decimal number counts as 0.
unsigned parseMask(const char* text) {
  char* end = nullptr;
  unsigned long n = std::strtoul(text, &end, 10);
  // The whole text must be digits to its end: "12" gives 12, while "12x" and "" give 0. A mask of
  // 0 shares no bit with any family, so such a subscription receives nothing.
  return end && end != text && *end == '\0' ? static_cast<unsigned>(n) : 0;
}

void block(QelAgentProxy::Table* t, unsigned id, unsigned number) {
  t->addBlock();
  t->setData(0x16040, id);
  t->setData(0x16060, number);
}

// The overload follows the type of the value: numbers are stored under 0x16060 and texts under
// 0x16071, with the id under 0x16040 in both.
void block(QelAgentProxy::Table* t, unsigned id, QelImmStr::Handle* text) {
  t->addBlock();
  t->setData(0x16040, id);
  t->setData(0x16071, text);
}

unsigned action(unsigned nature) { return nature == natDeleted || nature == natRelDeleted || nature == natReqDeleted ? 2 : 1; }

// The source is an untyped pointer that is cast by nature: a RelationshipEventSource for
// relationship events, a request for request events. For creation and deletion of the resource it
// is null and is not read.
void writeConfigurationEvent(QelAgentProxy* proxy, const QelResource::GenerateEventContext& c) {
  QelResource* r = c.iv_pResource;
  switch (c.iv_uEventNature) {
    case natCreated:
    case natDeleted: {
      QelAgentProxy::Table* t = proxy->getEventTable(1, 1);
      block(t, 0x10001, action(c.iv_uEventNature));
      block(t, 1, r->getId().getHandle());
      t->addBlock();
      break;
    }
    case natRelCreated:
    case natRelDeleted: {
      auto* src = static_cast<const qel_model::RelationshipEventSource*>(c.iv_pEventGen);
      QelAgentProxy::Table* t = proxy->getEventTable(1, 2);
      // The structure is not tested here because generateEvent has already returned if there is
      // none.
      QelImmStr::Handle* cluster = structure()->getClusterName().getHandle();
      block(t, 0x10001, action(c.iv_uEventNature));
      block(t, 0x10011, src->pRelationship->getId().getHandle());
      // A missing supporting resource still gets its block, with a null text, so the event has six
      // blocks either way.
      block(t, 0x10012, src->pSupporting ? src->pSupporting->getId().getHandle() : nullptr);
      block(t, 0x10013, cluster);
      block(t, 0x10014, r->getId().getHandle());
      block(t, 0x10015, cluster);
      break;
    }
    case natReqCreated:
    case natReqDeleted: {
      auto* q = static_cast<const QelAgent::Request*>(c.iv_pEventGen);
      QelAgentProxy::Table* t = proxy->getEventTable(1, 3);
      block(t, 0x10001, action(c.iv_uEventNature));
      block(t, 0x10021, q->getId());
      // The source and the resource of a request may be missing; their blocks are then written
      // with a null text.
      block(t, 0x10022, q->getSource() ? q->getSource()->getId().getHandle() : nullptr);
      block(t, 0x10023, q->getResource() ? q->getResource()->getId().getHandle() : nullptr);
      block(t, 0x10024, q->getOrderId());
      block(t, 0x10025, q->getPriority());
      block(t, 0x10026, q->getStatus());
      q->addVariablesEventParams(t);
      break;
    }
    default:
      break;
  }
}
}  // namespace

void QelResource::generateEventInDirectory(QelRelationshipHNS::Dir dir, GenerateEventContext& c) {
  qel_model::forEachSubscription(dir, [&](QelImmStr::Handle*, const char* user, const char* mask,
                                          QelAgentProxy* proxy) {
    // The mask is a set of family bits. For family 1, mask "3" passes (3 & 1 = 1) and mask "2"
    // does not (2 & 1 = 0).
    if ((parseMask(mask) & c.iv_uEventFamily) == 0) return;
    c.iv_strSubscriberId = QelImmStr(user, QelVariable::dictionary());
    // The context is shared by the global and the resource's own walk, so a proxy subscribed in
    // both is written to only once.
    if (c.iv_collOfAgentProxies.insert(proxy).second) {
      if (c.iv_uEventNature == natStructure) {
        // The context keeps its source as const, but generate is not a const method, hence the
        // cast.
        static_cast<StructureEvent*>(const_cast<void*>(c.iv_pEventGen))->generate(proxy, c.iv_pResource);
      } else {
        writeConfigurationEvent(proxy, c);
      }
    }
    // Stands outside the test above on purpose: when two users with matching masks share a proxy,
    // the event is written once but both are saved as its subscribers.
    proxy->saveEventSubscriber(c.iv_strSubscriberId.getHandle());
  });
}

void QelResource::generateEvent(const void* source, unsigned family, unsigned nature) {
  QelStructure* s = structure();
  if (!s) return;
  QelResource* globals = s->locateResource("QelGlobals");
  // Looked up again after the walk of the global subscriptions (a view of a table is valid until
  // the table changes).
  auto own = [&] {
    // When the event is about QelGlobals itself, its directory is already the global one, so the
    // own part is empty and isn't walked twice.
    return globals == this ? QelRelationshipHNS::Dir()
                           : iv_hnsRelationships[QelRelationship::BACKWARD].locateDir("SubscribeEvent");
  };
  QelRelationshipHNS::Dir global = globals ? globals->iv_hnsRelationships[QelRelationship::BACKWARD].locateDir("SubscribeEvent")
                                           : QelRelationshipHNS::Dir();
  // Without a subscription in either place there is no need to build a context.
  if (!global && !own()) return;
  GenerateEventContext c{source, family, nature, this, {}, {}};
  if (global) generateEventInDirectory(global, c);
  if (QelRelationshipHNS::Dir mine = own()) generateEventInDirectory(mine, c);
}

void QelResource::generateCreationEvent() {
  if (!restoring() && !suppressed()) generateEvent(nullptr, 1, natCreated);
}

// Has no restore test, unlike creation: a deletion during a restore is still reported unless
// events are suppressed.
void QelResource::generateDeletionEvent() {
  if (!suppressed()) generateEvent(nullptr, 1, natDeleted);
}

void QelResource::generateRelationshipCreationEvent(QelRelationship* rel, QelResource* supporting) {
  if (restoring() || suppressed()) return;
  // A local is enough as the source, since the walk over the subscriptions ends before this method
  // returns.
  qel_model::RelationshipEventSource src{rel, supporting};
  generateEvent(&src, 1, natRelCreated);
}

void QelResource::generateRelationshipDeletionEvent(QelRelationship* rel, QelResource* supporting) {
  if (suppressed()) return;
  qel_model::RelationshipEventSource src{rel, supporting};
  generateEvent(&src, 1, natRelDeleted);
}

void QelResource::generateRequestCreationEvent(QelAgent::Request* request) {
  if (!restoring() && !suppressed()) generateEvent(request, 1, natReqCreated);
}

void QelResource::generateRequestDeletionEvent(QelAgent::Request* request) {
  if (!suppressed()) generateEvent(request, 1, natReqDeleted);
}

void QelResource::generateEvent(StructureEvent* event) {
  // The event brings its own family to match against the masks, where the configuration events
  // above use 1. A null event is ignored.
  if (event && !suppressed()) generateEvent(event, event->getFamily(), natStructure);
}
