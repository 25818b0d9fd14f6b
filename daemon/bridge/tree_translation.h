// The tree translation: one model object (described as an ObjectSnapshot) becomes its engine
// object (group or resource) with its definition variables, agent roles, trigger link and
// cluster or node relationship, then its members and the targets of its relationships follow,
// each described when reached. The daemon's bridge and the deck harness both declare through
// it; what differs between them (how the model is read, how a return code is judged, the
// traces, the reports and requests of the model's side) is the TranslationHost's.
// Threads: the thread that holds the engine (inside an open configuration update); one
// translation at a time per host.
// Invariants: a step that fails leaves the host failed and ends the object's translation; a
// member or target is declared before its parent ties it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/bridge/tree_snapshot.h"

class Qel_ZOLME;
class QelResource;

namespace zq::bridge {

// How a failed step of the translation ends it (the bridge's result codes).
enum class Failure { Unsupported, Internal };

class TranslationHost {
 public:
  virtual ~TranslationHost() = default;

  // The engine facade the translation calls.
  virtual Qel_ZOLME& engine() = 0;
  // Fills `into` with what the model holds of the object now.
  virtual void describe(ObjectRef object, ObjectSnapshot& into) = 0;
  // Whether the engine runs its new binder (bind forms are then never used).
  virtual bool newBinder() = 0;
  // The configuration token of the pass running.
  virtual uint32_t token() = 0;
  // 0 while no step of this pass failed (nothing more is declared then), else the failure's code.
  virtual long result() = 0;
  // Marks the pass failed.
  virtual void fail(Failure failure) = 0;
  // Judges an engine return code: true when the translation goes on.
  virtual bool stepOk(int rc, const char* context, ObjectRef object, const char* message) = 0;
  // The same, the object named.
  virtual bool stepOk(int rc, const char* context, const char* name, const char* message) = 0;

  // Traces of the translation (the host may drop them).
  virtual void log(const char* text) = 0;
  // A trace line with a number, a text or an object.
  virtual void log(const char* text, long value) = 0;
  virtual void log(const char* text, const char* more) = 0;
  virtual void log(const char* text, ObjectRef object) = 0;
  // Traces of the next level of detail.
  virtual void detail(const char* text) = 0;
  virtual void detail(const char* text, long value) = 0;
  virtual void detail(const char* text, ObjectRef object) = 0;
  // An event log line (warnings the administrator reads).
  virtual void eventlog(const char* text, const char* more) = 0;

  // Definition variables: the name (and, in `define`, the text) a string literal.
  virtual void define(QelResource* r, const char* name, uint32_t number, const char* literalText) = 0;
  // The same with a text made for the call.
  virtual void defineText(QelResource* r, const char* name, uint32_t number, const char* text) = 0;
  // The same without a text.
  virtual void defineNumber(QelResource* r, const char* name, uint32_t number) = 0;
  // The number a variable holds.
  virtual uint32_t definedNumber(QelResource* r, const char* name) = 0;
  // Writes the pass's token (number and text) into the object's config/token.
  virtual void defineToken(QelResource* r) = 0;

  // The object is reached by this pass (before its name is read).
  virtual void visiting(ObjectRef object) = 0;
  // The object, named, is taken into the engine by this pass.
  virtual void inUse(ObjectRef object) = 0;
  // An engine object of that name was declared by this pass.
  virtual void declared(const std::string& name) = 0;
  // An engine relationship was added.
  virtual void linked(const char* source, const char* relationship, const char* target) = 0;

  // The mask of the nodes' slots (failures leave the host failed).
  virtual void nodeMask(const std::vector<ObjectRef>& nodes, uint32_t mask[4]) = 0;
  // Selects the declared object alone (an object declared before, declared again).
  virtual bool selectResource(ObjectRef object) = 0;
  // Selects the engine object of that name alone; false on a failure (context, who: its trace).
  virtual bool selectOnly(const std::string& engineName, const char* context, const char* who) = 0;
  // Fills the relationships whose source the object is (read once its members are declared).
  virtual void describeRelationships(ObjectRef object, ObjectSnapshot& into) = 0;
  // The text config/pointer holds for the object.
  virtual std::string pointerText(ObjectRef object) = 0;
  // Reports the state of a fixed resource or a node into its engine resource.
  virtual void reportState(ObjectRef object, const ObjectSnapshot& snapshot, QelResource* r) = 0;
  // Reports a floating or concurrent resource's quorum, health and move states.
  virtual void reportSelectorStates(ObjectRef object, const ObjectSnapshot& snapshot, QelResource* r) = 0;
  // Injects the operator requests the object holds.
  virtual void injectRequests(ObjectRef object) = 0;
  // Links the event subscriptions of the object to the agent.
  virtual void subscriptions(ObjectRef object, const ObjectSnapshot& snapshot) = 0;
  // Writes a group's excluded nodes.
  virtual void excludeList(ObjectRef object, const ObjectSnapshot& snapshot, QelResource* r) = 0;
  // Injects a group's nominal state request (the group selected); false on a failure.
  virtual bool nominalRequest(uint32_t nominal, const char* groupName) = 0;
};

// Declares the object and everything below it (inside an open configuration update); failures
// are left in the host. parentMask: the parent's node mask (a tree's: every node).
void translateObject(TranslationHost& host, ObjectRef object, const uint32_t parentMask[4]);

// The attribute variables every kind of object has (mandatory, controllable, selection policy).
void defineResourceAttributes(TranslationHost& host, ObjectKind kind, QelResource* r, bool mandatory,
                              bool controllable, long policy);
// A group's attribute variables and its nominal state (with its request); the host's result.
long defineGroupAttributes(TranslationHost& host, QelResource* r, uint32_t memberLocation, uint32_t priority,
                           uint32_t nominal, const char* groupName);

// The engine name of a relationship kind and condition into `buffer` (at least 30 bytes);
// bindForm asks for "bind/" where the old binder reads it. False for an unknown kind.
// Unknown conditions are left out and reported through `unknownCondition`.
bool relationshipName(bool bindForm, bool newBinder, uint32_t kind, uint32_t condition, char* buffer,
                      bool* unknownCondition);

}  // namespace zq::bridge
