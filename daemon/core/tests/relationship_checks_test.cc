// The structural checks of relationships and nesting on small policies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/policy_fixture.h"

namespace {

using zq::testing::ModelWorld;
using zq::testing::PolicyFixture;

// One relationship as the table writes it: from and to are the one-letter keys of Scene::objects,
// so a letter the scene does not define would insert a null pointer there.
struct Link {
  char from;
  uint32_t type;
  uint32_t cond;
  char to;
};

// A, B, C are resources, G a group holding M, E an equivalency holding A.
struct Scene {
  Scene() {
    g = p.group("G", 1);
    objects['A'] = p.resource("A", 11, nullptr);
    objects['B'] = p.resource("B", 12, nullptr);
    objects['C'] = p.resource("C", 13, nullptr);
    objects['M'] = p.resource("M", 14, g);
    // The group takes part in links through the object getRGToRsrc returns, not through the RG
    // pointer kept in g.
    objects['G'] = g->getRGToRsrc(false);
    zq_resource_handle_t eh = zq::testing::handleOf(zq::testing::kEquClass, 15);
    auto* e = new Equivalency(&world.droma, &eh, "E", "NRV.Test", nullptr, ANY, 1, nullptr, nullptr);
    // With A inside E, a walk that went through equivalencies would find the circle A -> B -> E ->
    // A; the table expects it not to.
    e->addMbr(objects['A']);
    objects['E'] = e;
  }
  void add(const Link& l) { p.rel(objects[l.from], l.type, l.cond, {objects[l.to]}); }
  // Asks about a link without adding it; true means the link would be refused. Since add never
  // asks first, a test can build relationships that check would reject.
  bool check(const Link& l) {
    ObjList targets{objects[l.to]};
    return world.droma.chkCirRel(objects[l.from], l.type, l.cond, &targets);
  }

