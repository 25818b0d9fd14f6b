// Configuration events of a resource and the structure events that the logic deck generates on
// one: what an event source writes into a subscribed agent proxy.
// Threads: engine-lock thread only.
#pragma once

#include <set>
#include <utility>

#include "engine/agent/qel_agent_proxy.h"
#include "engine/model/qel_resource.h"

// A structure event as the resource sees it (the structure's event definitions derive from it).
class QelResource::StructureEvent {
 public:
  virtual ~StructureEvent() = default;
  virtual unsigned getFamily() const = 0;
  // Writes the event about the resource into the proxy.
  virtual void generate(QelAgentProxy* proxy, QelResource* resource) = 0;
};

// One generation: the proxies that already received the event.
class QelResource::GenerateEventContext {
 public:
  const void* iv_pEventGen;
  unsigned iv_uEventFamily;
  unsigned iv_uEventNature;
  QelResource* iv_pResource;
  QelImmStr iv_strSubscriberId;
  std::set<QelAgentProxy*> iv_collOfAgentProxies;
};

namespace qel_model {
// The source of a relationship event: the relationship and the supporting resource.
struct RelationshipEventSource {
  QelRelationship* pRelationship;
  QelResource* pSupporting;
};
}  // namespace qel_model
