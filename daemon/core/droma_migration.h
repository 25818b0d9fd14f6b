// The version-migration object of the daemon (gpDROMAMigration): so far only the installed
// version it answers; choosing and raising the active version come with the migration itself.
// Threads: read-only after construction.
#pragma once

#include <cstdint>

#include "daemon/core/versions.h"

class DROMAMigration {
 public:
  DROMAMigration() = default;
  uint32_t getDROMAInstallVersionNum() const { return DROMA_INSTALL_VN; }
  const char* getDROMA_IVN_STR() const { return DROMA_INSTALL_VN_STR; }
};
