// The version-migration object of the daemon (gpDROMAMigration): the installed version, whether
// the daemon can run at an active version and which one a cluster starts from (their least
// bodies until the migration itself comes: daemon/peer/recoveryd_iv_seam.cc).
// Threads: read-only after construction.
#pragma once

#include <cstdint>

#include "daemon/core/versions.h"

class DROMAMigration {
 public:
  DROMAMigration() = default;
  uint32_t getDROMAInstallVersionNum() const { return DROMA_INSTALL_VN; }
  const char* getDROMA_IVN_STR() const { return DROMA_INSTALL_VN_STR; }
  // Whether this daemon may run at the active version avn.
  bool isCompatible(uint32_t avn) const;
  // The active version to start from when neither the registry nor the group gives one (isR11:
  // the group has a state value without a usable version).
  uint32_t getInitialAVN(bool isR11) const;
};
