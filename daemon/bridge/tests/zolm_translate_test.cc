// The tree translation against golden lists of the engine's objects, relationships and
// definition variables, under the old and the new binder; the passes that meet an object twice;
// masks, disallowed groups, supporter classes and nodes; relationship names.
#include <memory>
#include <string>
#include <vector>

#include "daemon/bridge/tests/tree_fixture.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/bridge/zolm_objects.h"
#include "engine/model/qel_resource.h"

namespace bridge_test {
namespace {

using Lines = std::vector<std::string>;

// The checks compare against sorted output, not this order. A name the object has nothing to show
// for yields no line, so one list serves groups, resources and nodes: node/excluded and
// status/binding appear below for a node but not for a group.
const std::vector<std::string> kDefinition = {
    "resource/nature", "resource/class", "node/mask_0", "node/mask_1", "resource/disallowed",
    "resource/mandatory", "resource/controllable", "policy/selection", "group/constraint", "group/priority",
    "status/desired/default", "flag/replicate", "status/binding", "node/excluded", "status/reported",
    "status/observed", "status/automation"};

// An engine name joins the model name, the kind and the class, and a Fixed resource adds its node.
// The two constituents of ip therefore share everything but the last part.
constexpr const char* kTop = "top/ResGroup/NRV.ResourceGroup";
constexpr const char* kInner = "inner/ResGroup/NRV.ResourceGroup";
constexpr const char* kIp = "ip/Float/NRV.ServiceIP";
constexpr const char* kIp1 = "ip/Fixed/NRV.ServiceIP/n1";
constexpr const char* kIp2 = "ip/Fixed/NRV.ServiceIP/n2";
constexpr const char* kApp = "app/Fixed/NRV.Test/n1";
constexpr const char* kDb = "db/Fixed/NRV.Test/n2";
constexpr const char* kN1 = "n1/Node/NRV.PeerNode";
constexpr const char* kN2 = "n2/Node/NRV.PeerNode";

// A group holding a floating resource over two nodes, a fixed resource depending on it
// (DependsOn/IfOnline) and a nested group; the group is allowed on an equivalency of the nodes.
class Translation : public TreeTest {
 protected:
  // Builds the model but does not start the engine. Each test calls start() itself, so it can
  // first extend the model or choose the binder. The order of the nodes matters: n1 gets mask bit
  // 1 and n2 gets bit 2, and the expected masks rely on that.
  Translation() {
    n1 = node("n1");
    n2 = node("n2");
    nodes = equivalency("nodes", {n1, n2});
    // The trailing 5 comes back from the engine as group/priority 5.
    top = group("top", nodes, 1, 1, 5);
    ip = floating("ip", top, {n1, n2}, ipClass);
    app = fixed("app", top, n1, testClass);
    // The 2 gives the nested group a different nominal state from top, so that the request checks
    // can tell the two apart.
    inner = group("inner", nodes, 2);
    db = fixed("db", inner, n2, testClass);
    nest(inner, top);
    // This one model relationship becomes two in the engine: a collocation and a dependency, both
    // with the IfOnline condition.
    relate(app, DEPENDSON, IFONLINE, {ip});
  }
  // Plain pointers to what the fixture helpers return; this class deletes none of them.
  Node* n1;
  Node* n2;
  Equivalency* nodes;
  RG* top;
  RG* inner;
  Resource* ip;
  Resource* app;
  Resource* db;
};

TEST_F(Translation, TheTreeAsTheOldBinderReadsIt) {
  ASSERT_TRUE(top->getRoot()->isValid());
  start(false);
  // The model was given one floating ip, yet three engine objects result: the selector and a fixed
  // constituent per node. The list is sorted by full name, which puts Fixed before Float.
  EXPECT_EQ(objects(), (Lines{"Cluster", kApp, kDb, kInner, kIp1, kIp2, kIp, kN1, kN2, kTop}));
  // The nested group is a member of the top group's agent (the engine names that HasMember).
  EXPECT_EQ(relationships(kTop), (Lines{std::string("HasMember -> ") + kInner, "InCluster -> Cluster",
                                        std::string("bind/HasMember -> ") + kApp,
                                        std::string("bind/HasMember -> ") + kIp}));
  // A constituent is linked twice under the old binder: as Selectable, and as Selects/n, where n
  // follows the order of the node list.
  EXPECT_EQ(relationships(kIp), (Lines{"InCluster -> Cluster", std::string("Selectable -> ") + kIp1,
                                       std::string("Selectable -> ") + kIp2, std::string("Selects/1 -> ") + kIp1,
                                       std::string("Selects/2 -> ") + kIp2}));
  // The collocation keeps its plain name, while the dependency takes the bind form.
  EXPECT_EQ(relationships(kApp), (Lines{std::string("Collocated/IfOnline -> ") + kIp,
                                        std::string("RunsOn -> ") + kN1,
                                        std::string("bind/DependsOn/IfOnline -> ") + kIp}));
  EXPECT_EQ(relationships(kInner), (Lines{"InCluster -> Cluster", std::string("bind/HasMember -> ") + kDb}));
  EXPECT_EQ(relationships(kN1), (Lines{"InCluster -> Cluster"}));
  // node/mask_0 3 is bit 1 for n1 plus bit 2 for n2, the nodes of the group's equivalency.
  // node/mask_1 is asked for too and gives no line.
  EXPECT_EQ(variables(kTop, kDefinition),
            (Lines{"flag/replicate 0 Replicated", "group/constraint 1 Collocated", "group/priority 5 Priority",
                   "node/mask_0 3",
                   "policy/selection 0 Selection policy set", "resource/class 0 No supporter resource class",
                   "resource/controllable 1 Not controllable", "resource/disallowed 0 Allowed at Config load",
                   "resource/mandatory 1 Mandatory", "resource/nature 8 Resource Group",
                   "status/automation 4 Unknown at Config load", "status/desired/default 1 Nominal State: Online",
                   // The engine's group keeps its observed status itself.
                   "status/observed 1 Unknown", "status/reported 1 Unknown at Config load"}));
  // A selector has no group or nominal state lines. Its resource/class is 1 because it was made
  // with ipClass; db below, made with testClass, shows 0.
  EXPECT_EQ(variables(kIp, kDefinition),
            (Lines{"flag/replicate 0 Replicated", "node/mask_0 3", "policy/selection 1 Selection policy set",
                   "resource/class 1 Supporter resource class", "resource/controllable 0 Controllable",
                   "resource/disallowed 0 Allowed at Config load", "resource/mandatory 1 Mandatory",
                   "resource/nature 2 Floating Selector", "status/automation 4 Unknown at Config load",
                   "status/observed 1 Unknown at Config load", "status/reported 1 Unknown at Config load"}));
  // A fixed resource carries the bit of its own node, here 2 for n2, although its group is allowed
  // on both. No state was set for db, hence the uninitialized reported status.
  EXPECT_EQ(variables(kDb, kDefinition),
            (Lines{"flag/replicate 0 Replicated", "node/mask_0 2", "policy/selection 0 Selection policy set",
                   "resource/class 0 No supporter resource class", "resource/controllable 0 Controllable",
                   "resource/disallowed 0 Allowed at Config load", "resource/mandatory 1 Mandatory",
                   "resource/nature 1 Fixed", "status/automation 4 Unknown at Config load",
                   "status/observed 1 Unknown at Config load", "status/reported 32768 Uninitialized status"}));
  // A node has no mask and no replicate flag. It brings node/excluded and status/binding instead,
  // and is reported Online from the start.
  EXPECT_EQ(variables(kN2, kDefinition),
            (Lines{"node/excluded 0 Included at config refresh", "policy/selection 0 Selection policy set",
                   "resource/class 0 No supporter resource class",
                   "resource/controllable 1 Nodes are never controllable", "resource/disallowed 0 Allowed at Config load",
                   "resource/mandatory 1 Nodes are always mandatory", "resource/nature 32 Node",
                   "status/automation 4 Unknown at Config load", "status/binding 2 Nodes are always bound",
                   "status/desired/default 1 Node Nominal State: Online", "status/observed 1 Unknown at Config load",
                   "status/reported 512 Online"}));
  // The nested group is a member of the top group's agent, with its own nominal request.
  EXPECT_EQ(requests(kTop), (Lines{"desiredStatus droma 8 0x740000"}));
  // The request value is 4 where top has 8, which follows from the nominal state 2 given in the
  // constructor.
  EXPECT_EQ(requests(kInner), (Lines{"desiredStatus droma 4 0x720000"}));
}

TEST_F(Translation, TheNewBinderReadsNoBindFormsAndFloatingResourcesAreMoveGroups) {
  start(true);
  // Members that are groups and members that are resources now share the plain HasMember, so the
  // difference seen under the old binder is gone.
  EXPECT_EQ(relationships(kTop), (Lines{std::string("HasMember -> ") + kApp, std::string("HasMember -> ") + kInner,
                                        std::string("HasMember -> ") + kIp, "InCluster -> Cluster"}));
  // HasMember takes the place of Selectable, while the numbered Selects links stay as they were.
  EXPECT_EQ(relationships(kIp), (Lines{std::string("HasMember -> ") + kIp1, std::string("HasMember -> ") + kIp2,
                                       "InCluster -> Cluster", std::string("Selects/1 -> ") + kIp1,
                                       std::string("Selects/2 -> ") + kIp2}));
  EXPECT_EQ(relationships(kApp), (Lines{std::string("Collocated/IfOnline -> ") + kIp,
                                        std::string("DependsOn/IfOnline -> ") + kIp, std::string("RunsOn -> ") + kN1}));
  ASSERT_NE(engine(kIp), nullptr);
  // The cast gives null for a resource that is not a group, so this shows that the selector was
  // built as a group object.
  EXPECT_NE(engine(kIp)->castToResourceGroup(), nullptr);
}

TEST_F(Translation, DefinitionTextsNameTheModelObjectAndThePass) {
  start();
  QelResource* r = engine(kApp);
  ASSERT_NE(r, nullptr);
  // The variable holds a text that ObjectIds turns back into the model object, which is how an
  // engine resource leads back to app.
  EXPECT_EQ(zolm::ObjectIds::resolve(r->getVarStr("config/pointer")), app);
  char token[16];
  // The text form of the token is lowercase hexadecimal without a prefix, so the expected string
  // is printed the same way.
  std::snprintf(token, sizeof(token), "%lx", static_cast<unsigned long>(bridge_->configToken()));
  EXPECT_STREQ(r->getVarStr("config/token"), token);
  // The same variable also answers as a number, compared here as an unsigned int.
  EXPECT_EQ(r->getVarInt("config/token"), static_cast<unsigned>(bridge_->configToken()));
  EXPECT_EQ(zolm::ObjectIds::resolve(engine(kN1)->getVarStr("config/pointer")), n1);
}

TEST_F(Translation, AGroupReachedTwiceInOnePassIsProcessedOnce) {
  // The nested group is a member of the top group and the target of its relationship.
  relate(top, STARTAFTER, NOCONDITION, {inner});
  start();
  EXPECT_TRUE(traced("Previously processed on this pass"));
  // Both links to inner are kept, as member and as StartsAfter target. Processing it once must not
  // drop the second relationship.
  EXPECT_EQ(relationships(kTop), (Lines{std::string("HasMember -> ") + kInner, "InCluster -> Cluster",
                                        std::string("StartsAfter -> ") + kInner,
                                        std::string("bind/HasMember -> ") + kApp,
                                        std::string("bind/HasMember -> ") + kIp}));
  // A second run over inner would show here as repeated or changed links; the list is the same as
  // without the extra relationship.
  EXPECT_EQ(relationships(kInner), (Lines{"InCluster -> Cluster", std::string("bind/HasMember -> ") + kDb}));
}

TEST_F(Translation, AMemberOfTwoGroupsGetsTheIntersectionOfTheirNodes) {
  Node* n3 = node("n3");
  // This group allows n2 and n3, mask 2 + 4 = 6, while top allows mask 3. The shared member can
  // keep 3 & 6 = 2, which is n2.
  RG* other = group("other", equivalency("two", {n2, n3}));
  other->chgResinList(CHG_ADD, MBRS, ip, false, false);  // ip is a member of both groups
  start();
  // The pass that declares top first (it becomes the newest tree) meets ip again in other.
  inLine(DELETE_TREE, top->getRoot());
  // Deleting the tree and defining it again changes the order in which the two groups are met, so
  // ip is first declared with top's mask and then narrowed by other.
  inLine(DEFINE_TREE, top->getRoot());
  EXPECT_TRUE(traced("MakeResource: Node mask changed!"));
  EXPECT_EQ(variables(kIp, {"node/mask_0"}), (Lines{"node/mask_0 2"}));
  // Its constituents are processed again with the narrower mask: the one on n1 is disallowed.
  EXPECT_EQ(variables(kIp1, {"node/mask_0", "resource/disallowed"}),
            (Lines{"resource/disallowed 1 Disallowed at Refresh"}));
  // The constituent on n2 keeps 2 & 2 = 2 and stays allowed.
  EXPECT_EQ(variables(kIp2, {"node/mask_0", "resource/disallowed"}),
            (Lines{"node/mask_0 2", "resource/disallowed 0 Allowed at Refresh"}));
}

TEST_F(Translation, AFloatingResourceWithoutANodeListRunsWhereItsConstituentsAre) {
  // The last argument, false, creates the resource without a node list of its own, so the mask has
  // to come from its constituents.
  floating("any", top, {n1, n2}, testClass, false);
  start();
  const char* any = "any/Float/NRV.Test";
  // Bit 1 from the constituent on n1 and bit 2 from the one on n2 add up to 3, and the resource is
  // allowed.
  EXPECT_EQ(variables(any, {"node/mask_0", "resource/disallowed"}),
            (Lines{"node/mask_0 3", "resource/disallowed 0 Allowed at Config load"}));
  EXPECT_EQ(relationships(any), (Lines{"InCluster -> Cluster", "Selectable -> any/Fixed/NRV.Test/n1",
                                       "Selectable -> any/Fixed/NRV.Test/n2", "Selects/1 -> any/Fixed/NRV.Test/n1",
                                       "Selects/2 -> any/Fixed/NRV.Test/n2"}));
  EXPECT_FALSE(traced("no node list"));
}

TEST_F(Translation, AFixedResourceNotDiscoveredYetIsLeftOutAndTheRestIsDeclared) {
  // A member whose node is down when the configuration is built: no node, no name yet.
  undiscovered(top, testClass);
  start();
  // Leaving a member out is not an error: the sequence still ends with RC_OK and the group and its
  // other members are declared.
  EXPECT_EQ(bridge_->getRc(), RC_OK);
  EXPECT_NE(engine(kApp), nullptr);
  EXPECT_NE(engine(kTop), nullptr);
  // A null name or node printed into an engine name would read "(null)", so a half-built object
  // would show up here.
  for (const std::string& name : objects()) EXPECT_EQ(name.find("(null)"), std::string::npos) << name;
  EXPECT_TRUE(traced("left out until it is discovered"));
}

TEST_F(Translation, AConstituentWithoutItsNameYetIsLeftOutUntilItIsNamed) {
  // A selection event may list a constituent before the event that carries its name: the
  // synchronisation declares the rest, and the constituent once it has its name.
  Resource* web = floating("web", top, {n1, n2}, appClass);
  // The caller owns the list that getConstituents() returns; the unique_ptr frees it at the end of
  // the test.
  std::unique_ptr<ObjList> constituents(web->getConstituents());
  // The last entry is the constituent on n2, as the expected links below show.
  auto* late = static_cast<Resource*>(constituents->back());
  late->setName(nullptr);
  start();
  EXPECT_EQ(bridge_->getRc(), RC_OK);
  const char* kWeb = "web/Float/NRV.Application";
  const char* kWeb1 = "web/Fixed/NRV.Application/n1";
  const char* kWeb2 = "web/Fixed/NRV.Application/n2";
  // Both links to the unnamed constituent are absent, Selectable as well as Selects/2. The one on
  // n1 keeps number 1.
  EXPECT_EQ(relationships(kWeb), (Lines{"InCluster -> Cluster", std::string("Selectable -> ") + kWeb1,
                                        std::string("Selects/1 -> ") + kWeb1}));
  // An empty model name would give an engine name that starts with the slash, such as
  // "/Fixed/NRV.Application/n2".
  for (const std::string& name : objects()) EXPECT_NE(name.front(), '/') << name;
  EXPECT_TRUE(traced("left out until it is named"));
  late->setName("web");
  // Declaring the tree again is enough to add the constituent; the tree need not be deleted first.
  EXPECT_EQ(inSequence([&] { return bridge_->defineTree(top->getRoot()); }), RC_OK);
  EXPECT_EQ(relationships(kWeb),
            (Lines{"InCluster -> Cluster", std::string("Selectable -> ") + kWeb1, std::string("Selectable -> ") + kWeb2,
                   std::string("Selects/1 -> ") + kWeb1, std::string("Selects/2 -> ") + kWeb2}));
}

// A fixed member that discovery places on another thread while the bridge reads it: its node is
// set just after the given read of its node through fixedNode() has answered.
class PlacedWhileRead : public ModelResource {
 public:
  using ModelResource::ModelResource;
  // Resets the counter, so reads made before arming do not count. With read = 1 the first call to
  // fixedNode() after this one triggers the placement.
  void placeAfter(int read, Node* node) {
    reads_ = 0;
    at_ = read;
    node_ = node;
  }
  // The answer is taken before the node is set, so the triggering read still reports the old state
  // and the next one sees the node. Doing this inside the read gives a repeatable interleaving
  // without a second thread.
  ResBase* fixedNode() override {
    ResBase* answer = ModelResource::fixedNode();
    // The counter is raised before the comparison, so the default at_ of 0 matches no read.
    // Clearing node_ afterwards makes the placement happen once.
    if (++reads_ == at_ && node_ != nullptr) {
      node_->addResource(this);
      setNode(node_);
      node_ = nullptr;
    }
    return answer;
  }

