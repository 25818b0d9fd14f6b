// ModelWork: the engine work of the model objects, which the engine bridge (daemon/bridge) does
// for them: a tree's define, change, deactivation and deletion in the engine, the blocks the
// engine thread runs for roots, nodes, groups, equivalencies and resources, the checks an engine
// action passes before it becomes a command, the command itself, and the node and session events
// told to a node's resources. The model's own entry points (Root::processWork, the objects'
// doZOLMWork, isActionValid, doZOLMAction, Node::notifyResources) hand their work to it; the
// bridge implements it, and the daemon's start (a test's world with an engine queue) puts it into
// the context beside the engine queue.
//
// Threads: each method runs on its caller's thread (the engine thread, an in-line engine caller,
// the thread that changed a root's state) and takes the object's locks as the work needs them.
// Invariants: a doZOLMWork returns true only when it destroyed its object.
#pragma once

#include <list>

#include "daemon/core/node_state.h"

class Action;
class Equivalency;
class Node;
class ResBase;
class Resource;
class ResWork;
class RG;
class RMACCommandGroupV1;
class RMACSessionV1;
class Root;
struct typedObject_t;

class ModelWork {
 public:
  virtual ~ModelWork() = default;

  // The tree's state in the engine brought in line with the root's (work may be null).
  virtual void processWork(Root& root, ResWork* work) = 0;
  // A block of the engine thread for the object.
  virtual bool doZOLMWork(Root& root, ResWork* work, bool internal) = 0;
  virtual bool doZOLMWork(Node& node, ResWork* work, bool internal) = 0;
  virtual bool doZOLMWork(RG& group, ResWork* work, bool internal) = 0;
  virtual bool doZOLMWork(Equivalency& equivalency, ResWork* work, bool internal) = 0;
  virtual bool doZOLMWork(Resource& resource, ResWork* work, bool internal) = 0;
  // Whether the engine action may become a command; a refusal is queued as a rejection, which
  // reports and destroys the action.
  virtual bool isActionValid(Node& node, Action* action) = 0;
  virtual bool isActionValid(RG& group, Action* action) = 0;
  virtual bool isActionValid(Root& root, Action* action) = 0;
  virtual bool isActionValid(Resource& resource, Action* action) = 0;
  // The action's RMC command into the group (its request kept in typedObjects until sent).
  virtual void doZOLMAction(Resource& resource, Action* action, RMACSessionV1* session, RMACCommandGroupV1* group,
                            std::list<typedObject_t>* typedObjects) = 0;
  // A node or session event told to the node's resources.
  virtual void notifyResources(Node& node, notify_event_t event) = 0;
};

// The model work of the object's daemon (its singleton's context); null when the object has no
// singleton or the daemon none (a test without an engine queue).
ModelWork* modelWorkOf(const ResBase& object);
