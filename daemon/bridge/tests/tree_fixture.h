// Test support of the tree work: a small model (tree_model.h), a bridge started with the
// trees deck, and readers of what the engine holds: its objects, a resource's variables,
// relationships and requests, each as sorted text lines.
// Threads: the test's main thread acts as the engine thread.
#pragma once

#include <string>
#include <vector>

#include "daemon/bridge/tests/bridge_test_support.h"
#include "daemon/bridge/tests/tree_model.h"

class QelResource;

namespace bridge_test {

class TreeTest : public BridgeTest, public TreeModel {
 protected:
  TreeTest();
  ~TreeTest() override;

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

};

}  // namespace bridge_test
