// The domain tools as an administrator meets them: zqdomain and zqrmc against a running domain,
// their refusals, exit codes and messages.
#include <string>

#include "platform/domain/tests/domain_fixture.h"

namespace zq::domain::testing {
namespace {

class ToolsTest : public DomainFixture {};

TEST_F(ToolsTest, CreateKeepsAnExistingDomainUnlessAStoppedOneIsReplaced) {
  startDomain(1);
  RunResult again = domain("create " + dir_ + " --nodes 2 --name other");
  EXPECT_EQ(again.rc, 1) << again.out;
  EXPECT_NE(again.out.find("already holds the domain c1"), std::string::npos) << again.out;
  RunResult running = domain("create " + dir_ + " --nodes 2 --name other --force");
  EXPECT_EQ(running.rc, 1) << running.out;
  EXPECT_NE(running.out.find("is running; stop it first"), std::string::npos) << running.out;
  // The running domain kept its name and its resource managers.
  RunResult status = domain("status " + dir_);
  EXPECT_NE(status.out.find("cluster = c1"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("rm zq_sample_rm running"), std::string::npos) << status.out;

  ASSERT_EQ(domain("stop " + dir_).rc, 0);
  RunResult stopped = domain("create " + dir_ + " --nodes 2 --name other");
  EXPECT_EQ(stopped.rc, 1) << stopped.out;
  RunResult replaced = domain("create " + dir_ + " --nodes 2 --name other --force");
  EXPECT_EQ(replaced.rc, 0) << replaced.out;
  EXPECT_NE(slurp(dir_ + "/domain.conf").find("cluster other"), std::string::npos);
}

}  // namespace
}  // namespace zq::domain::testing
