// The simulated domain under hostile input and slow peers: selections that would take
// exponential time, clients that stop reading, resource managers that stop answering, and the
// tools' checks of their arguments. Every case runs real processes; a tool that must answer
// runs under timeout(1), so a domain that stalls fails the test instead of hanging it.
#include <signal.h>

#include <string>
#include <vector>

#include "platform/domain/tests/domain_fixture.h"

namespace zq::domain::testing {
namespace {

class HostileTest : public DomainFixture {
 protected:
  // zqrmc on node 1, killed after seconds of real time (exit code 124 then).
  RunResult rmcWithin(int seconds, const std::string& args) {
    return run("timeout " + std::to_string(seconds) + " " + tools_ + "zqrmc -n 1 " + args);
  }
};

TEST_F(HostileTest, SelectionsWithRegularExpressionsCannotStallTheDomain) {
  startDomain(1);
  const std::string many(100, 'a');
  ASSERT_EQ(rmc(1, "define ZQ.Sample Name=" + many).rc, 0);

  // A back-reference is refused, naming the pattern, by a watch and by a list alike.
  const std::string backRef = quote("Name=~\"(a*)*\\\\1\\\\1\\\\1c\"");
  RunResult watch = rmcWithin(20, "watch ZQ.Sample -s " + backRef + " -e 'OpState!=OpState@P' --count 1");
  EXPECT_EQ(watch.rc, 1) << watch.out;
  EXPECT_NE(watch.out.find("\"(a*)*\\1\\1\\1c\": back-references"), std::string::npos) << watch.out;
  RunResult list = rmcWithin(20, "list ZQ.Sample -s " + backRef);
  EXPECT_EQ(list.rc, 1) << list.out;
  EXPECT_NE(list.out.find("back-references"), std::string::npos) << list.out;

  // Patterns that take exponential time in a backtracking matcher answer at once.
  for (const char* pattern : {"(a*)*c", "(a|aa)*b", "(a|a?)+c$"}) {
    std::string select = quote(std::string("Name=~\"") + pattern + "\"");
    RunResult none = rmcWithin(20, "list ZQ.Sample -s " + select);
    EXPECT_EQ(none.rc, 0) << pattern << ": " << none.out;
    EXPECT_EQ(none.out.find("Resource Handle"), std::string::npos) << pattern << ": " << none.out;
    RunResult w = rmcWithin(20, "watch ZQ.Sample -s " + select + " -e 'OpState!=OpState@P' --count 1");
    EXPECT_EQ(w.rc, 0) << pattern << ": " << w.out;
  }
  RunResult hit = rmcWithin(20, "watch ZQ.Sample -s 'Name=~\"^(a+)+$\"' -e 'OpState!=OpState@P' --count 1 Name");
  EXPECT_EQ(hit.rc, 0) << hit.out;
  EXPECT_NE(hit.out.find("Name = " + many), std::string::npos) << hit.out;
  EXPECT_EQ(rmcWithin(5, "list ZQ.Sample -s 'Name==\"fixed-1\"'").rc, 0);
}

}  // namespace
}  // namespace zq::domain::testing
