// ModelWorkOfBridge: the engine bridge's side of the model objects' engine work, the core's model
// work port (daemon/core/model_work_port.h). Each function holds the body the model object's
// method of the same name had: the tree's state machine and the engine thread's blocks
// (model_work.cc), the checks of an engine action (action_valid.cc), the command, its answer and
// the back-off after an unreachable resource manager (action_dispatch.cc), the return of a
// command's action (action_results.cc) and the node and session events told to a node's
// resources (action_timers.cc). It keeps nothing of its own: the start makes one beside the
// engine queue and puts it into the context.
//
// Threads: as the files above say; each holds an object's lock only around the object's fields.
#pragma once

#include <list>

#include "daemon/core/model_work_port.h"

class ModelStore;

class ModelWorkOfBridge final : public ModelWork {
 public:
  // ---- the port ----
  void processWork(Root& root, ResWork* work) override;
  bool doZOLMWork(Root& root, ResWork* work, bool internal) override;
  bool doZOLMWork(Node& node, ResWork* work, bool internal) override;
  bool doZOLMWork(RG& group, ResWork* work, bool internal) override;
  bool doZOLMWork(Equivalency& equivalency, ResWork* work, bool internal) override;
  bool doZOLMWork(Resource& resource, ResWork* work, bool internal) override;
  bool isActionValid(Node& node, Action* action) override;
  bool isActionValid(RG& group, Action* action) override;
  bool isActionValid(Root& root, Action* action) override;
  bool isActionValid(Resource& resource, Action* action) override;
  void doZOLMAction(Resource& resource, Action* action, RMACSessionV1* session, RMACCommandGroupV1* group,
                    std::list<typedObject_t>* typedObjects) override;
  void notifyResources(Node& node, notify_event_t event) override;

  // ---- the bridge's own ----
  // The answer to a command (RMC dispatch thread): error is the command's mc_errnum_t.
  static void processResponse(Resource& resource, const void* error, Action* action);
  // A completed command's action goes back to the engine (engine thread).
  static void returnAction(Resource& resource, ResWork* work);
  // Starts the back-off after a command RMC refused as unreachable; object lock held.
  static void startUnreachableBackOff(Resource& resource);
  // A node or session event of the resource's node (engine thread).
  static void notifyResource(Resource& resource, notify_event_t event);
  // The model store of the object's singleton (null: it has none).
  static ModelStore* storeOf(const ResBase& object);
};