 private:
  // Until placeAfter() is called these defaults make the class behave like its base.
  int reads_ = 0;
  int at_ = 0;
  Node* node_ = nullptr;
};

TEST_F(Translation, AFixedResourcePlacedWhileItsTreeIsDeclaredKeepsOneName) {
  // Whichever read the node comes after, every step of the declaration finds the member by the
  // same name: declared with its node, or left out for the next synchronisation.
  start();
  // Moves the arrival of the node through eight successive reads. The members stay in top, so
  // later rounds declare the earlier ones again as well.
  for (int read = 1; read <= 8; ++read) {
    SCOPED_TRACE(read);
    auto* late = undiscovered<PlacedWhileRead>(top, testClass);
    // A different name per round, late1 to late8, keeps the engine names distinct, since all of
    // them end up on n1.
    late->setName(("late" + std::to_string(read)).c_str());
    late->placeAfter(read, n1);
    EXPECT_EQ(inSequence([&] { return bridge_->defineTree(top->getRoot()); }), RC_OK);
    EXPECT_EQ(bridge_->getRc(), RC_OK);
    // A name built from a read before the placement would contain "(null)", and a later step using
    // the new node would look for another name.
    for (const std::string& name : objects()) EXPECT_EQ(name.find("(null)"), std::string::npos) << name;
  }
}

TEST_F(Translation, AGroupWithoutAnAllowedNodeOfItsParentIsDisallowedWithItsMembers) {
  Node* n3 = node("n3");
  // The group allows mask 4 and its parent mask 3, so 4 & 3 = 0 and no node is left.
  RG* lone = group("lone", n3);  // allowed on n3 only, nested under a group of n1 and n2
  Resource* on3 = fixed("on3", lone, n3, testClass);
  nest(lone, top);
  (void)on3;
  start();
  EXPECT_EQ(variables("lone/ResGroup/NRV.ResourceGroup", {"node/mask_0", "node/mask_1", "resource/disallowed"}),
            (Lines{"resource/disallowed 1 Disallowed at Config load"}));
  // The member is disallowed as well, although its own node n3 is one its group allows.
  EXPECT_EQ(variables("on3/Fixed/NRV.Test/n3", {"node/mask_0", "resource/disallowed"}),
            (Lines{"resource/disallowed 1 Disallowed at Config load"}));
}

TEST_F(Translation, ANodeDefinedLaterIsANodeOfItsOwnSource) {
  start();
  Node* n3 = node("n3");
  // Set before the node is defined, so the definition itself must carry the exclusion to the
  // engine.
  n3->setExcluded(true, false);
  inLine(DEFINE_NODE, n3);
  const std::string name = "n3/Node/NRV.PeerNode";
  // As third node n3 gets bit 4, that is 1 shifted left by two. node/block is asked for and gives
  // no line.
  EXPECT_EQ(variables(name, {"node/block", "node/bit", "node/excluded", "resource/nature"}),
            (Lines{"node/bit 4", "node/excluded 1 Excluded at config refresh", "resource/nature 32 Node"}));
  EXPECT_EQ(relationships(name), (Lines{"InCluster -> Cluster"}));
  // Slots count from 1, so slot 3 belongs to bit 4.
  EXPECT_EQ(bridge_->nodeInSlot(3), n3);
}

TEST_F(Translation, RelationshipNames) {
  start();  // the old binder
  // The bind flag changes the name for the start, stop, dependency and force-down kinds; rows such
  // as COLLOCATE and SHADOW show it being ignored. NOCONDITION adds no suffix, and DEPENDSON and
  // DEPENDSONANY share one name.
  struct Case {
    uint32_t kind, condition;
    bool bind;
    const char* name;
  } cases[] = {
      {NONE, NOCONDITION, false, "None"},
      {COLLOCATE, IFONLINE, true, "Collocated/IfOnline"},
      {ANTICOLLOCATE, IFOFFLINE, false, "AntiCollocated/IfOffline"},
      {AFFINITY, IFNOTONLINE, true, "Affinity/IfNotOnline"},
      {ANTIAFFINITY, IFNOTOFFLINE, false, "AntiAffinity/IfNotOffline"},
      {STARTABLE, IFPOSSIBLE, true, "IsStartable/IfPossible"},
      {STARTAFTER, NOCONDITION, true, "bind/StartsAfter"},
      {STARTAFTER, NOCONDITION, false, "StartsAfter"},
      {DEPENDSON, IFONLINE, true, "bind/DependsOn/IfOnline"},
      {DEPENDSONANY, NOCONDITION, true, "bind/DependsOn"},
      {STOPSAFTER, IFNOTOFFLINE, true, "bind/StopsAfter/IfNotOffline"},
      {FORCEDOWN, NOCONDITION, true, "bind/ForceDown"},
      {SHADOW, NOCONDITION, true, "Shadow"},
      {MAKESWAY, IFPOSSIBLE, true, "MakesWay/IfPossible"},
  };
  for (const Case& c : cases) {
    // The longest name in the table, "bind/StopsAfter/IfNotOffline", takes 28 characters plus the
    // terminator, so it fits.
    char name[32];
    // Starting from RC_OK makes the check at the end of the loop speak for this row alone.
    bridge_->setRcForTest(RC_OK);
    bridge_->makeRelName(c.bind, c.kind, c.condition, name);
    EXPECT_STREQ(name, c.name) << c.kind << " " << c.condition << " " << c.bind;
    EXPECT_EQ(bridge_->getRc(), RC_OK);
  }
  char name[32];
  // An unknown kind adds no name and no bind prefix, but the condition is still appended and the
  // return code becomes RC_SNO.
  bridge_->makeRelName(true, 13, IFONLINE, name);
  EXPECT_STREQ(name, "/IfOnline");
  EXPECT_EQ(bridge_->getRc(), RC_SNO);
  bridge_->setRcForTest(RC_OK);
  // A null buffer is reported through the return code instead of being written to.
  bridge_->makeRelName(false, COLLOCATE, NOCONDITION, nullptr);
  EXPECT_EQ(bridge_->getRc(), RC_OH_NO);
  bridge_->setRcForTest(RC_OK);
  // With the new binder no name carries the bind form.
  droma_.setOperationalFlags(zolm::NewBinderBit);
  // The flag set on droma_ is followed by a work item that passes it on, and the name is asked for
  // after both.
  runDromaWork(SET_OPERATIONAL_FLAGS, zolm::NewBinderBit);
  // The same arguments gave "bind/DependsOn/IfOnline" in the table above.
  bridge_->makeRelName(true, DEPENDSON, IFONLINE, name);
  EXPECT_STREQ(name, "DependsOn/IfOnline");
}

TEST_F(Translation, AGroupDependsOnAGroupPlainlyAndOnASelectorInTheBindForm) {
  RG* other = group("other", nodes);
  fixed("x", other, n1, testClass);
  // One relationship with two targets of different kinds: the form of the dependency is chosen per
  // target, not per relationship.
  relate(top, DEPENDSON, IFONLINE, {other, ip});
  start();
  const Lines rels = relationships(kTop);
  // Looks for whole lines and ignores the rest, because the list also holds top's member and
  // cluster links.
  auto has = [&](const std::string& line) { return std::find(rels.begin(), rels.end(), line) != rels.end(); };
  EXPECT_TRUE(has("DependsOn/IfOnline -> other/ResGroup/NRV.ResourceGroup"));
  EXPECT_TRUE(has("Collocated/IfOnline -> other/ResGroup/NRV.ResourceGroup"));
  EXPECT_TRUE(has(std::string("bind/DependsOn/IfOnline -> ") + kIp));
  EXPECT_TRUE(has(std::string("Collocated/IfOnline -> ") + kIp));
}

TEST_F(Translation, ATreeRemovedFromTheChainGoesFromTheEngineAtTheNextPass) {
  start();
  // Makes sure the member was there, so that the null checks after the deletion mean something.
  ASSERT_NE(engine(kApp), nullptr);
  inLine(DELETE_TREE, top->getRoot());
  EXPECT_EQ(engine(kTop), nullptr);
  // The members go with their group, not just the group itself.
  EXPECT_EQ(engine(kApp), nullptr);
  EXPECT_NE(engine(kN1), nullptr);  // nodes are a source of their own
}

}  // namespace
}  // namespace bridge_test
