/*
 * Maps each known resource class name to a function that builds its control point, holds the two
 * text converters, and owns the cluster's registry tree. A request by name runs through the class
 * table to the matching builder, but the building happens inside classControlPoint(), whose lock
 * makes find-or-make a single step. Locale, converters and tree are set up once in the
 * constructor. A converter that fails to open stays null, which the conversions and the destructor
 * both test, so start-up goes on without it.
 */
#include "daemon/core/tavelun_rmcp.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>

#include "daemon/core/control_points.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "platform/cu/env.h"
#include "platform/sr/rm_tree.h"

namespace {

// The class is fixed at compile time, so each instantiation is a plain function that fits the
// pFunc column of the table.
template <ControlClass cls>
qopl_rmf2v::RMRccp* init(ControlPoints& points, const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp) {
  return points.newClassControlPoint(cls, className, type, rmcp, nullptr);
}

}  // namespace

const ResourceClassEntry resourceClasses[] = {
    {"NRV.ResourceGroup", &init<ControlClass::RESOURCE_GROUP>},
    {"NRV.ManagedResource", &init<ControlClass::MANAGED_RESOURCE>},
    {"NRV.ManagedRelationship", &init<ControlClass::MANAGED_RELATIONSHIP>},
    {"NRV.DROMAControl", &init<ControlClass::DROMA_CONTROL>},
    {"NRV.Equivalency", &init<ControlClass::EQUIVALENCY>},
};
// createRCCP() scans exactly this many rows, so it must grow with the table: a sixth row with 5
// left here would never be found.
const int numberOfClasses = 5;

TavelunRmcp::TavelunRmcp(DaemonContext& context, const char* name, unsigned flag)
    : RMRmcp(name, flag, nullptr, 0, 1), its_Context(context) {
  // Adopting the environment's locale has to come first, since nl_langinfo(CODESET) answers for
  // the current locale. Both results are copied because later locale calls may overwrite the
  // library's buffers.
  const char* locale = setlocale(LC_ALL, "");
  pLocale = strdup(locale ? locale : "C");
  pCodeset = strdup(nl_langinfo(CODESET));
  static const char* const failures[] = {
      "TavelunRmcp::TavelunRmcp() Iconv - required memory could not be allocated",
      "TavelunRmcp::TavelunRmcp() Iconv - some system resource is not available",
      "TavelunRmcp::TavelunRmcp() Iconv - invalid arguments ere specified",
      "TavelunRmcp::TavelunRmcp() Iconv - conversion between system codeset and UTF-8 is not supported"};
  struct {
    unsigned flag;
    cu_iconv_t* handle;
  } converters[] = {{4, &pIconvSysToUtf8}, {5, &pIconvUtf8ToSys}};
  for (auto& c : converters) {
    iconvFlags = c.flag;
    int rc = cu_iconv_open_1(pCodeset, c.flag, c.handle);
    if (rc != 0) {
      *c.handle = nullptr;
      // Codes 15 to 18 pick failures[0] to failures[3], so 17 gives the "invalid arguments" text;
      // other codes get the general one.
      droma_trace(TR_ERRORS, 1, 110, "%s", rc >= 15 && rc <= 18 ? failures[rc - 15] : "TavelunRmcp::TavelunRmcp() Iconv failed");
    }
  }
  pItsTree = openClusterTree(getClusterName());
}

TavelunRmcp::~TavelunRmcp() {
  if (pIconvSysToUtf8) cu_iconv_close_1(pIconvSysToUtf8);
  if (pIconvUtf8ToSys) cu_iconv_close_1(pIconvUtf8ToSys);
  cleanup();
  std::free(pLocale);
  std::free(pCodeset);
}

void TavelunRmcp::cleanup() {
  RMRmcp::cleanup();
  delete pItsTree;
  // Nulled so that the destructor, which runs cleanup() again, does not delete the tree twice;
  // getTree() returns null from here on.
  pItsTree = nullptr;
}

void TavelunRmcp::closeUtf8ToSysForTest() {
  if (pIconvUtf8ToSys) cu_iconv_close_1(pIconvUtf8ToSys);
  // With null here the destructor skips the second close and convUtf8ToSys() answers 17.
  pIconvUtf8ToSys = nullptr;
}

qopl_rmf2v::RMRccp* TavelunRmcp::createRCCP(const char* className, cu_error_t** error) {
  const ResourceClassEntry* row = nullptr;
  for (int i = 0; i < numberOfClasses && className != nullptr; ++i) {
    if (std::strcmp(resourceClasses[i].pName, className) == 0) {
      row = &resourceClasses[i];
      break;
    }
  }
  const char* name = className ? className : "";
  if (row == nullptr) {
    if (error) *error = pkgError(0x10007, 3, "TavelunRmcp::createRCCP", __LINE__, __FILE__, nullptr, name);
    return nullptr;
  }
  try {
    // The lambda captures locals by reference, which holds because classControlPoint() runs it
    // before returning. An exception from building or publishing is turned into error 0x18001
    // below and does not reach the framework.
    return classControlPoint(name, [&] { return row->pFunc(*its_Context.controlPoints, name, 0, this); });
  } catch (...) {
    if (error) *error = pkgError(0x18001, 4, "TavelunRmcp::createRCCP", __LINE__, __FILE__, nullptr, name);
    return nullptr;
  }
}

qopl_rmf2v::RMRccp* TavelunRmcp::classControlPoint(const char* className,
                                                  const std::function<qopl_rmf2v::RMRccp*()>& make, bool publish) {
  // Held while make runs, and the mutex is not recursive, so make must not call
  // classControlPoint() itself.
  std::lock_guard<std::mutex> g(its_MakeLock);
  if (qopl_rmf2v::RMRccp* found = findRccpByName(className)) return found;
  qopl_rmf2v::RMRccp* made = make();
  if (made != nullptr && publish) made->publish();  // built: the framework's threads may serve it now
  return made;
}

void TavelunRmcp::asyncError(qopl_rmf2v::rm_async_error_level level, int errorId, cu_error_t*) {
  // Traced before the severe branch, because nothing after die() would run.
  droma_trace(level == qopl_rmf2v::RM_ASYNC_ERROR_SEVERE ? TR_ERRORS : TR_INFO, 1, 111,
              "TavelunRmcp::asyncError() level %d error id %d", static_cast<int>(level), errorId);
  if (level == qopl_rmf2v::RM_ASYNC_ERROR_SEVERE) {
    // Ends the process in every build.
    zq::env::die("errorLevel != RM_ASYNC_ERROR_SEVERE");
  }
}

int TavelunRmcp::convert(cu_iconv_t converter, const char* in, char** out) {
  // This return comes before *out is written, so callers must check the code before they read the
  // text.
  if (converter == nullptr) return 17;
  *out = nullptr;
  size_t inLength = 0, outLength = 0;
  int rc = cu_iconv_str_1(converter, 0, in, &inLength, out, &outLength);
  if (rc != 0) droma_trace(TR_ERRORS, 1, 112, "TavelunRmcp conversion failed, rc = %d", rc);
  return rc;
}

int TavelunRmcp::convSysToUtf8(const char* in, char** out) { return convert(pIconvSysToUtf8, in, out); }
int TavelunRmcp::convUtf8ToSys(const char* in, char** out) { return convert(pIconvUtf8ToSys, in, out); }
