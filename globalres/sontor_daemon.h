// The resource manager NRV.Sontor: the daemon (SontorDaemon), its control point (SontorRmcp),
// the start-up run on the framework's init thread, and the version watch ActiveDromaVersion,
// which follows the automation manager's active version so that behaviour of 2.2.0.0 and later
// is switched on only from then.
//
// Threads: the process entry on the main thread, mainInitThread on the init thread; the version
// parts are written by the callback thread and read by resource operations without a lock (each
// part is one aligned 32-bit atomic word).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "globalres/application_rccp.h"
#include "globalres/serviceip_rccp.h"
#include "platform/rmfg/rm_ag_ver_upd.h"
#include "platform/rmfg/rm_gbl.h"



class RMACSessionV1;

class ActiveDromaVersion {
 public:
  // Starts at 1.1.0.0, without watching (tests of the comparison).
  ActiveDromaVersion();
  // Starts at 1.1.0.0 and registers for changes of ActiveVersion of NRV.DROMAControl on session;
  // a failed registration throws error 98305.
  explicit ActiveDromaVersion(RMACSessionV1* session);
  // Unregisters (an error is dropped).
  ~ActiveDromaVersion();
  // Parses "%d.%d.%d.%d"; parts that do not parse keep their value.
  void setActiveVersion(const char* text);
  // The same from an attribute value: the text, or a structure whose first element is it;
  // other values change nothing.
  void setActiveVersion(zq_data_type_t type, const zq_value_t& value);
  // True when the active version is at least v.r.m.f (the first differing part decides).
  bool versionAvailable(uint32_t v, uint32_t r, uint32_t m, uint32_t f) const;
  // Traces "<what> V.R.M.F" (Info); a change of the version is traced so too.
  void traceVersion(const char* what) const;

 private:
  class VersionCbk;
  std::atomic<uint32_t> V{1}, R{1}, M{0}, F{0};
  std::atomic<bool> iv_reported{false};
  std::unique_ptr<VersionCbk> pVcbk;
  uint64_t idVcbk = 0;
  RMACSessionV1* pRMSession = nullptr;
};

class SontorRmcp : public qopl_rmf2v::RMRmcpGbl {
 public:
  SontorRmcp(const char* name, unsigned version, const qopl_rmf2v::RMClassEntry* classes, unsigned classCount, unsigned flags);
  ~SontorRmcp() override;

  qopl_rmf2v::RMRccp* createRCCP(const char* className, cu_error_t** error) override;
  void asyncError(qopl_rmf2v::rm_async_error_level level, int errorId, cu_error_t* info) override;
  void connectionChanged(int state) override;

  void startDromaVersionControl();
  ActiveDromaVersion* getActiveDromaVersion() { return pActiveDromaVersion.get(); }

 private:
  std::unique_ptr<ActiveDromaVersion> pActiveDromaVersion;
};

class SontorDaemon : public qopl_rmf2v::RMDaemonGbl {
 public:
  using RMDaemonGbl::RMDaemonGbl;
  ~SontorDaemon() override;
  void mainInitThread(void* token) override;

 private:
  std::unique_ptr<qopl_rmf2v::RMAgVerUpd> its_applVu;
  std::unique_ptr<ApplicationRccp> its_applRccp;
  std::unique_ptr<qopl_rmf2v::RMAgVerUpd> its_ipVu;
  std::unique_ptr<ServiceIPRccp> its_ipRccp;
};

// The active-version check of the process's control point (false before it exists).
bool sontorVersionAvailable(uint32_t v, uint32_t r, uint32_t m, uint32_t f);
