// The checks of equivalencies, resource groups, managed resources and managed relationships as
// case tables, each case in the three situations: a definition (stops at the first refusal), the
// rebuild (goes on and keeps the last, so the object is built in error) and a change (refuses).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "daemon/core/class_info.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/policy_fixture.h"
#include "daemon/core/versions.h"
#include "platform/rmc/c_values.h"
#include "platform/rmc/wire_value.h"

namespace {

using zq::testing::handleOf;
using zq::testing::PolicyFixture;
using zq::testing::SessionWorld;
using zq::testing::worldOfNodes;
using zq::testing::kEquClass;
using zq::testing::kGroupClass;
using zq::testing::kMgdRelClass;
using zq::testing::kAppClass;
using zq::testing::kTestClass;

// Feeds good and bad definitions to the four verify methods for equivalencies, groups, managed
// resources and relationships and compares the error number that comes back, 0 meaning accepted. A
// case describes its input through functions of a Policy, because the objects it names are built
// anew for each run. runTable pairs a case with each situation, builds the Policy and calls the
// test's lambda, which runs the check and turns the error into its number. Refusals that depend on
// links between objects, on class information or on the active version have tests of their own
// beside the tables.
constexpr uint16_t kDependentClass = 49;

// The classes of three nodes and one whose resources depend on others.
zq::testing::ScriptedDomain::World policyWorld() {
  // The extra class has to be in place here, since SessionWorld takes the finished description
  // when it is built.
  zq::testing::ScriptedDomain::World w = worldOfNodes(3);
  w.classes.push_back({kDependentClass, "NRV.Dependent", 0x8004, {{"DependsOn", -1, zq::wire::encUint32(1)}},
                       {"Name", "NodeIDs"}, {"OpState"}});
  return w;
}

// The two flags are handed on as the last two arguments of the verify calls. No situation sets
// both.
struct Situation {
  const char* what;
  bool chg;
  bool init;
};
constexpr Situation kDefine{"define", false, false}, kRebuild{"rebuild", false, true}, kChange{"change", true, false};

// The error number of a refusal (0: none); the refusal is released.
int number(cu_error_t* e) {
  // Read before the release below, after which the error must not be touched.
  int n = e != nullptr ? e->error_id : 0;
  if (e != nullptr) cu_rel_error_1(e);
  return n;
}

// Every situation's answer to a case.
struct Expected {
  // One error number per situation, in the order in which runTable goes through them; 0 means that
  // the check accepts the input.
  int define, rebuild, change;
};

// Releases the array and the handles in it when the scope ends, so a run needs no clean-up of its
// own. A null pointer stands for "no array given" and is left alone.
struct FreeArray {
  zq_array_t* a = nullptr;
  ~FreeArray() {
    if (a != nullptr) zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = a});
  }
};

zq_array_t* handles(const std::vector<zq_resource_handle_t>& hs) {
  zq_array_t* a = zq_alloc_array(static_cast<uint32_t>(hs.size()));
  // Each handle is allocated separately because the array is released by its type, which frees the
  // elements too. The source vector can go away right after the call.
  for (size_t i = 0; i < hs.size(); ++i) a->elems[i].ptr_rsrc_handle = zq_alloc_handle(hs[i]);
  return a;
}

