// The simulated domain under hostile input and slow peers: selections that would take
// exponential time, clients that stop reading, resource managers that stop answering, and the
// tools' checks of their arguments. Every case runs real processes; a tool that must answer
// runs under timeout(1), so a domain that stalls fails the test instead of hanging it.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/domain/tests/domain_fixture.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/rmac.h"
#include "platform/rmc/wire.h"
#include "platform/rmc/protocol.h"
#include "platform/rmc/tests/client_link.h"
#include "platform/rmc/wire_value.h"

namespace zq::domain::testing {
namespace {

class HostileTest : public DomainFixture {
 protected:
  // zqrmc on a node (default 1), killed after seconds of real time (exit code 124 then).
  RunResult rmcWithin(int seconds, const std::string& args, int node = 1) {
    return run("timeout " + std::to_string(seconds) + " " + tools_ + "zqrmc -n " + std::to_string(node) + " " + args);
  }
  std::string domainLog() { return slurp(dir_ + "/zqdomaind.log"); }
};

// An RMC client of node 1 that speaks the protocol itself and reads nothing after its hello.
class SilentClient {
 public:
  explicit SilentClient(const std::string& dir) {
    std::string error;
    ok = wire::testing::openLink(link, dir, wire::FAMILY_RMC, "silent", &error);
  }
  bool request(const wire::Request& r) { return link.send(wire::FAMILY_RMC, wire::MSG_REQUEST, ++seq, wire::encode(r)); }
  wire::DomainLink link;
  bool ok = false;
  uint32_t seq = 1;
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

// Registrations that reach a resource at once all see it match, whichever of them asked its
// resource manager to watch the attributes.
TEST_F(HostileTest, RegistrationsOfOneResourceAtOnceAllMatchIt) {
  startDomain(1);
  ASSERT_EQ(rmc(1, "define ZQ.Sample Level=77 Name=together").rc, 0);
  struct Count : RMACEventCallbackV1 {
    std::atomic<int> matched{0};
    int handleCallback(RMACResponseBaseV1*) override {
      const mc_event_2_t* ev = getEvent();
      if (ev->mc_event_flags == MC_EVENT_IMMED_EVAL && ev->mc_attr_count > 0) ++matched;
      return 0;
    }
  } count;
  ::setenv("ZQ_NODE", "1", 1);
  RMACSessionV1 session(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
  ::unsetenv("ZQ_NODE");
  std::thread dispatcher([&] { session.dispatchAndStay(); });
  constexpr int kAtOnce = 48;
  std::vector<std::thread> registrars;
  for (int k = 0; k < kAtOnce; ++k) {
    registrars.emplace_back([&] {
      const char* names[] = {"Name"};
      RMACEventRegSelectRequestV1 reg(MC_REG_OPTS_IMMED_EVAL, "ZQ.Sample", "Level==77", names, 1, "OpState!=OpState@P",
                                      nullptr, &count);
      RMACRegistrationResponseV1 resp;
      session.submitRequest(&reg, &resp);
    });
  }
  for (auto& t : registrars) t.join();
  EXPECT_TRUE(eventually([&] { return count.matched == kAtOnce; }, 5000)) << count.matched;
  session.stopDispatch();
  dispatcher.join();
}

TEST_F(HostileTest, AClientThatStopsReadingIsDroppedWithoutStallingTheOthers) {
  startDomain(1);
  // Events carry a long name, so the silent client's socket fills after a few changes.
  ASSERT_EQ(rmc(1, "define ZQ.Sample Level=77 Name=" + std::string(2000, 'n')).rc, 0);
  SilentClient silent(dir_);
  ASSERT_TRUE(silent.ok);
  wire::Request reg;
  reg.kind = wire::RQ_REG_SELECT;
  reg.className = "ZQ.Sample";
  reg.select = "Level==77";
  reg.expr = "OpState!=OpState@P";
  reg.names = {"Name"};
  reg.options = wire::RQOPT_IMMED_EVAL;
  for (int k = 0; k < 300; ++k) ASSERT_TRUE(silent.request(reg));
  // The resource manager answers the registrations' first evaluations in turn; a call of another
  // client waits behind them, or is refused while 256 of them wait (a command's selection, which
  // reads each match's Name, then finds nothing). The changes start once that selection is
  // answered with the resource, so that a slow resource manager is not taken for a stalled domain.
  EXPECT_TRUE(eventually([&] { return rmcWithin(10, "list ZQ.Sample -s 'Level==77' Name").rc == 0; }, 60000));

  // Every change sends 300 events to the silent client; the others are answered at once all along.
  const std::string pid = "pid " + std::to_string(::getpid());
  bool dropped = false;
  for (int k = 0; k < 60 && !dropped; ++k) {
    RunResult cmd = rmcWithin(10, std::string(k % 2 ? "offline" : "online") + " ZQ.Sample -s 'Level==77'");
    ASSERT_EQ(cmd.rc, 0) << k << ": " << cmd.out;
    RunResult other = rmcWithin(3, "list ZQ.Sample -s 'Name==\"fixed-1\"' OpState");
    ASSERT_EQ(other.rc, 0) << k << ": " << other.out;
    dropped = domainLog().find("silent (" + pid + ") on node 1 dropped") != std::string::npos;
  }
  ASSERT_TRUE(dropped) << domainLog();
  EXPECT_NE(domainLog().find("stopped reading with "), std::string::npos) << domainLog();
  // Its connection ends once what was written before the drop is read.
  wire::Frame f;
  int frames = 0;
  while (silent.link.readNext(&f)) ++frames;
  EXPECT_GT(frames, 0);
  EXPECT_EQ(rmcWithin(5, "list ZQ.Sample -s 'Level==77' OpState").rc, 0);
}

TEST_F(HostileTest, AStoppedResourceManagerTimesOutItsCallersAndHoldsNoWorker) {
  startDomain(2);
  int pid = rmPid(1);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  // The default time-out is 120 s of the domain's clock (2.4 s at the tests' time scale).
  RunResult list = rmcWithin(30, "list ZQ.Sample");
  EXPECT_EQ(list.rc, 1) << list.out;
  EXPECT_NE(list.out.find("ZQ.SampleRM on node 1 did not answer within 120 s (error 0x10050)"), std::string::npos)
      << list.out;
  // A client may ask for its own time-out.
  RunResult asked = rmcWithin(30, "--timeout 5 class-action ZQ.Sample Echo a=1");
  EXPECT_EQ(asked.rc, 1) << asked.out;
  EXPECT_NE(asked.out.find("did not answer within 5 s (error 0x10050)"), std::string::npos) << asked.out;
  // Another resource manager's answers to a daemon request are not taken for its answer.
  std::atomic<bool> asking{true};
  std::thread forger([&] {
    std::string error;
    wire::DomainLink rm;
    if (!wire::testing::openLink(rm, dir_, wire::FAMILY_RM, "forger", &error, wire::ROLE_RM)) return;
    wire::Writer text;
    text.str("forged\n");
    std::string body = text.take();
    while (asking) {
      for (uint32_t seq = 1; seq < 4000 && asking; ++seq) {
        rm.send(wire::FAMILY_RM, wire::MSG_DAE_INFORM, seq, body);
        rm.send(wire::FAMILY_RM, wire::MSG_DAEMON_DONE, seq, body);
      }
    }
  });
  RunResult daemon = run("timeout 30 " + tools_ + "zqdomain daemon " + dir_ + " 1 ZQ.SampleRM 776 0 0 hi");
  asking = false;
  forger.join();
  EXPECT_EQ(daemon.rc, 1) << daemon.out;
  EXPECT_NE(daemon.out.find("no answer within 120 s"), std::string::npos) << daemon.out;
  EXPECT_EQ(daemon.out.find("forged"), std::string::npos) << daemon.out;

  // Calls abandoned by their client wait for their deadline, at most 256 of them: the rest of
  // the domain keeps its workers.
  {
    SilentClient silent(dir_);
    ASSERT_TRUE(silent.ok);
    wire::Request en;
    en.kind = wire::RQ_ENUMERATE;
    en.className = "ZQ.Sample";
    for (int k = 0; k < 600; ++k) ASSERT_TRUE(silent.request(en));
  }
  RunResult platform = rmcWithin(3, "list NRV.PeerNode Name");
  EXPECT_EQ(platform.rc, 0) << platform.out;
  EXPECT_EQ(attrValues(platform.out, "Name").size(), 2u) << platform.out;
  RunResult other = rmcWithin(3, "class-action ZQ.Sample Echo a=5", 2);
  EXPECT_EQ(other.rc, 0) << other.out;
  EXPECT_NE(other.out.find("Output = {5}"), std::string::npos) << other.out;

  // Resumed, it answers again; the answers to the calls given up are dropped.
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_TRUE(eventually([&] { return rmcWithin(10, "list ZQ.Sample -s 'Name==\"fixed-1\"'").out.find("fixed-1") !=
                                      std::string::npos; }));
  RunResult answered = run("timeout 30 " + tools_ + "zqdomain daemon " + dir_ + " 1 ZQ.SampleRM 776 0 0 hi");
  EXPECT_NE(answered.out.find("request 776: hi"), std::string::npos) << answered.out;
  EXPECT_EQ(rmPid(1), pid);
}

// Sessions are checked at their hello: the domain's owner only, the resource-manager role only for
// a process the supervisor started, control requests only after a hello. What a peer names
// itself reaches the log with its control bytes escaped.
TEST_F(HostileTest, SessionsAreCheckedAtHello) {
  startDomain(1);
  std::string error;
  wire::DomainLink rm;
  EXPECT_FALSE(wire::testing::openLink(rm, dir_, wire::FAMILY_RM, "forger\n2026-01-01 00:00:00 zqdomaind: forged",
                                       &error, wire::ROLE_RM));
  EXPECT_NE(error.find("is not a resource manager the domain started"), std::string::npos) << error;
  std::string log = domainLog();
  EXPECT_NE(log.find("forger\\x0a2026-01-01"), std::string::npos) << log;
  EXPECT_EQ(log.find("\n2026-01-01 00:00:00 zqdomaind: forged"), std::string::npos) << log;

  // A stop without a hello is not served: the connection ends, the domain runs on.
  {
    wire::DomainLink raw;
    ASSERT_TRUE(raw.connectOnly(dir_, &error)) << error;
    wire::CtlRequest stop;
    stop.verb = "stop";
    wire::Frame reply;
    EXPECT_FALSE(raw.call(wire::FAMILY_CTL, wire::MSG_CTL_REQUEST, 1, wire::encode(stop), &reply,
                          std::chrono::milliseconds(5000)));
  }
  EXPECT_EQ(rmcWithin(5, "list NRV.PeerNode Name").rc, 0);

  if (::geteuid() != 0) return;  // another user's session needs root to become that user
  const std::string sock = dir_ + "/zqdomaind.sock";
  ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(sock.c_str(), 0666), 0);  // as if it had been reachable
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);  // env-ok: forked child
    std::string e;
    wire::DomainLink link;
    bool opened = wire::testing::openLink(link, dir_, wire::FAMILY_RMC, "other", &e);
    _exit(opened ? 1 : e.find("is not the domain's owner") != std::string::npos ? 0 : 2);  // env-ok: forked child
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::chmod(sock.c_str(), 0600);
  ::chmod(dir_.c_str(), 0700);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A NUL in a name would cut it where it is kept as a C string: such names are refused.
TEST_F(HostileTest, NamesWithANulAreRefused) {
  startDomain(1);
  SilentClient client(dir_);  // it reads each answer here
  ASSERT_TRUE(client.ok);
  wire::Request define;
  define.kind = wire::RQ_DEFINE;
  define.className = "ZQ.Sample";
  define.attrs.push_back(wire::Attr{"Name", -1, wire::encText(std::string("cut\0off", 7))});
  wire::Request inClass = define;
  inClass.attrs[0].value = wire::encText("whole");
  inClass.className = std::string("ZQ.Sample\0x", 11);
  uint32_t seq = 2;
  for (const wire::Request* req : {&define, &inClass}) {
    wire::Frame reply;
    ASSERT_TRUE(client.link.call(wire::FAMILY_RMC, wire::MSG_REQUEST, ++seq, wire::encode(*req), &reply,
                          std::chrono::milliseconds(10000)));
    wire::Response resp;
    ASSERT_TRUE(wire::decode(reply.body, &resp));
    ASSERT_FALSE(resp.records.empty());
    EXPECT_EQ(resp.records[0].errnum, 0x10031u);
    EXPECT_EQ(resp.records[0].errmsg, "a name holds a NUL byte");
  }
  RunResult list = rmcWithin(10, "list ZQ.Sample -s 'Name==\"cut\" || Name==\"whole\"' Name");
  EXPECT_EQ(list.rc, 0) << list.out;
  EXPECT_EQ(list.out.find("Resource Handle"), std::string::npos) << list.out;
}

TEST_F(HostileTest, TheDomainsFilesAreItsOwnersAlone) {
  startDomain(1);
  auto groupOrOthers = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 077) : -1;
  };
  for (const char* name : {"/zqdomaind.log", "/domain.conf", "/zqdomaind.sock", "/nodes/1/log/zq_sample_rm.out"})
    EXPECT_EQ(groupOrOthers(dir_ + name), 0) << name;
}

}  // namespace
}  // namespace zq::domain::testing
