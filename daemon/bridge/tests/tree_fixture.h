// Test support of the tree work: a small model made of the model's own objects (nodes,
// equivalencies, groups, fixed and floating resources, relationships), a bridge started with
// the trees deck, and readers of what the engine holds: its objects, a resource's variables,
// relationships and requests, each as sorted text lines.
// Threads: the test's main thread acts as the engine thread.
#pragma once

#include <string>
#include <vector>

#include "daemon/bridge/tests/bridge_test_support.h"
#include "daemon/core/class_info.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"

class QelResource;

namespace bridge_test {

class TreeTest : public BridgeTest {
 protected:
  TreeTest();
  ~TreeTest() override;

  // ---- the model ----
  Node* node(const char* name);
  Equivalency* equivalency(const char* name, const std::vector<ResBase*>& members);
  // A group allowed on the members of an equivalency (or one node); nominal 1 online, 2 offline.
  RG* group(const char* name, ResBase* allowed, uint32_t nominal = 1, uint32_t location = 0, uint32_t priority = 0);
  Resource* fixed(const char* name, RG* in, Node* on, ClassInfo& cls);
  // A floating resource with one constituent on each of the nodes.
  Resource* floating(const char* name, RG* in, const std::vector<Node*>& nodes, ClassInfo& cls);
  void nest(RG* child, RG* parent);
  ManagedRelationship* relate(ResBase* source, uint32_t kind, uint32_t condition, const std::vector<ResBase*>& targets);

  // ---- the engine ----
  // The full engine start with the trees deck: every node and every valid tree is declared.
  void start(bool newBinder = false);
  // One engine operation as a sequence of its own (the result is checked to be RC_OK).
  void inLine(zolm_calls_t code, ResBase* object);
  QelResource* engine(const std::string& name);
  // Every engine resource (but the deck's), by name.
  std::vector<std::string> objects();
  // "variable number text" for the named variables the resource has.
  std::vector<std::string> variables(const std::string& name, const std::vector<std::string>& which);
  // "relationship -> partner" of the forward links.
  std::vector<std::string> relationships(const std::string& name);
  // "id source order priority" of the requests.
  std::vector<std::string> requests(const std::string& name);
  // "variable number text" of the variables of one request of the resource.
  std::vector<std::string> requestVariables(const std::string& name, const std::string& id, const std::string& source);
  // The sorted lines fill writes for the named engine resource ("(missing ...)" without one).
  std::vector<std::string> lines(const std::string& name,
                                 const std::function<void(QelResource*, std::vector<std::string>&)>& fill);
  // Runs fn between beginSequence and endSequence, as the dispatcher does.
  ZOLM_RC inSequence(const std::function<ZOLM_RC()>& fn);

  ClassInfo testClass{48, 0x8204, "NRV.Test"};
  ClassInfo appClass{32, 0x8004, "NRV.Application"};
  ClassInfo ipClass{33, 0x8004, "NRV.ServiceIP"};

 private:
  // A valid resource, a member of the group when one is given.
  void join(Resource* r, RG* in);
  zq_resource_handle_t nextHandle(uint16_t cls, bool fixedHandle = false);
  uint64_t seq_ = 0;
  unsigned nodes_ = 0;
};

}  // namespace bridge_test