// Three nodes; the groups g1 (members m1, m2, m5) and the collocated gC (members m3, m4); f1, f2
// resources outside any group (f2 a member of the equivalency "tests"), t1, t2 fixed ones and a1
// a fixed one of another class; "nodes" an equivalency of nodes that allows g1's nodes, "sel" one
// by selection.
struct Policy {
  Policy() {
    // Has to come early: as long as the class information is marked missing, resource and
    // relationship checks answer 110 whatever they are given.
    droma.initClassInfo();
    for (unsigned n = 1; n <= 3; ++n) p.node(n);
    p.allNodes();
    zq_resource_handle_t nh = handleOf(kEquClass, 30);
    nodes = new Equivalency(&world.droma, &nh, "nodes", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
    // Built directly rather than through the fixture so that it gets "nodes" as its allowed nodes.
    // That link is what makes a change of the member class of "nodes" fail with 213.
    g1 = new RG(&world.droma, handleAt(kGroupClass, 1), nullptr, "g1", NO_LOCATION, 0, RMC_OPSTATE_OFFLINE, nullptr, nodes,
                nullptr, nullptr);
    gC = p.group("gC", 2, 0, COLLOCATED);
    m1 = p.resource("m1", 11, g1);
    m2 = p.resource("m2", 12, g1);
    m5 = p.resource("m5", 15, g1);
    m3 = p.resource("m3", 13, gC);
    m4 = p.resource("m4", 14, gC);
    f1 = p.resource("f1", 21, nullptr);
    f2 = p.resource("f2", 22, nullptr);
    t1 = p.resource("t1", 31, nullptr, nullptr, true);
    t2 = p.resource("t2", 32, nullptr, nullptr, true);
    // Differs from t1 and t2 by its class, so {t1, a1} gives the case of members of two classes,
    // 207.
    a1 = p.resource("a1", 33, nullptr, &p.app, true);
    zq_resource_handle_t th = handleOf(kEquClass, 40);
    tests = new Equivalency(&world.droma, &th, "tests", "NRV.Test", nullptr, ANY, 1, nullptr, nullptr);
    // Being in an equivalency bars f2 from becoming a managed resource, which is refused with 114;
    // f1, in none, is the resource that can be added.
    tests->addMbr(f2);
    zq_resource_handle_t sh = handleOf(kEquClass, 41);
    // The equivalency that the change situation of the first table works on. It brings a class and
    // a selection of its own, which a change can fall back on.
    sel = new Equivalency(&world.droma, &sh, "sel", "NRV.Test", "Name like 'x%'", ANY, 1, nullptr, nullptr);
  }
  // The pointer leads into a vector and is good until the vector has to grow. Cases that need a
  // handle beyond their lambda's return keep it this way.
  const zq_resource_handle_t* handleAt(uint16_t cls, uint64_t seq) {
    scratch.push_back(handleOf(cls, seq));
    return &scratch.back();
  }
  static const zq_resource_handle_t& h(ResBase* o) { return *o->getRsrcHndl(); }

  // The order of these members matters: droma refers into world, and the fixture is built on
  // droma. The pointers further down are set by the constructor body, after all of them exist.
  SessionWorld world{policyWorld()};
  DROMA& droma = world.droma;
  PolicyFixture p{droma};
  std::vector<zq_resource_handle_t> scratch = std::vector<zq_resource_handle_t>();
  Equivalency *nodes = nullptr, *tests = nullptr, *sel = nullptr;
  RG *g1 = nullptr, *gC = nullptr;
  Resource *m1 = nullptr, *m2 = nullptr, *m3 = nullptr, *m4 = nullptr, *m5 = nullptr;
  Resource *f1 = nullptr, *f2 = nullptr, *t1 = nullptr, *t2 = nullptr, *a1 = nullptr;
};

// Case needs the members what and expected; the rest is the business of run, which returns the
// error number. Callers name Case explicitly, since it cannot be deduced from a lambda passed for
// a std::function.
template <class Case>
void runTable(const std::vector<Case>& cases, const std::function<int(Policy&, const Case&, Situation)>& run) {
  for (const Case& c : cases) {
    for (auto [s, expected] : {std::pair{kDefine, c.expected.define}, std::pair{kRebuild, c.expected.rebuild},
                               std::pair{kChange, c.expected.change}}) {
      SCOPED_TRACE(std::string(c.what) + ", " + s.what);
      // New for each situation as well as each case, because cases add groups and relationships
      // and a rebuild goes on to register members; a shared one would let an earlier run change a
      // later answer.
      Policy policy;
      // Room in advance keeps the pointers from handleAt valid while a case asks for further
      // handles.
      policy.scratch.reserve(16);
      EXPECT_EQ(run(policy, c, s), expected);
    }
  }
}

TEST(Verify, EquivalenciesAsATable) {
  struct Case {
    const char* what;
    const char* name;
    const char* cls;
    // A function rather than a list, as the handles belong to objects that exist only once a run
    // has built its Policy.
    std::function<std::vector<zq_resource_handle_t>(Policy&)> members;
    const char* select;
    EquSelPolicy policy;
    uint32_t minimum;
    Expected expected;
  };
  auto none = [](Policy&) { return std::vector<zq_resource_handle_t>{}; };
  // Turns a choice of objects into one of their handles. The choice is captured by value because
  // the returned lambda is called long after this one has returned.
  auto of = [](std::function<std::vector<ResBase*>(Policy&)> objects) {
    return [objects](Policy& p) {
      std::vector<zq_resource_handle_t> out;
      for (ResBase* o : objects(p)) out.push_back(Policy::h(o));
      return out;
    };
  };
  const char* sel = "Name like 'y%'";
  // A minimum of 0 without members shows how the situations part: the definition and the change
  // stop at 216, while the rebuild goes on, finds neither members nor a selection and ends with
  // 217. Where the three numbers agree, either there is one thing to refuse or the later steps
  // find nothing more.
  std::vector<Case> cases = {
      {"a name another equivalency has", "tests", "NRV.Test", none, sel, ANY, 1, {200, 200, 200}},
      {"a minimum above 100", nullptr, "NRV.Test", none, sel, ANY, 101, {216, 216, 216}},
      {"a minimum of 0 and no members", nullptr, nullptr, none, nullptr, ANY, 0, {216, 217, 216}},
      // The change keeps the equivalency's own class; the definition and the rebuild know none.
      {"an unknown member class", nullptr, "NRV.Nothing", none, sel, ANY, 1, {209, 208, 209}},
      // To another class: a change of the member class, refused as such.
      {"a class no equivalency may hold", nullptr, "NRV.ResourceGroup", none, sel, ANY, 1, {210, 210, 211}},
      {"members and a selection", nullptr, "NRV.Test", of([](Policy& p) { return std::vector<ResBase*>{p.t1}; }), sel,
       ANY, 1, {201, 201, 201}},
      {"the class differs from the members'", nullptr, "NRV.Application",
       of([](Policy& p) { return std::vector<ResBase*>{p.t1}; }), nullptr, ANY, 1, {205, 205, 211}},
      {"members of two classes", nullptr, nullptr,
       of([](Policy& p) { return std::vector<ResBase*>{p.t1, p.a1}; }), nullptr, ANY, 1, {207, 207, 207}},
      {"a floating member", nullptr, nullptr, of([](Policy& p) { return std::vector<ResBase*>{p.t1, p.f1}; }), nullptr,
       ANY, 1, {218, 218, 218}},
      {"a member twice", nullptr, nullptr, of([](Policy& p) { return std::vector<ResBase*>{p.t1, p.t2, p.t1}; }),
       nullptr, ANY, 1, {206, 206, 206}},
      {"a managed resource as member", nullptr, nullptr,
       of([](Policy& p) { return std::vector<ResBase*>{p.t1, p.p.resource("mf", 70, p.g1, nullptr, true)}; }),
       nullptr, ANY, 1, {212, 212, 212}},
      {"neither members nor a selection", nullptr, "NRV.Test", none, nullptr, ANY, 1, {217, 217, 0}},
      {"a selection with an ordered policy", nullptr, "NRV.Test", none, sel, ORDERED, 1, {215, 215, 215}},
      {"a selection without a class", nullptr, nullptr, none, sel, ANY, 1, {208, 208, 0}},
      // The rebuild goes on to register the member, whose class cannot be had.
      {"a first member of an unknown class", nullptr, nullptr,
       [](Policy&) { return std::vector<zq_resource_handle_t>{handleOf(99, 1, true)}; }, nullptr, ANY, 1,
       {6, 105, 6}},
      // A member of a class that depends on others is not registered: the definition finds a
      // member missing, the rebuild goes on with the members found; the change meets the
      // equivalency's own class first.
      {"a member that cannot be registered", nullptr, nullptr,
       [](Policy&) { return std::vector<zq_resource_handle_t>{handleOf(kDependentClass, 77, true)}; }, nullptr, ANY,
       1, {203, 0, 205}},
      {"a valid definition", "fresh", "NRV.Test", of([](Policy& p) { return std::vector<ResBase*>{p.t1, p.t2}; }),
       nullptr, ANY, 1, {0, 0, 0}},
  };
  runTable<Case>(cases, [](Policy& p, const Case& c, Situation s) {
    FreeArray mbr;
    std::vector<zq_resource_handle_t> hs = c.members(p);
    // Without members the argument stays null, so the check sees "none given" and not an empty
    // array.
    if (!hs.empty()) mbr.a = handles(hs);
    // The list is created and deleted by the caller, whether the check accepts or refuses.
    auto* found = new ObjList();
    // The change works on "sel", and its class and selection explain the answers that differ. A
    // selection without a class is 208 for a definition but 0 here, because "sel" has the class
    // NRV.Test; naming NRV.Application for the member t1 is 205 for a definition but 211 here,
    // because that is another class than the one "sel" has.
    int n = number(p.droma.verifyEquObj(c.name, c.cls, mbr.a, c.select, c.policy, c.minimum, found,
                                        s.chg ? p.sel : nullptr, s.chg, s.init));
    delete found;
    return n;
  });
}

// The same kind of change gets different numbers: 213 if the equivalency serves as a group's
// allowed nodes, 214 if it has members and nothing is given to replace them, and 211 if a new
// selection comes along.
TEST(Verify, AChangeOfTheMemberClassIsRefusedByWhatHangsOnTheEquivalency) {
  Policy p;
  // The member argument is null in each call, so a selection is the one thing that can take the
  // place of the old members.
  auto verify = [&](Equivalency* eq, const char* cls, const char* select) {
    auto* found = new ObjList();
    int n = number(p.droma.verifyEquObj(nullptr, cls, nullptr, select, ANY, 1, found, eq, true, false));
    delete found;
    return n;
  };
  EXPECT_EQ(verify(p.nodes, "NRV.Test", nullptr), 213);  // the allowed nodes of g1
  EXPECT_EQ(verify(p.tests, "NRV.Application", nullptr), 214);  // members, none given anew
  EXPECT_EQ(verify(p.tests, "NRV.Application", "Name like 'z%'"), 211);
  EXPECT_EQ(verify(p.tests, "NRV.Test", nullptr), 0);  // the same class
}

TEST(Verify, ResourceGroupsAsATable) {
  struct Case {
    const char* what;
    // Null stands for no allowed node given, in which case the rebuild ends up with the default
    // equivalency.
    std::function<const zq_resource_handle_t*(Policy&)> allowed;
    const char* name;
    uint32_t location, priority, state;
    Expected expected;
    std::function<ResBase*(Policy&)> standsFor;  // the allowed nodes in the rebuild
  };
  auto noHandle = [](Policy&) -> const zq_resource_handle_t* { return nullptr; };
  // The default equivalency also stands in where the rebuild refuses the given handle or cannot
  // find it, so a rebuilt group has allowed nodes in any of these cases.
  auto dflt = [](Policy& p) -> ResBase* { return p.droma.getDefaultEqu(); };
  // Priority is checked before location: with location 3 and priority 250 the definition stops at
  // 54, and the rebuild, which keeps the last refusal, ends with 56. A nominal state of 0 is
  // online, which is refused with 65 for a new group but not in a rebuild or a change.
  std::vector<Case> cases = {
      {"a name another group has", noHandle, "gC", NO_LOCATION, 0, 1, {50, 50, 50}, dflt},
      {"a priority above 200", noHandle, nullptr, NO_LOCATION, 201, 1, {54, 54, 54}, dflt},
      {"a member location of 2", noHandle, nullptr, 2, 0, 1, {56, 56, 56}, dflt},
      {"a nominal state of 2", noHandle, nullptr, NO_LOCATION, 0, 2, {57, 57, 57}, dflt},
      {"two refusals", noHandle, nullptr, 3, 250, 1, {54, 56, 54}, dflt},
      {"a new group online", noHandle, "empty", NO_LOCATION, 0, 0, {65, 0, 0}, dflt},
      {"twenty zero bytes as allowed node", [](Policy& p) {
         p.scratch.push_back(zq_resource_handle_t{});
         return &p.scratch.back();
       },
       nullptr, NO_LOCATION, 0, 1, {0, 0, 0}, dflt},
      {"an equivalency of nodes", [](Policy& p) { return p.nodes->getRsrcHndl(); }, nullptr, NO_LOCATION, 0, 1,
       {0, 0, 0}, [](Policy& p) -> ResBase* { return p.nodes; }},
      {"a node", [](Policy& p) { return p.droma.snapshot(LISTNODE).front()->getRsrcHndl(); }, nullptr, NO_LOCATION, 0,
       1, {0, 0, 0}, [](Policy& p) -> ResBase* { return p.droma.snapshot(LISTNODE).front(); }},
      {"an equivalency of other members", [](Policy& p) { return p.tests->getRsrcHndl(); }, nullptr, NO_LOCATION, 0,
       1, {51, 51, 51}, dflt},
      {"an unknown equivalency", [](Policy& p) { return p.handleAt(kEquClass, 99); }, nullptr, NO_LOCATION, 0, 1,
       {51, 0, 51}, dflt},
      {"a resource", [](Policy& p) { return p.f1->getRsrcHndl(); }, nullptr, NO_LOCATION, 0, 1, {51, 51, 51}, dflt},
  };
  runTable<Case>(cases, [](Policy& p, const Case& c, Situation s) {
    ResBase* an = nullptr;
    int n = number(p.droma.verifyRGObj(c.allowed(p), c.name, c.location, c.priority, c.state, an,
                                       s.chg ? p.g1 : nullptr, s.chg, s.init));
    // Compared for refused cases too, because the rebuild must deliver allowed nodes even when it
    // returns an error. The other two situations make no such promise here.
    if (s.init) { EXPECT_EQ(an, c.standsFor(p)); }
    return n;
  });
}

// A group can be collocated unless a group nested in it is not collocated, 52, or a member has an
// anticollocated relationship, 53.
TEST(Verify, CollocatingAGroupIsRefusedByItsMembers) {
  Policy p;
  // Runs the check as a change of g to COLLOCATED. A null allowed handle means that the change
  // brings no new allowed nodes.
  auto collocate = [&](RG* g, const zq_resource_handle_t* allowed) {
    ResBase* an = nullptr;
    return number(p.droma.verifyRGObj(allowed, nullptr, COLLOCATED, 0, 1, an, g, true, false));
  };
  const zq_resource_handle_t* nodes = p.nodes->getRsrcHndl();
  // The members of g1 have no relationships and no group is nested in it yet, so this is accepted.
  // The check does not carry the change out: g1 is still not collocated when it is used again
  // below.
  EXPECT_EQ(collocate(p.g1, nullptr), 0);
  RG* loose = p.p.group("loose", 3);
  PolicyFixture::nest(loose, p.g1);
  // A nested group that is not collocated, whether a new allowed node comes with the change or not.
  EXPECT_EQ(collocate(p.g1, nodes), 52);
  EXPECT_EQ(collocate(p.g1, nullptr), 52);
  RG* outer = p.p.group("outer", 4);
  p.p.resource("plain", 50, outer);
  // The target f1 is in no group, yet the relationship already bars its source's group from being
  // collocated.
  p.p.rel(p.p.resource("anti", 51, outer), ANTICOLLOCATE, NOCONDITION, {p.f1});
  EXPECT_EQ(collocate(outer, nullptr), 53);
  // A group collocated already keeps its location through other changes.
  RG* kept = p.p.group("kept", 5, 0, COLLOCATED);
  // The inner group is not collocated, which is what refused g1 above.
  PolicyFixture::nest(p.p.group("inner", 6), kept);
  EXPECT_EQ(collocate(kept, nullptr), 0);
  // New allowed nodes make the check look at the nested groups again, so the change that passed a
  // line earlier is now refused.
  EXPECT_EQ(collocate(kept, nodes), 52);
}

TEST(Verify, ManagedResourcesAsATable) {
  struct Case {
    const char* what;
    std::function<const zq_resource_handle_t*(Policy&)> handle;
    const char* group;
    uint32_t mandatory;
    ResSelPolicy policy;
    Expected expected;
  };
  // A pointer to member lets the table name a resource before a Policy exists; it is resolved
  // against the Policy of each run.
  auto of = [](Resource* Policy::*r) {
    return [r](Policy& p) { return (p.*r)->getRsrcHndl(); };
  };
  std::vector<Case> cases = {
      {"a relationship's handle", [](Policy& p) { return p.handleAt(kMgdRelClass, 5); }, "g1", 0, ORDEREDPOLICY,
       {115, 115, 118}},
      {"a selection policy of 5", of(&Policy::f1), "g1", 0, static_cast<ResSelPolicy>(5), {121, 121, 118}},
      {"mandatory 2", of(&Policy::f1), "g1", 2, ORDEREDPOLICY, {112, 112, 118}},
      // A change naming the handle the resource has is no new handle.
      {"a resource already managed", of(&Policy::m1), "gC", 0, ORDEREDPOLICY, {101, 101, 0}},
      {"an equivalency's member", of(&Policy::f2), "g1", 0, ORDEREDPOLICY, {114, 114, 118}},
      {"an unknown group", of(&Policy::f1), "nowhere", 0, ORDEREDPOLICY, {104, 104, 118}},
      {"a group into its own tree", [](Policy& p) { return p.g1->getRsrcHndl(); }, "g1", 0, ORDEREDPOLICY,
       {111, 111, 118}},
      {"a group of a priority its new group cannot take",
       [](Policy& p) { return p.p.group("high", 60, 150)->getRsrcHndl(); }, "low", 0, ORDEREDPOLICY, {55, 55, 118}},
      // Nested in another group already: refused as managed, and in the rebuild for its location too.
      {"a nested group that is not collocated into a collocated one",
       [](Policy& p) {
         // Sits in g1 before the case asks for gC, so two rules are broken at once: the definition
         // stops at the first, 101, and the rebuild ends with the second, 108.
         RG* loose = p.p.group("loose", 61);
         PolicyFixture::nest(loose, p.g1);
         return loose->getRsrcHndl();
       },
       "gC", 0, ORDEREDPOLICY, {101, 108, 118}},
      {"a fixed resource of no node", of(&Policy::t1), "g1", 0, ORDEREDPOLICY, {107, 107, 118}},
      {"an unknown group as member", [](Policy& p) { return p.handleAt(kGroupClass, 99); }, "g1", 0, ORDEREDPOLICY,
       {119, 119, 118}},
      {"a group 51 deep",
       [](Policy& p) {
         // Builds a chain of 50 groups with c1 outermost. A resource put into c50 would be at
         // level 51, which is refused with 58 even though f1 itself could be managed.
         RG* outer = p.p.group("c1", 100);
         for (int i = 2; i <= 50; ++i) {
           RG* next = p.p.group(("c" + std::to_string(i)).c_str(), 100 + static_cast<uint64_t>(i));
           PolicyFixture::nest(next, outer);
           outer = next;
         }
         return p.f1->getRsrcHndl();
       },
       "c50", 0, ORDEREDPOLICY, {58, 58, 118}},
      {"a change to an unknown group", [](Policy&) { return nullptr; }, "nowhere", 0, ORDEREDPOLICY, {104, 104, 104}},
      {"a valid definition", of(&Policy::f1), "g1", 1, ANYPOLICY, {0, 0, 118}},
  };
  runTable<Case>(cases, [](Policy& p, const Case& c, Situation s) {
    // Stands ready as the target of one case, in which a group made with priority 150 is refused
    // by this one, made with 100, with number 55.
    p.p.group("low", 62, 100);
    const zq_resource_handle_t* h = c.handle(p);
    RG* group = s.chg ? p.g1 : nullptr;
    // A change is made to m1 in g1, so a case that names another handle ends with 118 before its
    // own subject is looked at. The case that gives m1's own handle and the one that gives none
    // get past that point and answer 0 and 104.
    ResBase* object = s.chg ? p.m1 : nullptr;
    bool regFailure = false, gone = false;
    int n = number(p.droma.verifyRsrcObj(h, c.group, c.mandatory, RESOURCE, group, c.policy, object, regFailure,
                                         gone, 30, s.chg, s.init));
    // The flag marks refusals of the given selection policy, 121, and mandatory value, 112, and no
    // others in this table. In the change both cases end with 118, so it stays false there.
    EXPECT_EQ(regFailure, n == 121 || n == 112);
    // The object and group started out null and are filled in from the handle and the group name.
    // The one case that reaches this point is f1 into g1, which is why the comparison can name
    // them.
    if (n == 0 && !s.chg) {
      EXPECT_EQ(object, p.f1);
      EXPECT_EQ(group, p.g1);
    }
    return n;
  });
}

// The missing class information ends the check with 110 in the rebuild as well, which otherwise
// goes on after a refusal. The inputs are ones that a definition accepts, so nothing else can be
// the cause.
TEST(Verify, WithoutTheClassInformationNoResourceOrRelationshipIsChecked) {
  Policy p;
  p.droma.setHasClsInfo(false);
  // Null for the change as well, so the check has to answer before it needs the object or the
  // group.
  RG* group = nullptr;
  ResBase* object = nullptr;
  bool regFailure = false, gone = false;
  for (Situation s : {kDefine, kRebuild, kChange}) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(number(p.droma.verifyRsrcObj(p.f1->getRsrcHndl(), "g1", 0, RESOURCE, group, ORDEREDPOLICY, object,
                                           regFailure, gone, 30, s.chg, s.init)),
              110);
    // New in each round because the list is deleted at the end of it.
    ObjList* targets = new ObjList();
    Resource* source = nullptr;
    FreeArray tgt{handles({*p.m2->getRsrcHndl()})};
    EXPECT_EQ(number(p.droma.verifyRelObj(p.m1->getRsrcHndl(), tgt.a, DEPENDSON, NOCONDITION, nullptr, targets,
                                          source, nullptr, s.chg, s.init)),
              110);
    delete targets;
  }
}

