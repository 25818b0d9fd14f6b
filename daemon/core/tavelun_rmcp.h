// The daemon's resource manager control point for "NRV.Tavelun": maps the resource class names
// RMC binds to the constructors of the five class control points (the control points of its
// daemon's context), converts texts between the system code set and UTF-8, and owns the registry
// tree of the cluster.
// Threads: createRCCP, asyncError and the conversions are called on platform threads;
// classControlPoint on the daemon's threads and, through createRCCP, on the platform's.
#pragma once

#include <functional>
#include <mutex>

#include "platform/cu/cu_iconv.h"
#include "platform/rmf/rm_rmcp.h"

class ControlPoints;
struct DaemonContext;
namespace qopl_rmf {
class RMTree;
}

// One row of the class list: class name and the function that makes its control point (through
// the classes' points).
struct ResourceClassEntry {
  const char* pName;
  qopl_rmf2v::RMRccp* (*pFunc)(ControlPoints& points, const char* className, rm_object_type type,
                               qopl_rmf2v::RMRmcp* rmcp);
};
extern const ResourceClassEntry resourceClasses[];
extern const int numberOfClasses;

class TavelunRmcp : public qopl_rmf2v::RMRmcp {
 public:
  // The control point of context's daemon.
  TavelunRmcp(DaemonContext& context, const char* name, unsigned flag);
  ~TavelunRmcp() override;

  qopl_rmf::RMTree* getTree() override { return pItsTree; }
  // The class's control point: the one this resource manager has already (the daemon may have
  // made it since the framework looked), else a new one.
  qopl_rmf2v::RMRccp* createRCCP(const char* className, cu_error_t** error) override;
  // The one control point of a class: the published one of that name, else the one make builds
  // (published before the lock is let go when publish is set; make may return null). The daemon
  // (initRccp) and the framework (createRCCP, for a request that came first) both make a class's
  // control point through here, so that a class never gets two: the framework would serve one
  // while the model links its objects to the other's resource control points.
  qopl_rmf2v::RMRccp* classControlPoint(const char* className, const std::function<qopl_rmf2v::RMRccp*()>& make,
                                        bool publish = true);
  void asyncError(qopl_rmf2v::rm_async_error_level level, int errorId, cu_error_t* info) override;

  // 0, or the platform's conversion error (17 without the converter); *out gets a new text.
  int convSysToUtf8(const char* in, char** out);
  int convUtf8ToSys(const char* in, char** out);
  void cleanup();
  const char* getCodeset() const { return pCodeset; }
  // Drops the UTF-8-to-system converter (tests of a half-opened pair).
  void closeUtf8ToSysForTest();

 private:
  int convert(cu_iconv_t converter, const char* in, char** out);

  DaemonContext& its_Context;
  qopl_rmf::RMTree* pItsTree = nullptr;
  char* pLocale = nullptr;
  char* pCodeset = nullptr;
  cu_iconv_t pIconvSysToUtf8 = nullptr;
  cu_iconv_t pIconvUtf8ToSys = nullptr;
  unsigned iconvFlags = 0;
  std::mutex its_MakeLock;  // makes the find-or-make of classControlPoint one step
};
