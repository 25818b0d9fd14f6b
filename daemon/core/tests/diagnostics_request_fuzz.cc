// Fuzzes the text of daemon request 777 (a resource handle in hexadecimal numbers or an engine
// name with a section suffix), as a requester outside the daemon sends it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/bridge/zolmq.h"
#include "daemon/core/droma.h"
#include "daemon/core/tavelun_daemon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DROMA* droma = [] {
    auto* d = new DROMA(DROMA::NoServicesForTest{});
    d->setGroupStateForTest(true, true, 1);
    static ResBase rg;
    rg.setName("web");
    zq_resource_handle_t h{};
    h.header[0] = 0x4001;
    h.header[1] = 5;
    rg.setRsrcHndl(&h);
    d->enqueue(LISTRG, &rg);
    auto* queue = new ZOLMQ();
    queue->startQueueForTest(d);
    gpZOLMQ = queue;
    gZOLMQ = true;
    gpDROMA = d;
    return d;
  }();
  (void)droma;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string answer = TavelunDaemon::diagnosticsReport(text.c_str());
  if (answer.rfind("Query resource [", 0) != 0) __builtin_trap();
  return 0;
}
