// Fuzzes the text of daemon request 777 (a resource handle in hexadecimal numbers or an engine
// name with a section suffix), as a requester outside the daemon sends it, through the whole
// diagnostics report over a tree the engine holds (a node, a group and a fixed resource,
// declared with the trees test deck) in a temporary install root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "daemon/bridge/zolmq.h"
#include "daemon/core/class_info.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/tavelun_daemon.h"
#include "daemon/core/worker.h"
#include "testing/test_env.h"

namespace {

struct LoadedTree {
  LoadedTree() {
    droma.setGroupStateForTest(true, true, 1);
    daemonContext().engineQueue = &queue;
    droma.mapInsert(testClass.getClassId(), &testClass);
    zq_resource_handle_t nh = cu_make_resource_handle_1(1, 1, 0x101, 1, true);
    auto* n1 = new Node(&droma, "n1", 1, 0x101, &nh, nullptr, RMC_OPSTATE_ONLINE);
    zq_resource_handle_t gh = cu_make_resource_handle_1(17, 1, 0x101, 5, false);
    auto* web = new RG(&droma, &gh, &nh, "web", 0, 0, RMC_OPSTATE_ONLINE, nullptr, n1, nullptr, nullptr);
    zq_resource_handle_t rh = cu_make_resource_handle_1(48, 1, 0x101, 6, true);
    zq_resource_handle_t mh = cu_make_resource_handle_1(18, 1, 0x101, 7, false);
    auto* app = new Resource(&droma, "web", &mh, &rh, 1, &testClass, RESOURCE, nullptr, false, ORDEREDPOLICY, nullptr, nullptr);
    app->setName("app");
    app->setNode(n1);
    n1->addResource(app);
    app->setRG(web);
    app->setRoot(web->getRoot());
    web->chgResinList(CHG_ADD, MBRS, app, false, false);
    queue.startQueueForTest(&droma);
    droma.setLogicDeck((std::string(ZQ_BRIDGE_DECK_DIR) + "/trees.dvs").c_str());
    queue.enqueue(new ResWork(&droma, START_ZOLM, 1), false);
    queue.runBatchForTest();
    daemonContext().gZOLMQ = true;
  }
  zq::testing::TempRoot root;  // the engine's history and a "/trace" request write under it
  DROMA droma{DROMA::NoServicesForTest{}};
  ZOLMQ queue{&droma};
  ClassInfo testClass{48, 0x8204, "NRV.Test"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static LoadedTree* tree = new LoadedTree();  // kept for the process's life
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string answer = TavelunDaemon::diagnosticsReport(&tree->droma, text.c_str());
  if (answer.rfind("Query resource [", 0) != 0) __builtin_trap();
  return 0;
}
