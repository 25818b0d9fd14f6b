#include "platform/node/node_rejoin.h"

#include <chrono>
#include <string>

#include "platform/cu/env.h"
#include "platform/domain/supervisor.h"

namespace zq::node {

void NodeRejoin::dropped(uint64_t conn) {
  if (!iv_rejoining->exchange(true)) {
    const uint32_t self = iv_node;
    iv_server.log("node " + std::to_string(self) + ": its group state given up for the cluster's, its programs restart");
    // Down first: its programs are stopped, and its clients' sessions closed, before conn is.
    iv_server.setNodeUp(self, false);
    domain::DomainServer& server = iv_server;
    iv_server.spawn([&server, self, rejoining = iv_rejoining] {
      if (!server.supervisor().awaitNodeStopped(self, std::chrono::seconds(30))) {
        server.log("node " + std::to_string(self) + ": its programs did not end in 30 s");
      }
      // When everything the node ran had ended (what it started went with its programs), before
      // they start again.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(env::wallNow().time_since_epoch()).count();
      server.log("node " + std::to_string(self) + ": its programs ended for its rejoin, at " + std::to_string(ms) + " ms");
      server.setNodeUp(self, true);
      *rejoining = false;
    });
  }
  iv_server.closeConn(conn);
}

}  // namespace zq::node
