// Synchronisation of the chain after changes of some trees: whatever way a synchronisation
// takes (only the changed trees, or every tree again), the engine holds what declaring every
// tree again in one complete update gives. Each case compares the engine after the change with
// the engine after a complete re-declaration that follows it.
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "daemon/bridge/tests/tree_fixture.h"
#include "daemon/bridge/zolm_contract.h"
#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource.h"

namespace bridge_test {
namespace {

using Lines = std::vector<std::string>;

class ChangedTrees : public TreeTest {
 protected:
  ChangedTrees() {
    n1 = node("n1");
    n2 = node("n2");
    nodes = equivalency("nodes", {n1, n2});
    for (const char* name : {"a", "b", "c"}) {
      RG* g = group(name, nodes, 1, 1);
      floating((std::string(name) + "ip").c_str(), g, {n1, n2}, ipClass);
      fixed((std::string(name) + "app").c_str(), g, n1, testClass);
      groups.push_back(g);
    }
    relate(member(0, 1), DEPENDSON, IFONLINE, {member(0, 0)});  // aapp on aip
    start();
  }
  ResBase* member(int g, int k) {
    std::unique_ptr<ObjList> members(groups[g]->getMembers());
    auto it = members->begin();
    std::advance(it, k);
    return static_cast<ResBase*>(*it);
  }
  // Every engine resource of the trees: its variables (but the pass token), its forward links;
  // and the number of objects of the source.
  Lines engineState() {
    Lines out;
    for (const std::string& name : objects()) {
      out.push_back(name);
      QelResource* r = engine(name);
      r->forEachVariable(
          [](const char* id, unsigned number, const char* text, void* p) {
            const std::string variable = id;
            if (variable == zolm::var::ConfigToken) return 1;
            // Its text says whether the resource was declared once or again; a request's number
            // is the running number of the declaration that made it.
            if (variable == zolm::var::ResourceDisallowed) text = "";
            std::string shown = text != nullptr ? text : "";
            if (variable.rfind("request/", 0) == 0) {
              number = 0;
              shown.erase(0, shown.find(' ') == std::string::npos ? 0 : shown.find(' '));
            }
            static_cast<Lines*>(p)->push_back("  " + variable + " " + std::to_string(number) + " " + shown);
            return 1;
          },
          &out);
      for (const std::string& link : relationships(name)) out.push_back("  -> " + link);
    }
    QelConfig::Source* source = QelStructure::current->locateConfigSource(zolm::name::SourceResources);
    out.push_back("objects " + std::to_string(source != nullptr ? source->getNumberOfObjects() : 0));
    return out;
  }
  // The synchronisation after a change (in a sequence, as the engine work runs it) and the
  // number of trees it declared; then every tree declared again, which must change nothing
  // the engine holds at the end of the sequence.
  void syncAndCompare(size_t declaredTrees) {
    const size_t before = tracedCount("Sync_Config: Processing config at");
    inSequence([&] {
      bridge_->Sync_Config();
      return bridge_->getRc();
    });
    EXPECT_EQ(bridge_->getRc(), RC_OK);
    EXPECT_EQ(tracedCount("Sync_Config: Processing config at") - before, declaredTrees);
    const Lines after = engineState();
    inSequence([&] {
      bridge_->requireFullSync();
      bridge_->Sync_Config();
      return bridge_->getRc();
    });
    const Lines again = engineState();
    EXPECT_EQ(joined(after), joined(again));
  }
  static std::string joined(const Lines& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
  }
  size_t tracedCount(const std::string& text) {
    size_t n = 0;
    for (const auto& e : trace_.entries()) n += e.text.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  Node* n1;
  Node* n2;
  Equivalency* nodes;
  std::vector<RG*> groups;
};

TEST_F(ChangedTrees, ANewTreeAloneIsDeclared) {
  RG* d = group("d", nodes, 1, 1);
  floating("dip", d, {n1, n2}, ipClass);
  bridge_->Add_Configuration(d);
  syncAndCompare(1);
  EXPECT_NE(engine("dip/Float/NRV.ServiceIP"), nullptr);
}

TEST_F(ChangedTrees, AGrownTreeAloneIsDeclaredAgain) {
  floating("bdb", groups[1], {n1, n2}, testClass);
  bridge_->Add_Configuration(groups[1]);
  syncAndCompare(1);
  EXPECT_NE(engine("bdb/Fixed/NRV.Test/n2"), nullptr);
}

TEST_F(ChangedTrees, TheChangedTreesAloneAreDeclaredInChainOrder) {
  // Changed oldest first, declared in the chain's order (newest first), each once; then none.
  floating("adb", groups[0], {n1, n2}, testClass);
  floating("cdb", groups[2], {n1, n2}, testClass);
  bridge_->Add_Configuration(groups[0]);
  bridge_->Add_Configuration(groups[2]);
  const size_t from = trace_.entries().size();
  syncAndCompare(2);
  std::vector<std::string> declared;
  const auto entries = trace_.entries();
  for (size_t k = from; k < entries.size(); ++k) {
    const std::string& text = entries[k].text;
    const size_t at = text.find("Sync_Config: Processing config at");
    if (at != std::string::npos) declared.push_back(text.substr(at));
  }
  ASSERT_GE(declared.size(), 2u);
  auto named = [&](RG* g) -> std::string {
    char where[32];
    std::snprintf(where, sizeof(where), "%p", static_cast<void*>(bridge_->Find_Config(g)));
    return where;
  };
  EXPECT_NE(declared[0].find(named(groups[2])), std::string::npos) << declared[0];
  EXPECT_NE(declared[1].find(named(groups[0])), std::string::npos) << declared[1];
  syncAndCompare(0);
}

TEST_F(ChangedTrees, TheResourcesOfADeletedTreeGo) {
  bridge_->Delete_Configuration(groups[2]);
  syncAndCompare(0);
  EXPECT_EQ(engine("cip/Float/NRV.ServiceIP"), nullptr);
  EXPECT_EQ(engine("capp/Fixed/NRV.Test/n1"), nullptr);
  EXPECT_NE(engine("bip/Float/NRV.ServiceIP"), nullptr);
  // Defined again at once: declared anew, its old resources not left behind.
  bridge_->Add_Configuration(groups[2]);
  syncAndCompare(1);
}

TEST_F(ChangedTrees, ATreeThatReachesIntoAnotherMakesEveryTreeDeclaredAgain) {
  relate(member(0, 1), DEPENDSON, IFONLINE, {member(1, 0)});
  bridge_->Add_Configuration(groups[0]);
  // The partial pass declares a, meets b's resource, and every tree (4 with the nodes' none)
  // is declared again.
  const size_t trees = 1 + groups.size();
  syncAndCompare(trees);
  EXPECT_TRUE(traced("Sync_Config: Declaring every tree again"));
  // From then on a and b go together; c alone.
  bridge_->Add_Configuration(groups[2]);
  syncAndCompare(1);
  bridge_->Add_Configuration(groups[1]);
  syncAndCompare(groups.size());
}

TEST_F(ChangedTrees, ARenameDeclaresEveryTreeAgain) {
  bridge_->requireFullSync();
  syncAndCompare(groups.size());
}

}  // namespace
}  // namespace bridge_test
