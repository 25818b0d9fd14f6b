// Test support of the domain tests that run recoveryd: a domain fixture with what those tests do
// to the daemon group as a whole (raising the cluster's active version).
//
// Threads: the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/versions.h"
#include "platform/domain/tests/domain_fixture.h"

namespace zq::daemon::testing {

class DaemonDomain : public zq::domain::testing::DomainFixture {
 protected:
  // Completes the migration normally on node ask (retried until its daemon takes the command),
  // then waits until each of nodes 1..nodes reads this release's version as the active one.
  void raiseActiveVersion(int ask, int nodes = 3) {
    using zq::domain::testing::eventually;
    std::string out;
    ASSERT_TRUE(eventually([&] {
      auto r = rmc(ask, "class-action NRV.DROMAControl CompleteMigration Options=0 NewActiveVersion='\"\"' TimeOutValue=0");
      out = r.out;
      return r.rc == 0;
    }, 60000)) << out;
    for (int node = 1; node <= nodes; ++node) {
      std::string active;
      ASSERT_TRUE(eventually([&] {
        std::vector<std::string> v = attrValues(rmc(node, "get-class NRV.DROMAControl ActiveVersion").out, "ActiveVersion");
        active = v.empty() ? "" : v[0];
        return active.find(DROMA_INSTALL_VN_STR) != std::string::npos;
      }, 60000)) << "node " << node << " reads " << active;
    }
  }
};

}  // namespace zq::daemon::testing
