// A start command that cannot run (not executable by its user), in a simulated domain of three
// nodes (recoveryd, testresd and globalresd on each): group g of the fixed application x on node
// 1. The start fails; the diagnostics' reason for the failure carries what globalresd said: the
// command, the user and the errno.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "daemon/bridge/deck/tests/floating_domain.h"

namespace {

using zq::deck::testing::eventually;
using zq::deck::testing::FloatingDomain;
using zq::domain::testing::quote;

class StartFailureDomain : public FloatingDomain {
 protected:
  std::string extraRms() override { return " --rm " + quote(built("globalres/globalresd")); }

  void prepareNodes() override {
    apps_ = dir_ + "/apps";
    writeScripts(apps_, "#!/bin/sh\n", {{"start.sh", "exit 0\n"}, {"stop.sh", "exit 0\n"}, {"monitor.sh", "exit 2\n"}});
  }

  void definePolicy() {
    defineApplication("x", 0, "'NodeIDs={" + ids_[1] + "}' MonitorCommandPeriod=5 StartCommand=" +
                                  quote(apps_ + "/start.sh") + " StopCommand=" + quote(apps_ + "/stop.sh") +
                                  " MonitorCommand=" + quote(apps_ + "/monitor.sh"));
  }

  std::string apps_;
};

TEST_F(StartFailureDomain, TheDiagnosticsReasonForAStartThatCannotRunNamesTheCommandTheUserAndTheErrno) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  ASSERT_NO_FATAL_FAILURE(definePolicy());
  ::chmod((apps_ + "/start.sh").c_str(), 0644);  // after the definition's own check
  ASSERT_NO_FATAL_FAILURE(setOnline(2));
  const std::string said = "cannot run \"" + apps_ + "/start.sh\" as user " + user() + ": Permission denied (errno 13)";
  std::string diag;
  EXPECT_TRUE(eventually([&] {
    diag = rmc(m, "diag x/Fixed/NRV.Application/node1").out;
    return diag.find(said) != std::string::npos;
  }, 60000)) << diag;
  EXPECT_TRUE(eventually([&] { return groupState(2) == "3"; }, 60000)) << "g " << groupState(2);
  diag = rmc(m, "diag x/Fixed/NRV.Application/node1").out;
  EXPECT_NE(diag.find("why: "), std::string::npos) << diag;
  EXPECT_NE(diag.substr(0, diag.find("\n\n")).find(said), std::string::npos) << diag;
}

}  // namespace
