// What the model sends its objects' resource control points through ControlPoints: a model object
// is bound to its control point while it lives and unbound when it goes (else the framework's
// next report reads a freed object), and a group's and a relationship's values reach the dynamic
// attribute that shows them.
#include "daemon/core/control_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/messages.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"

namespace {

// Records the bindings of model objects and shows the attributes; the class control points are
// not asked for.
class RecordingPoints : public ControlPoints {
 public:
  struct Call {
    std::string what;  // "bindGroup", ...
    qopl_rmf2v::RMRcp* rcp;
    const void* object;
  };
  std::vector<Call> calls;

  // The calls about rcp of one kind.
  std::vector<Call> of(qopl_rmf2v::RMRcp* rcp, const std::string& what) const {
    std::vector<Call> out;
    for (const Call& c : calls) {
      if (c.rcp == rcp && c.what == what) out.push_back(c);
    }
    return out;
  }

  qopl_rmf2v::RMRccp* newClassControlPoint(ControlClass, const char*, rm_object_type, qopl_rmf2v::RMRmcp*,
                                           DROMA*) override {
    ADD_FAILURE() << "newClassControlPoint";
    return nullptr;
  }
  qopl_rmf2v::RMRccp* ofClass(ControlClass, qopl_rmf2v::RMRccp*) override { return nullptr; }
  void keepClassControlPoint(ControlClass, qopl_rmf2v::RMRccp*) override {}
  bool hasClassControlPoint(ControlClass) override { return false; }
  void deleteClassControlPoint(ControlClass) override {}
  bool dataInRegistry(ControlClass, qopl_rmf2v::RMRccp*) override { return false; }
  uint32_t readActiveVersion() override { return 0; }
  void replicateActiveVersion() override {}
  void readControlSettings() override {}
  void buildEquivalencies() override {}
  void buildGroups() override {}
  void buildManagedResources(unsigned, zq_resource_handle_t) override {}
  void buildRelationships(bool) override {}
  void buildAll(ControlClass, qopl_rmf2v::RMRccp*) override {}
  void readControlSettingsOf(qopl_rmf2v::RMRccp*) override {}
  cu_error_t* replicateControlDefinition(qopl_rmf2v::RMRccp*) override { return nullptr; }
  int submitClassAction(RMACSessionV1&, RMACInvokeClassActionRequestV1&, unsigned&, cu_error_t*&) override {
    return 0;
  }

  void bindGroup(qopl_rmf2v::RMRcp* rcp, RG* group) override { bound("bindGroup", rcp, group); }
  void bindResource(qopl_rmf2v::RMRcp* rcp, Resource* resource) override { bound("bindResource", rcp, resource); }
  void bindRelationship(qopl_rmf2v::RMRcp* rcp, ManagedRelationship* relationship) override {
    bound("bindRelationship", rcp, relationship);
  }
  void bindEquivalency(qopl_rmf2v::RMRcp* rcp, Equivalency* equivalency) override {
    bound("bindEquivalency", rcp, equivalency);
  }
  // Sees each attribute while its value is alive: target "group" or "relationship".
  std::function<void(const char* target, qopl_rmf2v::RMRcp* rcp, int id, zq_value_t* value)> onAttribute =
      [](const char*, qopl_rmf2v::RMRcp*, int, zq_value_t*) {};
  void setGroupAttribute(qopl_rmf2v::RMRcp* rcp, int id, zq_value_t* value) override {
    onAttribute("group", rcp, id, value);
  }
  void setRelationshipAttribute(qopl_rmf2v::RMRcp* rcp, int id, zq_value_t* value) override {
    onAttribute("relationship", rcp, id, value);
  }

 private:
  template <class T>
  void bound(const char* what, qopl_rmf2v::RMRcp* rcp, T* object) {
    calls.push_back({what, rcp, object != nullptr ? dynamic_cast<const void*>(object) : nullptr});
  }
};

// Installs the recording port for one test; the model objects are made without the singleton.
class ControlPointsPort : public ::testing::Test {
 protected:
  ControlPointsPort() : saved_(daemonContext().controlPoints) { daemonContext().controlPoints = &points; }
  ~ControlPointsPort() override { daemonContext().controlPoints = saved_; }

  static zq_resource_handle_t handle(uint16_t cls, uint64_t seq) { return cu_make_resource_handle_1(cls, 1, 0x101, seq, false); }
  // Stands for a control point; the model never looks inside one.
  qopl_rmf2v::RMRcp* rcp(int n) { return reinterpret_cast<qopl_rmf2v::RMRcp*>(&tokens_[n]); }
  RG* group(qopl_rmf2v::RMRcp* r) {
    zq_resource_handle_t h = handle(17, 1);
    return new RG(nullptr, &h, nullptr, "g", 0, 0, RMC_OPSTATE_OFFLINE, r, nullptr, nullptr, nullptr);
  }
  // Without the singleton's lists nobody sweeps what a group made for itself (its tree's root and
  // the resource that stands for it): this does, after the object (an equivalency sweeps its own).
  static void destroy(ResBase* object) {
    auto* g = typeid(*object) == typeid(RG) ? static_cast<RG*>(object) : nullptr;
    Root* root = g != nullptr ? g->getRoot() : nullptr;
    Resource* standIn = g != nullptr ? g->getRGToRsrc(false) : nullptr;
    delete object;
    delete standIn;
    delete root;
  }

