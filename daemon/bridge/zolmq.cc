#include "daemon/bridge/zolmq.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/res_base.h"
#include "daemon/core/worker.h"

namespace {

constexpr size_t kMaxEngineName = 256;

char* newText(const std::string& s) { return strdup(s.c_str()); }

}  // namespace

// ---- bridge ----

char* DROMA_ZOLM::getDiagnostics(const char* name, diag_type) {
  if (name == nullptr || *name == '\0') return newText("No resource name given.\n");
  if (std::strlen(name) >= kMaxEngineName) return newText("Resource name too long.\n");
  std::string resource(name);
  std::string section;
  size_t slash = resource.rfind('/');
  if (slash != std::string::npos) {
    section = resource.substr(slash);
    static const char* const known[] = {"/vars", "/hist", "/reqs", "/votes", "/all", "/core", "/trace", "/rtrace"};
    bool isSection = false;
    for (const char* k : known) isSection = isSection || section == k;
    if (isSection) {
      resource.resize(slash);
    } else {
      section.clear();
    }
  }
  if (section == "/core") {
    // A daemon request from outside must not end the daemon.
    droma_trace(TR_ERRORS, 1, 1201, "DROMA_ZOLM::getDiagnostics() refused abort request for %s",
                resource.c_str());
    return newText("Request to end the daemon refused.\n");
  }
  return newText("Resource " + resource + "\n  Not loaded into the ZOLME.\n");
}

char* DROMA_ZOLM::getDiagnostics(ResBase* object, diag_type type) {
  if (object == nullptr) return newText("Null resource passed as a parameter!\n");
  const char* name = object->getEngineName();
  return getDiagnostics(name ? name : "", type);
}

// ---- queue ----

ZOLMQ::ZOLMQ() = default;

ZOLMQ::~ZOLMQ() {
  stopForTest();
  for (ResWork* w : its_List) delete w;
  delete its_pBridge;
}

bool ZOLMQ::enabled() {
  its_Sync.lock();
  bool enabled = its_Enabled;
  its_Sync.unlock();
  return enabled;
}

void ZOLMQ::enableForTest() {
  its_Sync.lock();
  its_Enabled = true;
  its_Sync.unlock();
}

void ZOLMQ::startQueue() {
  startQueueForTest(gpDROMA);
  gZOLMQ = true;
  serve();
}

void ZOLMQ::startQueueForTest(DROMA* droma) {
  if (its_pBridge == nullptr) its_pBridge = new DROMA_ZOLM(droma);
  enableForTest();
}

void ZOLMQ::enqueue(ResWork* pWork, bool locked) {
  if (pWork == nullptr) {
    droma_trace(TR_ERRORS, 1, 1202, "ZOLMQ::enqueue() null work item ignored");
    return;
  }
  if (!enabled()) {
    droma_trace(TR_INFO, 1, 1204, "ZOLMQ::enqueue() queue not enabled: work %d for %p (parms %ld %ld %ld) dropped",
                pWork->reason, static_cast<void*>(pWork->pCallback), static_cast<long>(pWork->parm),
                static_cast<long>(pWork->parm2), static_cast<long>(pWork->parm3));
    delete pWork;
    return;
  }
  droma_trace(TR_INFO, 2, 1205, "ZOLMQ::enqueue() work %d for %p (parms %ld %ld %ld) queued", pWork->reason,
              static_cast<void*>(pWork->pCallback), static_cast<long>(pWork->parm), static_cast<long>(pWork->parm2),
              static_cast<long>(pWork->parm3));
  pWork->upRef(locked);
  its_Sync.lock();
  bool wasEmpty = its_List.empty();
  its_List.push_back(pWork);
  if (wasEmpty) its_Sync.signal();
  its_Sync.unlock();
}

void ZOLMQ::serve() {
  its_Sync.lock();
  for (;;) {
    its_Sync.wait([this] { return its_Stop || !its_List.empty(); });
    if (its_Stop) break;
    ResWork* work = its_List.front();
    its_List.pop_front();
    its_Sync.unlock();
    ResBase* object = work->pCallback;
    if (!object->doZOLMWork(work, false)) object->decRef(false);
    delete work;
    deleteDeferred();
    its_Sync.lock();
  }
  its_Sync.unlock();
}

bool ZOLMQ::deleteMe(void* object) {
  its_Sync.lock();
  its_Deferred->push_back(object);
  its_Sync.unlock();
  return false;
}

void ZOLMQ::deleteDeferred() {
  its_Sync.lock();
  std::list<void*> objects;
  objects.swap(*its_Deferred.operator->());
  its_Sync.unlock();
  for (void* o : objects) {
    auto* object = static_cast<ResBase*>(o);
    object->unreg();
    delete object;
  }
}

ZOLM_RC ZOLMQ::invokeZOLM(zolm_calls_t code, bool close, ...) {
  its_Sync.lock();
  its_Invoked.push_back(code);
  auto scripted = its_Script.find(code);
  ZOLM_RC rc = scripted != its_Script.end() ? scripted->second : RC_OK;
  its_Sync.unlock();
  droma_trace(TR_INFO, 3, 1203, "ZOLMQ::invokeZOLM() code %d close %d: %d", static_cast<int>(code),
              close ? 1 : 0, static_cast<int>(rc));
  return rc;
}

void ZOLMQ::scriptResultForTest(zolm_calls_t code, ZOLM_RC rc) {
  its_Sync.lock();
  its_Script[code] = rc;
  its_Sync.unlock();
}

void ZOLMQ::clearScriptForTest() {
  its_Sync.lock();
  its_Script.clear();
  its_Sync.unlock();
}

std::vector<zolm_calls_t> ZOLMQ::invokedForTest() {
  its_Sync.lock();
  auto copy = its_Invoked;
  its_Sync.unlock();
  return copy;
}

size_t ZOLMQ::queuedForTest() {
  its_Sync.lock();
  size_t n = its_List.size();
  its_Sync.unlock();
  return n;
}

void ZOLMQ::stopForTest() {
  its_Sync.lock();
  its_Stop = true;
  its_Sync.broadcast();
  its_Sync.unlock();
}

void* ZOLMQThread::run(void*) {
  if (gpZOLMQ != nullptr) gpZOLMQ->startQueue();
  return nullptr;
}