  // Must stay declared before p, whose initializer uses world.droma; p is then also destroyed
  // first.
  ModelWorld world;
  PolicyFixture p{world.droma};
  RG* g = nullptr;
  std::map<char, ResBase*> objects;
};

// A circle exists when following the existing links from the proposed target leads back to the
// proposed source. For DependsOn the condition must match too: B -> A with IFONLINE does not close
// A -> B with NOCONDITION. StopsAfter conflicts count whatever the condition, both against its
// reverse and against a DependsOn with the same ends. In the group case A -> G continues from
// member M, whose link to A closes the circle.
TEST(Checks, CirclesAndStopSequenceConflictsAsATable) {
  struct Case {
    const char* what;
    std::vector<Link> existing;
    Link proposed;
    bool refused;
  } cases[] = {
      {"a DependsOn back to the source", {{'B', DEPENDSON, NOCONDITION, 'A'}}, {'A', DEPENDSON, NOCONDITION, 'B'}, true},
      {"the same with another condition", {{'B', DEPENDSON, IFONLINE, 'A'}}, {'A', DEPENDSON, NOCONDITION, 'B'}, false},
      {"a StartAfter chain closed",
       {{'A', STARTAFTER, NOCONDITION, 'B'}, {'B', STARTAFTER, NOCONDITION, 'C'}},
       {'C', STARTAFTER, NOCONDITION, 'A'},
       true},
      {"a chain of another type is not followed",
       {{'A', STARTAFTER, NOCONDITION, 'B'}, {'B', DEPENDSON, NOCONDITION, 'C'}},
       {'C', STARTAFTER, NOCONDITION, 'A'},
       false},
      {"collocation is never tested", {{'B', COLLOCATE, NOCONDITION, 'A'}}, {'A', COLLOCATE, NOCONDITION, 'B'}, false},
      {"StopsAfter both ways, whatever the conditions",
       {{'B', STOPSAFTER, IFOFFLINE, 'A'}},
       {'A', STOPSAFTER, NOCONDITION, 'B'},
       true},
      {"DependsOn against an existing StopsAfter", {{'A', STOPSAFTER, IFONLINE, 'B'}}, {'A', DEPENDSON, NOCONDITION, 'B'},
       true},
      {"StopsAfter against an existing DependsOn", {{'A', DEPENDSON, IFONLINE, 'B'}}, {'A', STOPSAFTER, NOCONDITION, 'B'},
       true},
      {"a DependsOn beside a StopsAfter of other ends", {{'A', STOPSAFTER, NOCONDITION, 'C'}},
       {'A', DEPENDSON, NOCONDITION, 'B'}, false},
      {"an equivalency target is not followed", {{'B', DEPENDSON, NOCONDITION, 'E'}}, {'A', DEPENDSON, NOCONDITION, 'B'},
       false},
      {"a group's walk starts with its members", {{'M', DEPENDSON, NOCONDITION, 'A'}}, {'A', DEPENDSON, NOCONDITION, 'G'},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh scene for each case, so links of earlier rows cannot influence the verdict.
    Scene scene;
    for (const Link& l : c.existing) scene.add(l);
    EXPECT_EQ(scene.check(c.proposed), c.refused);
  }
}

TEST(Checks, AWalkEndsOnACircleThatAvoidsTheSource) {
  Scene scene;
  // After a rebuild the model may hold a circle (built in error): B -> C -> B.
  scene.add({'B', DEPENDSON, NOCONDITION, 'C'});
  scene.add({'C', DEPENDSON, NOCONDITION, 'B'});
  // The walk runs on its own thread so that an endless one becomes a failure after ten seconds.
  auto verdict = std::async(std::launch::async, [&] { return scene.check({'A', DEPENDSON, NOCONDITION, 'B'}); });
  // Returning from the test would not help here: the destructor of a future from std::async waits
  // for its thread.
  if (verdict.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the walk does not end";
    std::abort();  // the walking thread cannot be stopped
  }
  // The walk from B goes to C and back to B without meeting A, so nothing is refused. get() also
  // ends the other thread's use of the scene before the next check.
  EXPECT_FALSE(verdict.get());
  // Here the source lies on the circle: B -> C leads straight back to it.
  EXPECT_TRUE(scene.check({'C', DEPENDSON, NOCONDITION, 'B'}));
}

TEST(Nesting, LevelsAtTheLimitAndPriorities) {
  ModelWorld world;
  PolicyFixture p{world.droma};
  std::vector<RG*> chain{p.group("g1", 1, 200)};
  for (int i = 2; i <= 50; ++i) {
    chain.push_back(p.group(("g" + std::to_string(i)).c_str(), static_cast<uint64_t>(i), 200));
    // Each new group goes inside the previous one, so g1 is outermost and chain[i] sits at depth i
    // + 1.
    PolicyFixture::nest(chain.back(), chain[chain.size() - 2]);
  }
  Resource* plain = p.resource("plain", 100, nullptr);
  // A resource counts as one level below its group: 49 + 1 in g49, and 50 + 1 in g50, the first
  // value past the limit.
  EXPECT_EQ(world.droma.nestLevel(chain[48], plain), 50);
  EXPECT_EQ(world.droma.nestLevel(chain[49], plain), 51);
  // Depth 3 receiving a group whose own nesting is 2 deep.
  RG* outer = p.group("outer", 200);
  RG* inner = p.group("inner", 201);
  PolicyFixture::nest(inner, outer);
  // Depth 3 of g3 plus the two levels of outer and inner.
  EXPECT_EQ(world.droma.nestLevel(chain[2], outer), 5);
  EXPECT_EQ(world.droma.levelDown(chain[0]), 50);

  RG* hundred = p.group("hundred", 300, 100);
  RG* twoHundred = p.group("twoHundred", 301, 200);
  RG* hundredFifty = p.group("hundredFifty", 302, 150);
  // The enclosing group limits too: 150 is within twoHundred's own 200 but above the 100 of
  // hundred around it, so it is refused. An equal priority is accepted, and with no group there is
  // no limit.
  PolicyFixture::nest(twoHundred, hundred);
  struct Case {
    uint32_t priority;
    RG* into;
    bool ok;
  } cases[] = {{150, hundred, false}, {150, hundredFifty, true}, {100, hundred, true},
               {150, twoHundred, false}, {200, nullptr, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(priorityOk(c.priority, c.into), c.ok) << c.priority << " into " << (c.into ? c.into->getName(true) : "none");
  }
}

}  // namespace
