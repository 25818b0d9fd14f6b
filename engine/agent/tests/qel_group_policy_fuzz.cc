// Fuzz target: group and member policy texts. The input is split at its first newline into a
// group policy and a member policy, both applied to a server group (which hands its keys to the
// move and basic groups) with two members, and the group is evaluated. Every input gets a new
// group and members, deleted again afterwards, so nothing one input sets (word lists, targets)
// carries over to the next.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/agent/qel_group.h"
#include "engine/core/qel_structure.h"
#include "engine/core/qel_zolme.h"

namespace {

struct Fixture {
  Fixture() {
    engine = new Qel_ZOLME();
    QelStructure* s = QelStructure::current;
    s->createRole("GroupObserver", 1, 0)->createOrder(1, 0, "StatusUpdate", nullptr);
    s->createRole("GroupAutomater", 0, 0)->createOrder(1, 0, "MakeAvailable", nullptr);
  }
  Qel_ZOLME* engine;
};

// The group first, then its members.
std::vector<QelResource*> makeGroup() {
  QelStructure* s = QelStructure::current;
  auto* group = static_cast<QelServerGroup*>(s->createResource("S", 0, s->locateResourceGroupFactory("Server")));
  std::vector<QelResource*> made{group};
  for (const char* id : {"node1", "node10"}) {
    QelResource* r = s->createResource(id, 0);
    r->setVar("status/observed", 512, "Available");
    r->setVarInt("correlation/isViable", 1);
    group->addGroupMember(r, r->getId().getHandle());
    made.push_back(r);
  }
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture f;
  const std::vector<QelResource*> made = makeGroup();
  auto* group = static_cast<QelServerGroup*>(made[0]);
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = in.find('\n');
  const std::string groupPolicy = in.substr(0, nl);
  const std::string memberPolicy = nl == std::string::npos ? std::string() : in.substr(nl + 1);
  group->setGroupPolicy(groupPolicy.c_str());
  group->setGroupMemberPolicy("node1", memberPolicy.c_str());
  QelStructure::current->evaluate(nullptr, 0);
  for (auto it = made.rbegin(); it != made.rend(); ++it) (*it)->getResourceFactory()->deleteResource(*it);
  QelStructure::current->evaluate(nullptr, 0);
  return 0;
}
