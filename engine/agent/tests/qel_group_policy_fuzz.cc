// Fuzz target: group and member policy texts. The input is split at its first newline into a
// group policy and a member policy, both applied to a server group (which hands its keys to the
// move and basic groups) with two members, and the group is evaluated; the policies are removed
// again so that nothing grows across runs.
#include <cstddef>
#include <cstdint>
#include <string>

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
    group = static_cast<QelServerGroup*>(s->createResource("S", 0, s->locateResourceGroupFactory("Server")));
    for (const char* id : {"node1", "node10"}) {
      QelResource* r = s->createResource(id, 0);
      r->setVar("status/observed", 512, "Available");
      r->setVarInt("correlation/isViable", 1);
      group->addGroupMember(r, r->getId().getHandle());
    }
  }
  Qel_ZOLME* engine;
  QelServerGroup* group;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture f;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = in.find('\n');
  const std::string groupPolicy = in.substr(0, nl);
  const std::string memberPolicy = nl == std::string::npos ? std::string() : in.substr(nl + 1);
  f.group->setGroupPolicy(groupPolicy.c_str());
  f.group->setGroupMemberPolicy("node1", memberPolicy.c_str());
  QelStructure::current->evaluate(nullptr, 0);
  f.group->removeGroupMemberPolicy(QelStructure::current->locateHandle("node1"));
  // Word lists would otherwise keep every word ever given.
  std::string words;
  for (const QelImmStr* list : {&f.group->getPolicyAvoid(), &f.group->getPolicyExclude()}) {
    if (!list->isNull()) words += std::string(" ") + QelImmStr::getText(list->getHandle()).c_str();
  }
  f.group->setGroupPolicy(("INCLUDE=" + words).c_str());
  return 0;
}
