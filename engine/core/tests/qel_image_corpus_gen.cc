// Writes the seed images of the image fuzz target into the folder given as its argument:
//   policy_engine  a policy defined by a work item: roles and orders, propagation rules, a global
//                  procedure as a trigger action, chains of resources under basic groups with a
//                  relationship class, dependency and condition, a timer, a message, a time
//                  reference, a variable history, an event, a request and recorded histories
//   groups_engine  move, server and automation-manager groups with members, member policies and
//                  their requests after an evaluation
// Run: engine_core_image_corpus_gen engine/core/tests/image_corpus
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/agent/qel_group.h"
#include "engine/base/ifile.h"
#include "engine/core/qel_admin_structure.h"
#include "engine/core/qel_zolme.h"
#include "engine/core/tests/policy_rules.h"
#include "engine/dv/testing/qel_dv_builder.h"
#include "engine/dv/testing/qel_dv_test_support.h"
#include "engine/pcode/qel_pcode.h"
#include "engine/store/qel_persistent_media.h"
#include "engine/store/qel_persistent_storage.h"

namespace {

using B = QelDvBuilder;
using P = QelPCode;

// Two engine states are built one after the other in a single engine object, each written out by
// save as soon as it stands. definePolicy goes through work items, which run executes, printing
// the return code rows to stderr when one ends above 4. defineGroups instead calls the current
// structure directly and ends with an evaluation, so the second image also holds what that
// evaluation left. main fixes the order: private root folder, engine, software agent, policy,
// save, reinit, groups, save.
bool run(Qel_ZOLME& engine, const B& b, const char* what) {
  std::vector<std::uint32_t> words = b.build(false, false);
  char* response = nullptr;
  int length = 0;
  // The length goes in as bytes, four for each word of the built vector.
  const int rc = engine.executeWorkitem(words.data(), int(words.size() * 4), &response, &length);
  // A code up to 4 counts as a pass, warnings included, so its rows are not printed.
  if (rc > 4 && response) {
    const QelDvParsedVector answer = QelDvParsedVector::parse(response, std::size_t(length));
    if (const auto* t = answer.table(QelDataVector::OutMsg::cuRetCodeTableId)) {
      for (const auto& row : t->rows) {
        // The first cell prints in decimal and the second in hex without prefix, so 0x1028 appears
        // as 1028. A last cell of 0 means the row has no text to look up.
        std::fprintf(stderr, "%s: %u %x %s\n", what, row.cells[0], row.cells[1],
                     row.cells.back() ? answer.text(row.cells.back()).c_str() : "");
      }
    }
  }
  // The response buffer belongs to the caller. With no response the pointer is still null, which
  // delete[] accepts.
  delete[] response;
  return rc <= 4;
}

void definePolicy(Qel_ZOLME& engine) {
  B b;
  b.procedure("MAIN");
  b.record(P::instUpdateConfiguration, {1, b.str("POLICY")});
  core_test::addPolicyRules(b);
  b.record(P::instAddRelationshipClass, {b.str("Dependencies"), 1, b.str("DependsOn"), 0});
  b.record(P::instAddRelationshipDependency, {b.str("up"), 0, 0x101, 2, 15});
  b.record(P::instAddRelationshipCondition, {b.str("up"), b.str("DependsOn"), 0, 1, 3, 0});
  b.record(P::instSetTimeRef, {b.str("EST"), b.str("eastern"), 0});
  b.record(P::instAddMessage, {b.str("M1"), b.str("first text"), 1, b.str("Operator")});
  b.record(P::instAddVariableHistory, {b.str("state"), 2, 1, b.str("one %TEXT%"), 2, b.str("two")});
  b.record(P::instDefineEvent, {2, 12, 3, 1, 0, 2, b.str("load"), 3, b.str("state")});
  // Two groups with chains of three make 1 + 2 * (3 + 1) = 9 resources, counting the top one.
  core_test::addPolicyGroups(b, 2, 3);
  b.record(P::instCreateTimer, {b.str("T1"), b.str("tick"), b.str("SEND_ONLINE"), b.str("delay"), 0, 0, 0,
                                b.str("Top"), 0});
  b.record(P::instCompleteConfiguration, {});
  run(engine, b, "policy");

  // This has to be a second work item after the first has completed its configuration: it selects
  // "Top" and starts "T1" by name, and both come from the policy.
  B request;
  request.procedure("MAIN");
  request.record(P::instAddByName, {1, request.str("Top")});
  request.record(P::instAddRequest, {request.str("Online"), request.str("operator"), 1, 10, 0, 0, 0, 0, 0, 0, 0});
  request.record(P::instStartTimer, {request.str("T1"), 2, 60000, 0});
  request.record(P::instRecordHistory, {request.str("request placed")});
  run(engine, request, "request");
}

void defineGroups() {
  QelStructure* s = QelStructure::current;
  QelAgent::Order* statusUpdate = s->createRole("GroupObserver", 1, 0)->createOrder(1, 0, "StatusUpdate", nullptr);
  QelAgent::Order* makeAvailable = s->createRole("GroupAutomater", 0, 0)->createOrder(1, 0, "MakeAvailable", nullptr);
  struct Kind {
    const char* nature;
    const char* policy;
    const char* memberPolicy;
  } kinds[] = {{"Move", "AVOID=m1 EXCLUDE=m2", "PREF=1000"}, {"Server", "AVTGT=2 SATTGT=1", "PREF=10"},
               {"Droma", "", ""}, {"Basic", "", ""}};
  for (const Kind& k : kinds) {
    const std::string id = std::string(k.nature) + "Group";
    // The factory found for the nature decides the class of the new resource. The static_cast does
    // not check it, so a nature listed in kinds must have a group factory.
    auto* g = static_cast<QelResourceGroup*>(s->createResource(id.c_str(), 0, s->locateResourceGroupFactory(k.nature)));
    if (!g) continue;
    if (*k.policy) g->setGroupPolicy(k.policy);
    for (int i = 0; i < 3; ++i) {
      QelResource* r = s->createResource((id + "/m" + std::to_string(i)).c_str(), 0);
      // m0 and m1 are "Available" and m2 is "HardDown", so the evaluation meets both states in
      // each group.
      r->setVar("status/observed", i == 2 ? 8 : 512, i == 2 ? "HardDown" : "Available");
      r->setVarInt("status/startable", 1);
      r->setVarInt("correlation/isViable", 1);
      g->addGroupMember(r, r->getId().getHandle());
      // The policy finds its member by the handle used in addGroupMember, hence the add comes
      // first.
      if (*k.memberPolicy) g->setGroupMemberPolicy(r->getId().getHandle(), k.memberPolicy);
      r->sendOrder(statusUpdate);
    }
    g->sendOrder(makeAvailable);
  }
  // One evaluation after the loop covers all groups with their members and the orders sent to
  // them.
  s->evaluate(nullptr, 0);
}

bool save(const std::string& path) {
  IFile* f = QelPersistent::openImageFile(path.c_str(), "wb");
  if (!f) return false;
  // The storage is looked up at each call, so the image holds whatever the engine contains now. A
  // result other than 1 is a failure.
  const bool ok = QelAdmStructure::current->getPersistentStorage()->recordSnapshot(f, 0) == 1;
  IFile::fclose(f);
  delete f;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  // mkdtemp replaces the X characters in place and so needs a writable buffer. ZQ_ROOT is set
  // before the engine is constructed, so the files it writes go below the new folder.
  static std::string root = "/tmp/zq_image_corpus_XXXXXX";
  if (::mkdtemp(root.data())) ::setenv("ZQ_ROOT", root.c_str(), 1);
  const std::string folder = argv[1];
  Qel_ZOLME engine;
  // The agent must exist before definePolicy, whose resources are linked to it.
  engine.defineSoftwareAgent("DROMA_Agent/AGT");
  definePolicy(engine);
  if (!save(folder + "/policy_engine")) return 1;
  // Without this the policy's resources and rules would also end up in the groups image.
  engine.reinit();
  defineGroups();
  if (!save(folder + "/groups_engine")) return 1;
  std::printf("%u resources in the groups engine\n", QelStructure::current->getNumberOfResources());
  return 0;
}
