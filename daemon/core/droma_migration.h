// The version-migration object of the daemon (the context's gpDROMAMigration): the release
// table, the compatibility rules of an active version with this release and with the platform,
// the choice of the initial active version and the completion of a migration, which proposes a
// new active version to the daemon group in a MIGRATE message.
//
// Threads: read-only after construction except the time-out value (atomic); the platform's
// version is read from group services on every call that needs it. The versions it reads and
// proposes are its daemon's context's (atomics where more than one thread writes them).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

#include "daemon/core/versions.h"
#include "platform/gs/gs_types.h"

struct cu_error_t;
class DROMA;
struct DaemonContext;

// One release of the daemon: its packed version and text, the least platform version it needs
// and its text, the group-services client version, the releases it cannot work with (none), and
// the Variety of each resource class.
struct droma_version_dependency {
  uint32_t id;
  const char* droma_version;
  uint32_t qoplid;
  const char* qopl_version;
  int16_t gs_client_version;
  const uint32_t* incompatible_list;  // zero-terminated, or null
  uint32_t variety_ResourceGroup;
  uint32_t variety_ManagedResource;
  uint32_t variety_ManagedRelationship;
  uint32_t variety_Equivalency;
  uint32_t variety_DROMAControl;
};

constexpr int numberOfReleases = 21;
// The releases in table order (the order matters: 1.2.5.4 stands before 1.2.0.5).
extern const droma_version_dependency droma_version_table[numberOfReleases];

class DROMAMigration {
 public:
  // context: the daemon whose versions this object reads and proposes (not owned); droma: the
  // singleton of its group (null: of none, and a completion proposes nothing).
  DROMAMigration(DaemonContext& context, DROMA* droma);

  const droma_version_dependency* locateIVN(unsigned ivn) const;
  uint32_t getDROMAInstallVersionNum() const { return its_OurInstallVersion; }
  const char* getDROMA_IVN_STR() const { return its_OurIVN_STR; }
  uint32_t getTimeOutValue() const { return itsTimeOutValue; }
  void setTimeOutValue(uint32_t v) { itsTimeOutValue = v; }

  // May this daemon run at active version avn (up to its installed version).
  bool isCompatible(unsigned avn) const;
  // Does the platform's active version suffice for avn.
  bool isQOPLCompatible(unsigned avn);
  // The active version a group starts with, from the platform's version (isR11: the best fit
  // below 1.2.0.0).
  unsigned getInitialAVN(bool isR11);
  // On the master: automation off, in migration, and the new active version (inputAVN, or the
  // daemon's choice when 0) proposed to the group. Always null.
  cu_error_t* completeMigration(unsigned op, unsigned inputAVN);
  // 1 when the cluster runs mixed versions, else 0.
  int evalMixedVersions();
  static bool equivVersions(unsigned v1, unsigned v2);

  // The platform's active version is read from this function in tests (null: group services).
  static void setPlatformVersionForTest(std::function<uint32_t()> read);

 private:
  // Reads the platform's active version into the context's gQOPLActiveVersion; its packed form.
  uint32_t readPlatformVersion();

  DaemonContext& its_Context;
  DROMA* const its_pDROMA;
  std::map<uint32_t, const droma_version_dependency*> mapIVN;
  uint32_t its_OurInstallVersion = DROMA_INSTALL_VN;
  char its_OurIVN_STR[16] = "2.2.0.1";
  std::atomic<uint32_t> itsTimeOutValue{2};
};
