// Test support for small resource manager programs of the aggregate framework (stand-ins for
// the classes other subsystems serve, samples of the framework): the attributes every such
// class begins with, the process control point that serves no further class, and the daemon
// that registers the classes' versions, waits until the group is ready for all of them, then
// makes the class control points. The program ends when the daemon is stopped.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "platform/cu/env.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmfg/rm_ag_control_points.h"
#include "platform/rmfg/rm_ag_ver_upd.h"
#include "platform/rmfg/rm_gbl.h"

namespace qopl_rmf2v::stand_in {

inline const zq_value_t kTypeDefault[] = {{.val_uint32 = 1}};

// Persistent resource attributes 0 to 4 of an aggregate class: ResourceHandle, Name, NodeIDs,
// ResourceType (floating by default) and AggregateResource.
#define ZQ_STAND_IN_BASE_ATTRS                                                                         \
  {"ResourceHandle", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {2}},                              \
      {"Name", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x7, {2}},                                            \
      {"NodeIDs", ZQ_UINT64_ARRAY, nullptr, nullptr, 0, 0xb, {2}},                                     \
      {"ResourceType", ZQ_UINT32, nullptr, ::qopl_rmf2v::stand_in::kTypeDefault, 1, 0x2b, {2}},        \
      {"AggregateResource", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x33, {2}}

// A class of the program: its version objects, its name and the version registration's suffix.
struct Class {
  const RMVuObject* objects;
  const char* name;
  const char* suffix;
};

using Rccps = std::vector<std::unique_ptr<RMAgRccp>>;
using MakeRccps = std::function<Rccps(RMRmcpGbl*)>;

class Rmcp : public RMRmcpGbl {
 public:
  explicit Rmcp(const char* program) : RMRmcpGbl(program, 1, nullptr, 0, 2) {}
  RMRccp* createRCCP(const char*, cu_error_t** error) override {
    qopl_rmf::RMPkgCommonError(qopl_rmf::RM_COMMON_UNKNOWN_CLASS, nullptr, error);
    return nullptr;
  }
};

class Daemon : public RMDaemonGbl {
 public:
  Daemon(const char* program, std::vector<Class> classes, MakeRccps make)
      : RMDaemonGbl(program, 0x40000, 0x500000, "*:Errors=255", "*:*=255", 1),
        iv_classes(std::move(classes)),
        iv_make(std::move(make)) {}
  void mainInitThread(void* token) override {
    auto* rmcp = static_cast<Rmcp*>(token);
    connectSubsystems(this, 1);
    for (const Class& c : iv_classes)
      iv_vus.push_back(std::make_unique<RMAgVerUpd>(c.objects, 1, rmcp, rmcp->getClusterName(), rmcp->getController(),
                                                    c.name, rmcp->getNumNodes(), c.suffix));
    while (!isExiting() && !ready()) {
    }
    if (isExiting()) return;
    iv_rccps = iv_make(rmcp);
    rmcp->startCallbackThread();
  }

 private:
  // Waits up to a second for each group to be in step (the caller asks again while not exiting).
  bool ready() {
    for (auto& vu : iv_vus) {
      if (vu->waitReady(std::chrono::seconds(1)) < 0) return false;
    }
    return true;
  }

  std::vector<Class> iv_classes;
  MakeRccps iv_make;
  std::vector<std::unique_ptr<RMAgVerUpd>> iv_vus;
  Rccps iv_rccps;
};

// The program's main: serves the classes until stopped, then exits with the daemon's code.
[[noreturn]] inline void run(const char* program, std::vector<Class> classes, MakeRccps make) {
  auto* daemon = new Daemon(program, std::move(classes), std::move(make));
  auto* rmcp = new Rmcp(program);
  daemon->startInitThread(rmcp);
  int rc = daemon->handleSRC(0);
  rmcp->stopThreads();
  std::_Exit(rc);
}

}  // namespace qopl_rmf2v::stand_in