TEST(Verify, ManagedRelationshipsAsATable) {
  struct Case {
    const char* what;
    std::function<void(Policy&)> before;  // relationships already there
    std::function<const zq_resource_handle_t*(Policy&)> source;
    std::function<std::vector<zq_resource_handle_t>(Policy&)> targets;
    uint32_t rel;
    const char* name;
    Expected expected;
  };
  auto nothing = [](Policy&) {};
  auto from = [](Resource* Policy::*r) { return [r](Policy& p) { return (p.*r)->getRsrcHndl(); }; };
  // Takes a list so that a case can name a target twice or give several; the handles are copied in
  // the order given.
  auto to = [](std::vector<Resource* Policy::*> rs) {
    return [rs](Policy& p) {
      std::vector<zq_resource_handle_t> out;
      for (auto r : rs) out.push_back(*(p.*r)->getRsrcHndl());
      return out;
    };
  };
  // Captures by value because the relationship is added much later, when a run has its Policy. The
  // name is kept as a pointer, which suits the string literals used here.
  auto existing = [](Resource* Policy::*a, uint32_t type, Resource* Policy::*b, const char* name = nullptr) {
    return [=](Policy& p) { p.p.rel(p.*a, type, NOCONDITION, {p.*b}, name); };
  };
  // The change answers as the definition does, except that a name already in use is not refused.
  // The last case shows what counts as a conflict: m1 already has STARTAFTER to m2, and DEPENDSON
  // between the same two is neither a repetition, 157, nor an opposite, 156. For the circle, m2
  // already depends on m1, so m1 on m2 would close the loop, 160.
  std::vector<Case> cases = {
      {"no relationship type", nothing, from(&Policy::m1), to({&Policy::m2}), NONE, nullptr, {154, 154, 154}},
      {"a name another relationship has", existing(&Policy::m2, STARTAFTER, &Policy::m5, "r0"), from(&Policy::m1),
       to({&Policy::m2}), DEPENDSON, "r0", {152, 152, 0}},
      {"no source", nothing, [](Policy&) { return nullptr; }, to({&Policy::m2}), DEPENDSON, nullptr, {150, 150, 150}},
      {"a relationship as source", nothing, [](Policy& p) { return p.handleAt(kMgdRelClass, 5); }, to({&Policy::m2}),
       DEPENDSON, nullptr, {158, 158, 158}},
      {"a source that is not managed", nothing, from(&Policy::f1), to({&Policy::m2}), DEPENDSON, nullptr,
       {150, 150, 150}},
      {"a source not yet registered", nothing, [](Policy& p) { return p.handleAt(kTestClass, 500); },
       to({&Policy::m2}), DEPENDSON, nullptr, {150, 150, 150}},
      // The rebuild goes on without the target, which is then missing.
      {"the source as its target", nothing, from(&Policy::m1), to({&Policy::m1}), DEPENDSON, nullptr,
       {155, 151, 155}},
      {"anticollocated with a member of its collocated group", nothing, from(&Policy::m3), to({&Policy::m4}),
       ANTICOLLOCATE, nullptr, {159, 159, 159}},
      {"a target twice", nothing, from(&Policy::m1), to({&Policy::m2, &Policy::m2}), DEPENDSON, nullptr,
       {153, 151, 153}},
      {"a relationship as target", nothing, from(&Policy::m1),
       [](Policy&) { return std::vector<zq_resource_handle_t>{handleOf(kMgdRelClass, 6)}; }, DEPENDSON, nullptr,
       {158, 151, 158}},
      {"an unknown group as target", nothing, from(&Policy::m1),
       [](Policy&) { return std::vector<zq_resource_handle_t>{handleOf(kGroupClass, 98)}; }, DEPENDSON, nullptr,
       {151, 151, 151}},
      {"the same relationship again", existing(&Policy::m1, DEPENDSON, &Policy::m2), from(&Policy::m1),
       to({&Policy::m2}), DEPENDSON, nullptr, {157, 157, 157}},
      {"the opposite of one there", existing(&Policy::m1, COLLOCATE, &Policy::m5), from(&Policy::m1),
       to({&Policy::m5}), ANTICOLLOCATE, nullptr, {156, 156, 156}},
      {"a circle", existing(&Policy::m2, DEPENDSON, &Policy::m1), from(&Policy::m1), to({&Policy::m2}), DEPENDSON,
       nullptr, {160, 160, 160}},
      {"a valid definition", existing(&Policy::m1, STARTAFTER, &Policy::m2), from(&Policy::m1),
       to({&Policy::m2, &Policy::m5}), DEPENDSON, "fresh", {0, 0, 0}},
  };
  runTable<Case>(cases, [](Policy& p, const Case& c, Situation s) {
    // Has to precede the check, which compares the new relationship with those already there.
    c.before(p);
    FreeArray tgt{handles(c.targets(p))};
    auto* targets = new ObjList();
    // An output of the check, like the target list; the test looks at neither and judges by the
    // number alone.
    Resource* source = nullptr;
    int n = number(p.droma.verifyRelObj(c.source(p), tgt.a, c.rel, NOCONDITION, c.name, targets, source, nullptr,
                                        s.chg, s.init));
    delete targets;
    return n;
  });
}

TEST(Verify, StopsAfterAndForceDownWaitForTheirVersion) {
  // The version is shared beyond this test, so it is kept here and put back at the end.
  uint32_t old = daemonContext().gActiveDROMA_VN;
  for (uint32_t version : {DROMA_1_1_1_0, DROMA_1_2_0_0}) {
    // Set before the Policy is built, so that the set-up and the check run under the same version.
    daemonContext().gActiveDROMA_VN = version;
    for (uint32_t rel : {STOPSAFTER, FORCEDOWN}) {
      // Built anew for each pair of version and type, so that no run meets what an earlier one
      // left behind.
      Policy p;
      FreeArray tgt{handles({*p.m2->getRsrcHndl()})};
      auto* targets = new ObjList();
      Resource* source = nullptr;
      EXPECT_EQ(number(p.droma.verifyRelObj(p.m1->getRsrcHndl(), tgt.a, rel, NOCONDITION, nullptr, targets, source,
                                            nullptr, false, false)),
                version < DROMA_1_2_0_0 ? 161 : 0)
          << version << " " << rel;
      delete targets;
    }
  }
  daemonContext().gActiveDROMA_VN = old;
}

}  // namespace
