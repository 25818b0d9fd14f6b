/*
 * Brings the daemon up, answers its diagnostic requests and stops it. recoverydMain sets up
 * message logging and tracing, makes the daemon and its TavelunRmcp, starts the initialization
 * thread with the latter and then stays in handleSRC. The initialization creates the DROMA
 * singleton and publishes it through an atomic pointer, so requests fetch it with started() and
 * must cope with null until then. The objects of the main thread live in daemonContext() and are
 * deleted when handleSRC returns.
 */
#include "daemon/core/tavelun_daemon.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "daemon/core/daemon_context.h"
#include "daemon/core/daemon_rooms.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/membership.h"
#include "daemon/core/messages.h"
#include "daemon/core/tavelun_rmcp.h"
#include "event/publisher/droma_publisher.h"
#include "platform/cu/env.h"
#include "platform/ffdc/ffdc.h"
#include "platform/rmf/rm_errors.h"
#include "platform/tr/trace.h"


// recoverydMain passes the size again as a literal 5, so both change together. The names are also
// used in its trace specifications and in the file table of the constructor, and must match there.
const qopl_trace::tr_category_t kKPZCategories[5] = {
    {0, "Errors", 1, 1}, {1, "Info", 2, 0}, {2, "Exceptions", 2, 0}, {3, "Publisher", 2, 0}, {4, "Audit", 2, 0}};

namespace {

constexpr size_t kPiece = 2048;
constexpr const char* kOnlyOnMaster = "Command can be run only on VELMAR master node\n";

}  // namespace

TavelunDaemon::TavelunDaemon(const char* name, unsigned number1, unsigned number2,
                             const char* defaultTraceSpec, const char* fullTraceSpec)
    : RMDaemon(name, number1, number2, defaultTraceSpec, fullTraceSpec, 1) {
  struct {
    const char* file;
    const char* category;
  } maps[] = {{"trace_summary", "_KPZ:Audit"}, {"trace_pub", "_KPZ:Publisher"}};
  auto& manager = qopl_trace::TraceManager::instance();
  // The main trace lies where the diagnostics request "/trace" formats it from.
  char mainTrace[4096];
  std::snprintf(mainTrace, sizeof(mainTrace), "/var/zq/%s/log/mc/%s/trace", getClusterName(), "NRV.Tavelun");
  manager.setFileName(mainTrace);
  // In a cluster c1 the Audit category goes to /var/zq/c1/log/mc/NRV.Tavelun/trace_summary, beside
  // the main trace.
  for (auto& m : maps) {
    char path[4096];
    std::snprintf(path, sizeof(path), "/var/zq/%s/log/mc/%s/%s", getClusterName(), "NRV.Tavelun", m.file);
    manager.setFileMap(path, m.category);
    manager.setFileSize(path, 1048576);
  }
  // Each mapped file begins with the start of the daemon.
  droma_trace(TR_AUDIT, 2, 128, "NRV.Tavelun daemon starting in cluster %s", getClusterName());
  droma_trace(TR_PUBLISHER, 2, 129, "NRV.Tavelun daemon starting in cluster %s", getClusterName());
}

void TavelunDaemon::mainInitThread(void* token) {
  auto* rmcp = static_cast<TavelunRmcp*>(token);
  // Tested before anything is made, so no group or singleton exists yet when this mode is turned
  // away.
  if (std::strcmp(rmcp->getClusterName(), "IW") == 0) {
    droma_trace(TR_INFO, 1, 120, "main(): NRV.Tavelun does not support IW mode.");
    log_sysmsg(10, __FILE__, __LINE__, "1", 1, nullptr, 0, nullptr);
    rmcp->getRMDaemon()->exitNoRestart(255);
  }
  droma_trace(TR_INFO, 1, 121, "Calling GroupInit()");
  DaemonRooms& rooms = *daemonContext().rooms;
  // Comes before the singleton, which is given the rooms on construction.
  rooms.makeGroup();
  // Cleared before the pointer is published: a request that sees the singleton then also sees this
  // value, and diagnosticsReport answers that the engine is not ready.
  daemonContext().gZOLMQ = false;
  daemonContext().gInConfig = false;
  // Published for the main loop's thread (started()); the threads the singleton starts later see
  // it anyway.
  auto* droma = new DROMA(daemonContext(), rmcp, rooms);
  // The release store pairs with the acquire load in started(), so a thread that gets the pointer
  // also sees the finished object. Concurrent access to gpDROMA elsewhere has to be atomic as
  // well.
  std::atomic_ref<DROMA*>(daemonContext().gpDROMA).store(droma, std::memory_order_release);
  rooms.watchRegistry(droma);
  // The five classes are served from now on; their commands are refused until the configuration
  // is complete.
  rmcp->start();
  droma->initConfig();
}

