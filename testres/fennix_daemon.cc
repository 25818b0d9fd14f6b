/*
 * Starts the daemon and serves its one resource class until handleSRC returns. fennixMain makes
 * the trace component, the daemon and the control point, then starts the init thread, which waits
 * for the version-update group before it builds the class control point. createRCCP looks a class
 * name up in resourceClasses and reaches the same initTest. gInitMu guards the two globals these
 * paths share.
 */
#include "testres/fennix_daemon.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/cu/env.h"
#include "platform/rmf/rm_errors.h"
#include "platform/tr/trace.h"
#include "testres/fennix_messages.h"
#include "testres/test_class.h"

using namespace qopl_rmf2v;

namespace {

constexpr const char* kRmName = "NRV.Fennix";
constexpr int kUnknownClass = 65543;
constexpr int kClassInitFailed = 98305;

// Guards both pointers below, since initTest can be entered from mainInitThread and from
// createRCCP at once. It is not recursive, so release it before calling initTest.
std::mutex gInitMu;
RMAgVerUpd* gpTestVerUpd = nullptr;
TestRccp* gpTestRccp = nullptr;

void info(const char* format, const char* text) {
  if (gpWyvTrace && gpWyvTrace->isOn(WYV_INFO, 1)) gpWyvTrace->recordFmtString(WYV_INFO, 1, -1, format, text);
}

[[noreturn]] void startFailed(const char* what, const cu_error_t* error) {
  // No newline here: the next call continues the same line with the message text.
  std::fprintf(stderr, "Cannot start resource manager %s due to exception %s, see trace file", kRmName, what);
  std::fprintf(stderr, " Message=%s\n", error ? error->message.c_str() : what);
  zq::env::exit(1);
}

[[noreturn]] void startFailed(const std::exception& e) {
  cu_error_t* err = qopl_rmf::RMMapExceptionToError(e);
  startFailed(e.what(), err);
}

}  // namespace

const FennixClassEntry resourceClasses[] = {{"NRV.Test", initTest}};
const int numberOfClasses = 1;
const RMVuObject objectList[] = {{255, 1, &TestClassDef}};

RMRccp* initTest(RMRmcpGbl* rmcp) {
  std::lock_guard<std::mutex> lock(gInitMu);
  if (gpTestRccp) return gpTestRccp;
  // A createRCCP call can come before the group is in step. Throwing stores nothing, so a later
  // call can still succeed.
  if (!gpTestVerUpd || !gpTestVerUpd->inStep()) throw std::runtime_error("the NRV.Test group is not ready");
  gpTestRccp = new TestRccp(&TestClassDef, rmcp, 0);
  return gpTestRccp;
}

void FennixDaemon::mainInitThread(void* token) {
  auto* rmcp = static_cast<FennixRmcp*>(token);
  if (std::strcmp(rmcp->getClusterName(), "IW") == 0) {
    info("mainInitThread(): %s does not run outside a peer domain", kRmName);
    exitNoRestart(255);
  }
  connectSubsystems(this, 1);
  RMAgVerUpd* vu = nullptr;
  try {
    vu = new RMAgVerUpd(objectList, 1, rmcp, rmcp->getClusterName(), rmcp->getController(), "NRV.Test",
                        rmcp->getNumNodes(), "-Test");
    {
      // Published before the group is ready, which is why initTest checks inStep() as well as the
      // pointer.
      std::lock_guard<std::mutex> lock(gInitMu);
      gpTestVerUpd = vu;
    }
    // Woken as soon as the group is in step; asks again each second whether a stop came.
    while (!isExiting() && vu->waitReady(std::chrono::seconds(1)) < 0) {
    }
    // A stop also ends the loop, possibly with the group still not in step, and initTest would
    // then throw.
    if (isExiting()) return;
    initTest(rmcp);
    rmcp->startCallbackThread();
  } catch (...) {
    // Unwinding has already released initTest's lock, so locking again cannot deadlock. If the
    // control point was made and a later step threw, the group is kept with it. Otherwise the
    // global is cleared before the delete, so that initTest finds null and not a dangling pointer.
    std::lock_guard<std::mutex> lock(gInitMu);
    if (!gpTestRccp) {
      gpTestVerUpd = nullptr;
      delete vu;
    }
    throw;
  }
}

void FennixRmcp::connectionChanged(int state) {
  if (gpWyvTrace && gpWyvTrace->isOn(WYV_INFO, 1))
    gpWyvTrace->recordFmtString(WYV_INFO, 1, -1, "connectionChanged(): state %d", state);
}

RMRccp* FennixRmcp::createRCCP(const char* className, cu_error_t** error) {
  for (int k = 0; k < numberOfClasses; ++k) {
    if (std::strcmp(className, resourceClasses[k].className) != 0) continue;
    try {
      return resourceClasses[k].init(this);
    } catch (const std::exception&) {
      // A std::exception from init becomes an error object and a null result. For example,
      // "NRV.Test" requested too early gives error 98305 with message 4, while an unlisted name
      // falls out of the loop and gives 65543 with message 3.
      if (error) *error = pkg_error(kClassInitFailed, 4, __func__, nullptr, className);
      return nullptr;
    }
  }
  if (error) *error = pkg_error(kUnknownClass, 3, __func__, nullptr, className);
  return nullptr;
}

void FennixRmcp::asyncError(rm_async_error_level level, int errorId, cu_error_t* error) {
  if (gpWyvTrace && gpWyvTrace->isOn(WYV_ERRORS, 1)) {
    if (error) gpWyvTrace->recordError(WYV_ERRORS, 1, -1, __func__, __LINE__, __FILE__, error);
    else gpWyvTrace->recordFmtString(WYV_ERRORS, 1, -1, "asyncError(): level %d, error 0x%x", level, errorId);
  }
  // Every level is traced above when the category is on; only a severe error goes on to end the
  // process.
  if (level != RM_ASYNC_ERROR_SEVERE) return;
  std::fprintf(stderr, "%s: severe asynchronous error 0x%x: %s\n", kRmName, errorId,
               error ? error->message.c_str() : "");
  zq::env::exit(1);
}

int fennixMain() {
  gpWyvTrace = qopl_trace::TraceManager::instance().newComponent("_WYV", traceCategories, numberOfCategories);
  // Checked before anything else because the exit trace at the end uses gpWyvTrace without a null
  // test.
  if (!gpWyvTrace) startFailed(qopl_rmf::RMNoTrace());
  FennixDaemon* daemon = nullptr;
  FennixRmcp* rmcp = nullptr;
  int rc = 0;
  try {
    daemon = new FennixDaemon(kRmName, 0x40000, 0x500000, "*:Errors=255,_RMF:Info=2,_WYV:Info=1", "*:*=255", 1);
    // The class table is passed as null with count 0; class names are resolved in createRCCP
    // instead.
    rmcp = new FennixRmcp(kRmName, 1, nullptr, 0, 2);
    daemon->startInitThread(rmcp);
    rc = daemon->handleSRC(0);
  } catch (const std::exception& e) {
    // Does not return, so rmcp is set whenever the code below the try block runs.
    startFailed(e);
  }
  // The class's resources run operations on the framework's threads until these stop; the
  // objects themselves go with the process.
  rmcp->stopThreads();
  if (gpWyvTrace->isOn(WYV_INFO, 1)) gpWyvTrace->recordFmtString(WYV_INFO, 1, -1, "fennixMain(): exit code %d", rc);
  return rc;
}
