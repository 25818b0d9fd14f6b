// The model objects' entry points into their engine work: each hands the work to the model work
// port of the object's daemon (model_work_port.h). Without one (no engine bridge) a block does
// nothing and an action is refused as for an object without a check of its own.
#include "daemon/core/model_work_port.h"

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"

namespace {

// A block of the engine thread, handed to the port.
template <class Object>
bool workByPort(Object& object, ResWork* work, bool internal) {
  ModelWork* port = modelWorkOf(object);
  return port != nullptr && port->doZOLMWork(object, work, internal);
}

// An engine action's check, by the port.
template <class Object>
bool checkByPort(Object& object, Action* action) {
  ModelWork* port = modelWorkOf(object);
  return port != nullptr ? port->isActionValid(object, action) : object.ResBase::isActionValid(action);
}

}  // namespace

ModelWork* modelWorkOf(const ResBase& object) {
  DROMA* droma = object.getDROMA();
  return droma != nullptr ? droma->context().modelWork : nullptr;
}

void Root::processWork(ResWork* work) {
  if (ModelWork* port = modelWorkOf(*this)) port->processWork(*this, work);
}

bool Root::doZOLMWork(ResWork* work, bool internal) { return workByPort(*this, work, internal); }
bool Node::doZOLMWork(ResWork* work, bool internal) { return workByPort(*this, work, internal); }
bool RG::doZOLMWork(ResWork* work, bool internal) { return workByPort(*this, work, internal); }
bool Equivalency::doZOLMWork(ResWork* work, bool internal) { return workByPort(*this, work, internal); }
bool Resource::doZOLMWork(ResWork* work, bool internal) { return workByPort(*this, work, internal); }
bool Node::isActionValid(Action* action) { return checkByPort(*this, action); }
bool RG::isActionValid(Action* action) { return checkByPort(*this, action); }
bool Root::isActionValid(Action* action) { return checkByPort(*this, action); }
bool Resource::isActionValid(Action* action) { return checkByPort(*this, action); }

void Resource::doZOLMAction(Action* action, RMACSessionV1* session, RMACCommandGroupV1* group,
                            std::list<typedObject_t>* typedObjects) {
  if (ModelWork* port = modelWorkOf(*this)) port->doZOLMAction(*this, action, session, group, typedObjects);
}

void Node::notifyResources(notify_event_t event) {
  if (ModelWork* port = modelWorkOf(*this)) port->notifyResources(*this, event);
}
