// The testresd daemon: the process entry (fennixMain), the daemon object FennixDaemon and the
// resource manager control point FennixRmcp of resource manager "NRV.Fennix".
//
// The init thread waits until the class's version-update group is ready, then makes the class
// control point of NRV.Test and the one callback thread. A class control point is made once;
// createRCCP for "NRV.Test" hands out the same one.
// Threads: fennixMain on the main thread; mainInitThread on the init thread; the control
// point's slots on the framework's request threads.
#pragma once

#include "platform/rmfg/rm_ag_ver_upd.h"
#include "platform/rmfg/rm_gbl.h"

class FennixDaemon : public qopl_rmf2v::RMDaemonGbl {
 public:
  FennixDaemon(const char* name, unsigned size1, unsigned size2, const char* defaultTraceSpec,
               const char* longTraceSpec, int flag)
      : RMDaemonGbl(name, size1, size2, defaultTraceSpec, longTraceSpec, flag) {}
  void mainInitThread(void* rmcp) override;
};

class FennixRmcp : public qopl_rmf2v::RMRmcpGbl {
 public:
  FennixRmcp(const char* name, unsigned version, const qopl_rmf2v::RMClassEntry* classes, unsigned count,
             unsigned flags)
      : RMRmcpGbl(name, version, classes, count, flags) {}
  void connectionChanged(int state) override;
  qopl_rmf2v::RMRccp* createRCCP(const char* className, cu_error_t** error) override;
  void asyncError(qopl_rmf2v::rm_async_error_level level, int errorId, cu_error_t* info) override;
};

// A class the resource manager serves and the function that makes its class control point.
struct FennixClassEntry {
  const char* className;
  qopl_rmf2v::RMRccp* (*init)(qopl_rmf2v::RMRmcpGbl* rmcp);
};
extern const FennixClassEntry resourceClasses[];
extern const int numberOfClasses;
extern const RMVuObject objectList[];

// Makes (once) and returns the class control point of NRV.Test; throws when the class's
// version-update group does not exist yet.
qopl_rmf2v::RMRccp* initTest(qopl_rmf2v::RMRmcpGbl* rmcp);

// The process entry of testresd; the framework's exit code.
int fennixMain();