DROMA* TavelunDaemon::started() {
  // Null until the initialization has stored the singleton.
  return std::atomic_ref<DROMA*>(daemonContext().gpDROMA).load(std::memory_order_acquire);
}

void TavelunDaemon::stopNormal() {
  droma_trace(TR_INFO, 1, 122, "TavelunDaemon::stopNormal() called");
  DROMA* droma = started();
  // A stop can come before the singleton exists or before it has joined; there is then no group to
  // leave, but the publisher is still stopped.
  if (droma != nullptr && droma->isJoined() && droma->membership() != nullptr) {
    droma_trace(TR_INFO, 1, 123,
                "TavelunDaemon::stopNormal() calling goodbyeGroup() to exit DROMA daemon group.");
    droma->membership()->goodbye();
  }
  if (DromaPublisher* publisher = daemonContext().gpPubM) publisher->stopPublish();
  droma_trace(TR_INFO, 1, 124, "TavelunDaemon::stopNormal() DROMA daemon is exiting...");
  int code = 0;
  log_sysmsg(11, __FILE__, __LINE__, "1", 1, &code, 4, nullptr);
  zq::env::exit(0);
}

// A report of 5000 characters goes out as 2048, 2048 and 904; an empty one sends nothing. Each
// piece is a temporary that ends with the call, so send must not keep the pointer.
void sendInPieces(const std::string& report, const std::function<void(const char*)>& send) {
  for (size_t at = 0; at < report.size(); at += kPiece) {
    send(report.substr(at, kPiece).c_str());
  }
}

