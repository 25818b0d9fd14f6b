#include "daemon/core/versions.h"

#include <cstdio>
#include <cstring>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"

uint32_t cvtVersionToNumeric(const char* pVersion) {
  if (pVersion == nullptr) return 0;
  int part[4] = {0, 0, 0, 0};
  std::sscanf(pVersion, "%d.%d.%d.%d", &part[0], &part[1], &part[2], &part[3]);
  uint32_t packed = 0;
  for (int p : part) packed = (packed << 8) | (static_cast<uint32_t>(p) & 0xFF);
  return packed;
}

std::string versionText(uint32_t packed) {
  if (packed == DROMA_1_1_1_0) return "1.1";
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", packed >> 24, (packed >> 16) & 0xFF,
                (packed >> 8) & 0xFF, packed & 0xFF);
  return text;
}

void setActiveVersion(DaemonContext& context, uint32_t packed) { context.gActiveDROMA_VN = packed; }

std::string activeVersionText(const DaemonContext& context) { return versionText(context.gActiveDROMA_VN); }

bool DROMA::codeEnabled(const DaemonContext& context, unsigned v) { return v <= context.gActiveDROMA_VN; }
