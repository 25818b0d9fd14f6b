#include "daemon/core/versions.h"

#include <cstdio>
#include <cstring>

#include "daemon/core/droma.h"

std::atomic<uint32_t> gActiveDROMA_VN{DROMA_1_1_1_0};
std::atomic<bool> gMixVersions{false};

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

void setActiveVersion(uint32_t packed) { gActiveDROMA_VN = packed; }

std::string activeVersionText() { return versionText(gActiveDROMA_VN); }

bool DROMA::codeEnabled(unsigned v) { return v <= gActiveDROMA_VN; }
