#include "daemon/peer/replace_config.h"

#include "daemon/core/droma_trace.h"
#include "daemon/peer/replace_info.h"

ReplaceConfig::ReplaceConfig() {
  droma_trace(TR_INFO, 3, 1325, "ReplaceConfig::ReplaceConfig() Enter");
  for (int k = 0; k < kMapEntities; ++k) {
    iterReplaceMap[k] = mapReplace[k].end();
    iterListPeerRcp[k] = listPeerRcp[k].end();
  }
  droma_trace(TR_INFO, 3, 1326, "ReplaceConfig::ReplaceConfig() Exit");
}

ReplaceConfig::~ReplaceConfig() {
  for (auto& map : mapReplace) {
    for (auto& [name, info] : map) delete info;
  }
}

void ReplaceConfig::cleanupRepCfgPeer() {
  droma_trace(TR_INFO, 2, 1351, "ReplaceConfig::cleanupRepCfgPeer() Enter, its_ReplaceClient = %d",
              its_ReplaceClient.load());
  its_ReplaceClient = 0;
  droma_trace(TR_INFO, 2, 1352, "ReplaceConfig::cleanupRepCfgPeer() Exit");
}
