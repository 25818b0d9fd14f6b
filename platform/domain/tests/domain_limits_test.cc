// The simulated domain at its limits: a flood of short connections sending garbled and valid
// requests, the descriptor limit reached, unfinished frames held open. Every case runs real
// processes; what must be answered is asked with a bound of real time, so a domain that stalls
// fails the test instead of hanging it.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/domain/domain_server.h"
#include "platform/domain/tests/domain_fixture.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"
#include "platform/rmc/rmc_errors.h"
#include "platform/rmc/wire.h"
#include "platform/rmc/wire_value.h"

namespace zq::domain::testing {
namespace {

// A sanitizer's allocator keeps what the process freed: resident memory says nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsTheProcess = false;
#else
constexpr bool kMemoryIsTheProcess = true;
#endif

class LimitsTest : public DomainFixture {
 protected:
  int domainPid() { return std::atoi(slurp(dir_ + "/zqdomaind.pid").c_str()); }
  // Resident memory of a process in KiB.
  static long rssKiB(int pid) {
    std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
  }
  // CPU time a process used (user and system), in clock ticks.
  static long cpuTicks(int pid) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && in >> field; ++k) {
      if (k == 14) utime = std::atol(field.c_str());
      if (k == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
  }
  std::string domainLog() { return slurp(dir_ + "/zqdomaind.log"); }
  // Descriptors a process has open.
  static size_t openFds(int pid) {
    std::error_code ec;
    auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
    return ec ? 0 : static_cast<size_t>(std::distance(it, std::filesystem::directory_iterator()));
  }
  RunResult rmcWithin(int seconds, const std::string& args, int node = 1) {
    return run("timeout " + std::to_string(seconds) + " " + tools_ + "zqrmc -n " + std::to_string(node) + " " + args);
  }
  // A raw connection that sends the start of a frame of `declared` bytes: `sent` of them.
  int unfinishedFrame(uint32_t declared, size_t sent) {
    int fd = connectRaw();
    if (fd < 0) return -1;
    std::string bytes(4 + sent, 'x');
    std::memcpy(bytes.data(), &declared, 4);  // the frame's length, little-endian as the machine's
    if (wire::writeAll(fd, bytes)) return fd;
    ::close(fd);
    return -1;
  }
  // A raw connection to the domain's socket (-1 when refused).
  int connectRaw() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir_ + "/zqdomaind.sock";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // A client session of node 1 in this process; the first request's answer within limitMs.
  bool openClient(wire::DomainLink& link, const std::string& program) {
    wire::Hello h;
    h.node = 1;
    h.pid = static_cast<uint32_t>(::getpid());
    h.program = program;
    wire::HelloAck ack;
    std::string error;
    return link.open(dir_, wire::FAMILY_RMC, h, &ack, &error);
  }
  bool answeredWithin(const wire::Request& req, int limitMs, wire::Response* resp) {
    wire::DomainLink link;
    if (!openClient(link, "probe")) return false;
    wire::Frame reply;
    return link.call(wire::FAMILY_RMC, wire::MSG_REQUEST, 2, wire::encode(req), &reply,
                     std::chrono::milliseconds(limitMs)) &&
           wire::decode(reply.body, resp);
  }
};

// Frames a flooding client sends: valid requests of the kinds clients make most (half of them
// with bits flipped in the body) and random frames.
std::vector<std::string> floodFrames(std::mt19937& rng, int count) {
  wire::Request define;
  define.kind = wire::RQ_DEFINE;
  define.className = "ZQ.Sample";
  define.attrs.push_back(wire::Attr{"Name", -1, wire::encText("flood")});
  wire::Request select;
  select.kind = wire::RQ_ENUMERATE_SELECT;
  select.className = "ZQ.Sample";
  select.select = "Name==\"fixed-1\"";
  wire::Request reg;
  reg.kind = wire::RQ_REG_SELECT;
  reg.className = "ZQ.Sample";
  reg.select = "Level>0";
  reg.expr = "OpState!=OpState@P";
  reg.options = wire::RQOPT_IMMED_EVAL;
  const std::string valid[] = {wire::encode(define), wire::encode(select), wire::encode(reg)};
  std::vector<std::string> out;
  for (int k = 0; k < count; ++k) {
    std::string body = valid[rng() % 3];
    if (rng() % 4 == 0) {
      for (char& ch : body) ch = static_cast<char>(rng());
    } else if (rng() % 2 == 0) {
      body[rng() % body.size()] ^= static_cast<char>(1u << (rng() % 8));
    }
    out.push_back(wire::encodeFrame(wire::Frame{wire::FAMILY_RMC, wire::MSG_REQUEST, uint32_t(k + 2), body}));
  }
  return out;
}

// One flooding process: short connections, each a hello and a burst of frames, closed without
// reading, until `connections` were made or `ms` of real time passed.
void flood(const std::string& dir, int seed, int connections, int ms) {
  std::mt19937 rng(static_cast<unsigned>(seed));
  wire::Hello h;
  h.node = 1 + static_cast<uint32_t>(seed % 2);
  h.pid = static_cast<uint32_t>(::getpid());
  h.program = "flood";
  const std::string hello = wire::encodeFrame(wire::Frame{wire::FAMILY_RMC, wire::MSG_HELLO, 1, wire::encode(h)});
  // Each connection waits for its hello's answer, so that the domain takes its requests.
  const env::MonoTime until = env::realMonoNow() + std::chrono::milliseconds(ms);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = dir + "/zqdomaind.sock";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  for (int k = 0; k < connections && env::realMonoNow() < until; ++k) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wire::Frame ack;
    std::string error;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && wire::writeAll(fd, hello) &&
        wire::readFrame(fd, &ack, &error)) {
      std::string burst;
      for (const std::string& f : floodFrames(rng, 12)) burst += f;
      (void)!::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(fd);
  }
}

TEST_F(LimitsTest, AFloodOfClosedConnectionsLeavesTheDomainAnsweringAndItsMemoryBack) {
  // Time ten times faster, not fifty: a call to a resource manager waits 12 s, longer than the
  // flood, so that work kept for clients already gone shows.
  ASSERT_NO_FATAL_FAILURE(createDomain(2, built("platform/domain/zq_sample_rm")));
  ::setenv("ZQ_TIME_SCALE", "10", 1);
  ASSERT_NO_FATAL_FAILURE(startCreated());
  const int domain = domainPid();
  ASSERT_GT(domain, 0);
  // The resource managers stop answering, as one that is busy would.
  const int rm1 = rmPid(1), rm2 = rmPid(2);
  ASSERT_GT(rm1, 0);
  ASSERT_GT(rm2, 0);
  wire::Request peers;
  peers.kind = wire::RQ_ENUMERATE;
  peers.className = "NRV.PeerNode";
  wire::Response resp;
  ASSERT_TRUE(answeredWithin(peers, 5000, &resp));
  const long before = rssKiB(domain);
  ASSERT_GT(before, 0);
  const size_t fdsBefore = openFds(domain);
  ASSERT_EQ(::kill(rm1, SIGSTOP), 0);
  ASSERT_EQ(::kill(rm2, SIGSTOP), 0);

  std::vector<pid_t> children;
  for (int k = 0; k < 6; ++k) {
    pid_t pid = ::fork();
    if (pid == 0) {
      flood(dir_, k, 2500, 4000);
      _exit(0);  // env-ok: a forked flooding process
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  // The domain has taken in the flood once it closed every connection of it (a loaded machine
  // may keep it busy reading for a while).
  EXPECT_TRUE(eventually([&] { return openFds(domain) <= fdsBefore + 1; }, 30000)) << openFds(domain);

  // Right after the flood a client is answered at once.
  resp = {};
  EXPECT_TRUE(answeredWithin(peers, 1000, &resp)) << domainLog();
  EXPECT_EQ(resp.records.size(), 2u);
  // A call to a resource manager that does not answer gets its time-out answer, or is refused at
  // once while the calls kept for the flood's clients still fill its waiting calls.
  RunResult timedOut = run("timeout 30 " + tools_ + "zqrmc -n 1 --timeout 20 list ZQ.Sample -s 'Name==\"fixed-1\"'");
  EXPECT_EQ(timedOut.rc, 1) << timedOut.out;
  EXPECT_TRUE(timedOut.out.find("(error 0x10050)") != std::string::npos ||
              timedOut.out.find("(error 0x4000c)") != std::string::npos)
      << timedOut.out;
  ASSERT_EQ(::kill(rm1, SIGCONT), 0);
  ASSERT_EQ(::kill(rm2, SIGCONT), 0);
  long after = 0;
  if (kMemoryIsTheProcess) {
    // Twice what it had, and 8 MiB the allocator may keep of the flood's threads on a loaded
    // machine.
    EXPECT_TRUE(eventually([&] { return (after = rssKiB(domain)) <= 2 * before + 8192; }, 20000))
        << "before " << before << " KiB, after " << after << " KiB";
  }
  std::fprintf(stderr, "zqdomaind resident memory: %ld KiB before the flood, %ld KiB after\n", before, after);
  EXPECT_TRUE(eventually([&] { return rmcWithin(5, "list ZQ.Sample -s 'Name==\"fixed-1\"' Name").rc == 0; }, 30000));
}

// A client that sends far more requests at once than it may have waiting (a big command group)
// has them all served in turn: its bound holds back reading, it refuses nothing.
TEST_F(LimitsTest, ManyRequestsOfOneClientAtOnceAreAllServed) {
  startDomain(1);
  wire::DomainLink link;
  ASSERT_TRUE(openClient(link, "group"));
  wire::Request peers;
  peers.kind = wire::RQ_ENUMERATE;
  peers.className = "NRV.PeerNode";
  const int count = 3 * static_cast<int>(DomainServer::kMaxClientTasks);
  std::thread sender([&] {
    for (int k = 0; k < count; ++k) link.send(wire::FAMILY_RMC, wire::MSG_REQUEST, uint32_t(k + 2), wire::encode(peers));
  });
  int answered = 0, failed = 0;
  wire::Frame f;
  while (answered < count && link.readNext(&f)) {
    wire::Response resp;
    ++answered;
    failed += !wire::decode(f.body, &resp) || resp.records.empty() || resp.records[0].errnum != 0;
  }
  sender.join();
  EXPECT_EQ(answered, count);
  EXPECT_EQ(failed, 0);
}

// Calls past those that may wait for one resource manager are refused at once as not passed on
// (the caller may send them again), never as a time-out of the manager; the others get theirs.
TEST_F(LimitsTest, CallsPastTheWaitingCallsOfAResourceManagerAreRefusedAsNotPassedOn) {
  startDomain(1);
  int pid = rmPid(1);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  // Two clients, each under its own bound of requests at once, together past the manager's.
  const int each = static_cast<int>(DomainServer::kMaxWaitingCalls) * 3 / 4;
  wire::DomainLink links[2];
  for (wire::DomainLink& link : links) ASSERT_TRUE(openClient(link, "caller"));
  wire::Request en;
  en.kind = wire::RQ_ENUMERATE;
  en.className = "ZQ.Sample";
  for (wire::DomainLink& link : links) {
    for (int k = 0; k < each; ++k) ASSERT_TRUE(link.send(wire::FAMILY_RMC, wire::MSG_REQUEST, uint32_t(k + 2), wire::encode(en)));
  }
  int busy = 0, timedOut = 0, other = 0;
  std::string busyText;
  for (wire::DomainLink& link : links) {
    wire::Frame f;
    for (int k = 0; k < each && link.readNext(&f); ++k) {
      wire::Response resp;
      const uint32_t e = wire::decode(f.body, &resp) && !resp.records.empty() ? resp.records[0].errnum : 0;
      if (e == rmc::RMC_ERR_RM_BUSY) busyText = resp.records[0].errmsg;
      (e == rmc::RMC_ERR_RM_BUSY ? busy : e == rmc::RMC_ERR_TIMED_OUT ? timedOut : other) += 1;
    }
  }
  EXPECT_GT(busy, 0);
  EXPECT_EQ(busy + timedOut, 2 * each) << other << " other answers";
  EXPECT_NE(busyText.find("ZQ.SampleRM on node 1 has 256 calls waiting"), std::string::npos) << busyText;
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_TRUE(eventually([&] { return rmcWithin(10, "list ZQ.Sample -s 'Name==\"fixed-1\"'").out.find("fixed-1") !=
                                      std::string::npos; }));
}

// Whether the domain ended a raw connection within ms of real time (it reads end of file or an
// error; what the domain wrote before is skipped).
bool endedWithin(int fd, int ms) {
  const env::MonoTime until = env::realMonoNow() + std::chrono::milliseconds(ms);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - env::realMonoNow()).count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

TEST_F(LimitsTest, PastTheDescriptorLimitNewClientsAreRefusedWithoutSpinningAndServedOnceDescriptorsFree) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtime of each process opens descriptors of its own (its reports among them):
  // at a limit of 40 it fails before the domain's code is reached.
  GTEST_SKIP() << "needs processes without a sanitizer runtime";
#endif
  ASSERT_NO_FATAL_FAILURE(createDomain(1, built("platform/domain/zq_sample_rm")));
  // The domain process (and its resource managers) start with few descriptors.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit few = old;
  few.rlim_cur = 40;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  startCreated();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  if (HasFatalFailure()) return;
  const int domain = domainPid();
  ASSERT_GT(domain, 0);

  std::vector<int> held;
  for (int k = 0; k < 60; ++k) {
    int fd = connectRaw();
    if (fd >= 0) held.push_back(fd);
  }
  EXPECT_TRUE(eventually([&] { return domainLog().find("out of file descriptors") != std::string::npos; }, 5000))
      << domainLog();
  // A connection past the limit is ended, not left waiting.
  int late = connectRaw();
  ASSERT_GE(late, 0);
  EXPECT_TRUE(endedWithin(late, 5000));
  ::close(late);
  // The I/O loop does not spin meanwhile: well under a tenth of a second of CPU in a second.
  const long ticks = cpuTicks(domain);
  env::realSleepFor(std::chrono::seconds(1));
  EXPECT_LT(cpuTicks(domain) - ticks, ::sysconf(_SC_CLK_TCK) / 10);
  std::string log = domainLog();
  EXPECT_EQ(log.find("out of file descriptors"), log.rfind("out of file descriptors")) << log;

  for (int fd : held) ::close(fd);
  EXPECT_TRUE(eventually([&] { return rmcWithin(5, "list ZQ.Sample -s 'Name==\"fixed-1\"' Name").rc == 0; }))
      << domainLog();
}


TEST_F(LimitsTest, UnfinishedFramesTimeOutAndTheirBytesHaveACapInAll) {
  ASSERT_NO_FATAL_FAILURE(createDomain(1, built("platform/domain/zq_sample_rm")));
  ::setenv("ZQ_TIME_SCALE", "1", 1);  // the time-out is 10 s of real time here
  ASSERT_NO_FATAL_FAILURE(startCreated());
  const uint32_t declared = 15u << 20;
  std::vector<int> fds(5, -1);
  std::vector<std::thread> senders;
  for (int k = 0; k < 5; ++k) senders.emplace_back([&, k] { fds[k] = unfinishedFrame(declared, declared - 100); });
  for (auto& s : senders) s.join();
  // 75 MiB would be held: the connection that passes 64 MiB is ended at once.
  int ended = 0;
  for (int fd : fds) ended += fd < 0 || endedWithin(fd, 500);
  EXPECT_GE(ended, 1);
  EXPECT_LE(ended, 2);
  EXPECT_NE(domainLog().find("would hold more than 64 MiB"), std::string::npos) << domainLog();
  // The others end once their frames stopped growing for 10 s.
  for (int fd : fds) {
    if (fd >= 0) {
      EXPECT_TRUE(endedWithin(fd, 25000));
    }
  }
  EXPECT_NE(domainLog().find("did not grow for 10 s"), std::string::npos) << domainLog();
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  EXPECT_EQ(rmcWithin(5, "list ZQ.Sample -s 'Name==\"fixed-1\"' Name").rc, 0);
}


}  // namespace
}  // namespace zq::domain::testing
