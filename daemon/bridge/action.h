// Action: one engine order for one managed resource turned into a command the daemon sends
// (online, offline, reset), with the outcome that goes back to the engine; its type and result
// codes; typedObject_t, the tagged pointer the dispatcher keeps a command group's request
// objects in.
//
// Ownership: an action has one owner at a time: the batch's action list, then either the
// rejection that reports it, or its resource (outstanding slot) together with the RMC callback
// of its command, then the return that reports it. Whoever reports it to the engine destroys it.
// Threads: made and destroyed on the thread that holds the engine lock; the RMC callback only
// reads it.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "daemon/core/engine_calls.h"
#include "daemon/core/worker.h"
#include "platform/cu/rmc_states.h"

class ResBase;

enum ActType : int32_t {
  ACT_NONE = 0,
  ACT_SEND_ONLINE = 1,
  ACT_SEND_OFFLINE = 2,
  ACT_SEND_RESET = 3,
  ACT_SEND_PREPARE_MOVE = 4,
  ACT_SEND_CANCEL_MOVE = 5,
  ACT_SEND_COMPLETE_MOVE = 6,
  ACT_UPDATE_AUTOMATION_DETAILS = 7,
  ACT_NODE_JOINED = 8,
  ACT_NODE_LEFT = 9,
};

enum zolm_automation_states : int32_t {
  ZOLM_COMPOUND_STATE = 0,
  ZOLM_DESIRED_STATE = 1,
  ZOLM_OBSERVED_STATE = 2,
  ZOLM_BINDING_STATE = 3,
  ZOLM_AUTOMATION_STATE = 4,
  ZOLM_STARTABLE_STATE = 5,
  ZOLM_HEALTH_STATE = 6,
  ZOLM_MAX_AUTO_STATE = 7,
};

// The operational state value that means "no state to report with the result".
constexpr rmc_opstate_t kNoRejectState = static_cast<rmc_opstate_t>(RMF_OPSTATE_MASK);

class Action {
 public:
  Action(ActType type, ResBase* target) : requestedAction(type), target(target) {}
  ~Action() { delete[] automation_states; }
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

  // The failed-offline option of an offline action (the parm word's bool member).
  bool failed() const { return parm != 0; }
  void setFailed(bool failed) { parm = failed ? 1 : 0; }

  ActType requestedAction;
  ResBase* target;  // not reference counted by the action
  workparm_t parm = 0;
  uint32_t error = 0;
  rmc_opstate_t reject_state = kNoRejectState;
  std::list<ResBase*> supporters;  // the objects are not owned
  int32_t* automation_states = nullptr;
  std::string actConstituent;
  std::string activeRequest;
};

// The result of a refused command: by the RMC error number, the class of the resource and the
// resource manager's message (null counts as empty).
Action_RC resultOfRmcError(uint32_t errnum, const char* className, const char* message);

// The kinds of request objects a command group keeps.
enum : unsigned { TYPED_NONE = 0, TYPED_ONLINE = 1, TYPED_OFFLINE = 2, TYPED_RESET = 3 };

struct typedObject_t {
  typedObject_t(unsigned type, void* object) : type(type), object(object) {}
  void set(unsigned type_, void* object_) {
    type = type_;
    object = object_;
  }
  unsigned type;
  void* object;
};