std::string TavelunDaemon::diagnosticsReport(DROMA* droma, const char* text) {
  // Tested first, so a daemon that is not the master gives this answer whatever the state of its
  // engine.
  if (droma == nullptr || !droma->isMaster()) return kOnlyOnMaster;
  EngineQueue* engine = droma->context().engineQueue;
  if (!daemonContext().gZOLMQ || engine == nullptr || !engine->hasBridge()) return "Engine not ready\n";
  const char* t = text ? text : "";
  std::string answer = std::string("Query resource [") + t + "]\n";
  char* report = nullptr;
  // A text with a slash goes to the engine as it stands; anything else is read as a resource
  // handle.
  if (std::strchr(t, '/') != nullptr) {
    report = engine->diagnostics(t);
  } else {
    unsigned n[6] = {0, 0, 0, 0, 0, 0};
    // Six hexadecimal numbers: "1a 2 3 4 5 6" gives header 0x1a and 2 and words 3 to 6. Numbers
    // that are missing or unreadable stay 0.
    std::sscanf(t, "%x %x %x %x %x %x", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
    zq_resource_handle_t h{};
    // Keeps the low 16 bits, so 12345 in hexadecimal becomes 2345.
    h.header[0] = static_cast<uint16_t>(n[0]);
    h.header[1] = static_cast<uint16_t>(n[1]);
    for (int i = 0; i < 4; ++i) h.word[i] = n[i + 2];
    ResBase* object = nullptr;
    // The search ends at the first list that knows the handle.
    for (Lists list : {LISTMGDRSRC, LISTRG, LISTNODE, LISTEQU}) {
      object = droma->findRsrcByRH(list, &h);
      if (object != nullptr) break;
    }
    // Copied to the heap because the report is freed below on either path; a literal could not be.
    report = object ? engine->diagnostics(object) : strdup("Resource handle not recognized\n");
  }
  answer += report ? report : "";
  std::free(report);
  return answer;
}

int TavelunDaemon::otherRequest(short request, short, short, const void* parm3, int parm3Size) {
  droma_trace(TR_INFO, 1, 125, "TavelunDaemon::otherRequest() request %d", request);
  // The report goes through "%s" so that a percent sign in it is not taken for a conversion.
  auto send = [](const char* piece) { dae_inform_printf("%s", piece); };
  DROMA* droma = started();
  if (request == 776) {
    dae_inform_printf("Total entries in Managed Resource list %d", droma ? droma->getCount(LISTMGDRSRC) : 0);
  } else if (request == 777) {
    // The text arrives with its length; it need not be terminated.
    std::string text;
    if (parm3 != nullptr && parm3Size > 0) {
      const char* p = static_cast<const char*>(parm3);
      // Stops at the first null byte or at parm3Size, whichever comes first: 8 bytes beginning
      // with "abc" and a null byte give "abc".
      text.assign(p, strnlen(p, static_cast<size_t>(parm3Size)));
    }
    sendInPieces(droma != nullptr ? diagnosticsReport(droma, text.c_str()) : kOnlyOnMaster, send);
  }
  return 0;
}

int recoverydMain(MakeTavelunDaemon make) {
  int rc = fc_init_1(nullptr);
  // Any other result turns system messages off, but the start goes on without them.
  daemonContext().doSysMsgLogging = rc == 0 || rc == 42;
  if (daemonContext().doSysMsgLogging) open_catfile();
  try {
    qopl_trace::TraceComponent* trace = qopl_trace::TraceManager::instance().newComponent("_KPZ", kKPZCategories, 5);
    // Caught by the handler below, which reports on stderr since there is no trace component to
    // write to.
    if (trace == nullptr) throw qopl_rmf::RMNoTrace();
    // Stored before the daemon is made, because the TavelunDaemon constructor already writes trace
    // entries.
    daemonContext().pTrace.store(trace, std::memory_order_release);
    qopl_base::setPlatformTrace(trace);
    const char* defaults = "*:Errors=255,_RMF:Info=2,_KPZ:Info=2,_KPZ:Audit=2,_KPZ:Publisher=2";
    const char* full = "*:Errors=255,_RMF:Info=255,_KPZ:Info=255,_KPZ:Audit=255,_KPZ:Publisher=255";
    // A caller can supply its own maker; null gives the standard daemon.
    daemonContext().pRMDaemon = make != nullptr ? make("NRV.Tavelun", 4194304, 83886080, defaults, full)
                                : new TavelunDaemon("NRV.Tavelun", 4194304, 83886080, defaults, full);
    daemonContext().pRmcp = new TavelunRmcp(daemonContext(), "NRV.Tavelun", 1);
    // Both objects are in daemonContext() by now, so the new thread can rely on them while this
    // one goes on to handleSRC.
    daemonContext().pRMDaemon->startInitThread(daemonContext().pRmcp);
    droma_trace(TR_INFO, 1, 126, "fc_init() rc = %d doSysMsgLogging = %d", rc, daemonContext().doSysMsgLogging ? 1 : 0);
    log_sysmsg(0, __FILE__, __LINE__, "1", 2, nullptr, 0, nullptr);
    int code = daemonContext().pRMDaemon->handleSRC(0);
    // Deleted in reverse order of creation, and each pointer is cleared so that no stale one stays
    // behind in the context.
    delete daemonContext().pRmcp;
    daemonContext().pRmcp = nullptr;
    delete daemonContext().pRMDaemon;
    daemonContext().pRMDaemon = nullptr;
    droma_trace(TR_INFO, 1, 127, "main() rc = %d", code);
    log_sysmsg(11, __FILE__, __LINE__, "1", 1, &code, 4, nullptr);
    return code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Cannot start resource manager %s due to exception %s, see trace file", "NRV.Tavelun",
                 e.what());
    // The error code and the message are printed only for exception types that carry them; others
    // give just what().
    if (auto* ce = dynamic_cast<const qopl_base::CException*>(&e)) {
      std::fprintf(stderr, "error code = %d\n", ce->getErrorCode());
    }
    if (auto* ee = dynamic_cast<const qopl_base::CErrorException*>(&e); ee && ee->getError()) {
      char* text = nullptr;
      if (cu_get_errmsg_1(ee->getError(), &text) == 0) {
        std::fprintf(stderr, "  Message=%s\n", text);
        // Released only on success, when cu_get_errmsg_1 has supplied the text.
        cu_rel_errmsg_1(text);
      }
    }
    // Ends the process in every build.
    zq::env::die("main(): exception at start-up");
  }
}