  RecordingPoints points;

 private:
  ControlPoints* saved_;
  char tokens_[4] = {};
};

TEST_F(ControlPointsPort, AModelObjectIsBoundToItsControlPointUntilItGoes) {
  struct Case {
    const char* bind;
    std::function<ResBase*(qopl_rmf2v::RMRcp*)> make;
  } cases[] = {
      {"bindGroup", [&](qopl_rmf2v::RMRcp* r) { return group(r); }},
      {"bindEquivalency",
       [&](qopl_rmf2v::RMRcp* r) {
         zq_resource_handle_t h = handle(20, 2);
         return new Equivalency(nullptr, &h, "e", nullptr, nullptr, ANY, 1, nullptr, r);
       }},
      {"bindResource",
       [&](qopl_rmf2v::RMRcp* r) {
         zq_resource_handle_t h = handle(48, 3);
         return new Resource(nullptr, "g", nullptr, &h, 0, nullptr, RESOURCE, r, false, ORDEREDPOLICY, nullptr, nullptr);
       }},
      {"bindRelationship",
       [&](qopl_rmf2v::RMRcp* r) {
         zq_resource_handle_t h = handle(19, 4);
         zq_resource_handle_t source = handle(48, 5);
         return new ManagedRelationship(nullptr, &h, &source, nullptr, DEPENDSON, NOCONDITION, "rel", r);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bind);
    points.calls.clear();
    ResBase* object = c.make(rcp(0));
    auto binds = points.of(rcp(0), c.bind);
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_EQ(binds[0].object, dynamic_cast<const void*>(object));
    destroy(object);
    binds = points.of(rcp(0), c.bind);
    ASSERT_EQ(binds.size(), 2u);
    EXPECT_EQ(binds[1].object, nullptr);
  }
}

TEST_F(ControlPointsPort, GroupAndRelationshipValuesReachTheirDynamicAttributes) {
  std::unique_ptr<RG, void (*)(ResBase*)> g(group(rcp(1)), &destroy);
  ResBase relationship;
  zq_resource_handle_t rh = handle(19, 6);
  relationship.setpRcp(rcp(2), &rh);
  ResBase resource;
  resource.setpRcp(rcp(3), &rh);
  const std::string problem = tavelunMsgText(20);

  auto text = [](const char* want) {
    return [want](zq_value_t* v) { EXPECT_EQ(std::string(v->ptr_char), want); };
  };
  auto endsWithProblem = [&](zq_value_t* v) {
    std::string shown = v->ptr_char;
    EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), problem.size())), problem) << shown;
  };
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* target;  // null: nothing is shown
    qopl_rmf2v::RMRcp* rcp;
    int id;
    std::function<void(zq_value_t*)> check;
  } cases[] = {
      {"state", [&] { g->setRGState(RMC_OPSTATE_ONLINE); }, "group", rcp(1), 1,
       [](zq_value_t* v) { EXPECT_EQ(v->val_uint32, static_cast<uint32_t>(RMC_OPSTATE_ONLINE)); }},
      {"top group", [&] { g->setRGTopGroup("outer"); }, "group", rcp(1), 2, text("outer")},
      {"move status", [&] { g->setRGMoveStatus(3, nullptr); }, "group", rcp(1), 4,
       [](zq_value_t* v) { EXPECT_EQ(v->ptr_sd->elems[0].value.val_uint32, 3u); }},
      {"group problem", [&] { g->setConfigValidity(RESGROUP, 20, true); }, "group", rcp(1), 5, endsWithProblem},
      {"relationship problem", [&] { relationship.setConfigValidity(RELATIONSHIP, 20, true); }, "relationship",
       rcp(2), 1, text(problem.c_str())},
      {"relationship problem solved", [&] { relationship.setConfigValidity(RELATIONSHIP, 20, false); },
       "relationship", rcp(2), 1, text("")},
      {"resource problem", [&] { resource.setConfigValidity(RESOURCE, 20, true); }, nullptr, nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int shown = 0;
    points.onAttribute = [&](const char* target, qopl_rmf2v::RMRcp* r, int id, zq_value_t* v) {
      ++shown;
      if (c.target == nullptr) return;
      EXPECT_STREQ(target, c.target);
      EXPECT_EQ(r, c.rcp);
      EXPECT_EQ(id, c.id);
      if (std::string(target) == c.target && id == c.id) c.check(v);
    };
    c.act();
    EXPECT_EQ(shown, c.target != nullptr ? 1 : 0);
  }
  points.onAttribute = [](const char*, qopl_rmf2v::RMRcp*, int, zq_value_t*) {};
}

}  // namespace
