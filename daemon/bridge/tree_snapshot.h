// What the tree translation reads of one model object, as plain data: its kind, engine name,
// nodes, members, relationships and attributes. The bridge fills one from its model objects for
// the object being declared (nothing more of the model is copied); the deck harness fills one
// from its own small model. Objects the snapshot names (nodes, members, targets) are the
// filler's own, opaque here, and described in turn when the translation reaches them.
// Threads: plain data; whoever fills one owns it.
// Invariants: `memberNodes` is empty or as long as `members`; `hasNodes` false leaves `nodes`
// empty, `hasMembers` false `members`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq::bridge {

// An object of the filler's model (a model object's address, a harness entry).
using ObjectRef = const void*;

enum class ObjectKind { Unknown, Node, Group, Equivalency, Floating, Concurrent, Fixed };

// One managed relationship whose source the object is.
struct RelationshipSnapshot {
  uint32_t kind = 0;       // the daemon's Relationship values (relationship_kinds.h)
  uint32_t condition = 0;  // its Conditional values
  std::vector<ObjectRef> targets;
};

struct ObjectSnapshot {
  ObjectKind kind = ObjectKind::Unknown;
  std::string name;       // the engine name; empty, or starting with '/', while not named yet
  std::string className;  // the resource class ("NRV.ServiceIP", ...)
  // The nodes it may run on: a group's allowed nodes, a floating or concurrent resource's node
  // list (empty: its constituents' nodes), a fixed resource's node.
  bool hasNodes = false;
  std::vector<ObjectRef> nodes;
  bool hasMembers = false;             // false: the model holds no list of them
  std::vector<ObjectRef> members;      // members or constituents, in order
  std::vector<ObjectRef> memberNodes;  // a constituent's node, by member (null: none)
  ObjectRef node = nullptr;            // a fixed resource's node (null: not discovered yet)
  std::string nodeName;                // that node's engine name
  bool mandatory = true;
  bool controllable = true;
  long policy = 0;                     // the selection policy
  bool valid = true;                   // its definition is complete (requests, replication apply)
  uint32_t replicated = 0;             // the flag word of its replicated state
  int state = 0;                       // a fixed resource's operational state, a node's state
  bool excluded = false;               // a node excluded from automation
  uint32_t quorum = 0;                 // a selector's quorum, health and move states
  uint32_t health = 0;
  int moveState = 0;
  uint32_t memberLocation = 0;         // a group's member location, priority and nominal state
  uint32_t priority = 0;
  uint32_t nominal = 0;
  bool hasRelationships = false;       // false: the model holds no list for it
  std::vector<RelationshipSnapshot> relationships;
};

}  // namespace zq::bridge
