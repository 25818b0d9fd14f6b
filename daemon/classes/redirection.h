// Redirection to the master, the one rule every request of the resource classes applies: a node
// other than the master does not serve certain requests itself, it names the master to the
// framework (RedirectResponse with the master's node id, after tracing the master's node number)
// and answers nothing else; the framework sends the request on and relays the master's answer.
//
// Which requests go to the master, on a node that is not the master:
//   COMMAND          define, undefine, attribute change: once the admission let it through
//   RESOURCE_ACTION  actions of groups and managed resources: always, the action unread
//   CONTROL_ACTION   class actions of NRV.DROMAControl: always
//   FLAGS            enabling notification, starting monitoring: always
//   ENUMERATION, READ  enumerations of equivalencies, managed resources, relationships and reads
//                    of equivalencies and relationships: while a replacement runs and this node
//                    is its client
//   DYNAMIC_QUERY    a query of the dynamic values a resource control point holds (the engine and
//                    the model set them on the master only): always
//   CREATE_PEER      CreatePeerRcp: never
// The master never redirects.
// Threads: request threads; reads the daemon's admission flags and the replacement marks.
#pragma once

#include <cstdint>

class ModelStore;

enum class RequestKind { COMMAND, RESOURCE_ACTION, CONTROL_ACTION, FLAGS, DYNAMIC_QUERY, ENUMERATION, READ, CREATE_PEER };

// Whether a request of this kind goes to the master now (droma: the daemon object; none: never).
bool goesToMaster(ModelStore* droma, RequestKind kind);
// The node id to redirect to, after tracing the master's node number (what: the request).
uint64_t masterForRedirect(ModelStore* droma, const char* what);

// Redirects the request when the rule says so: true when it was answered.
template <class Response>
bool redirectWhenNeeded(ModelStore* droma, Response* response, RequestKind kind, const char* what) {
  if (!goesToMaster(droma, kind)) return false;
  response->RedirectResponse(masterForRedirect(droma, what));
  return true;
}
