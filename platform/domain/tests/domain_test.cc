// Multi-process tests of the simulated domain: zqdomaind, the sample resource manager on every
// node, the tools and the RMC access client.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/domain/tests/domain_fixture.h"
#include "platform/expr/value.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"
#include "platform/rmc/rmac.h"
#include "platform/rmc/wire.h"

namespace zq::domain::testing {
namespace {

class EventLog : public RMACEventCallbackV1 {
 public:
  struct Seen {
    uint32_t flags;
    int32_t errnum;
    zq_resource_handle_t handle;
    std::map<std::string, std::string> attrs;  // name -> text
  };
  int handleCallback(RMACResponseBaseV1*) override {
    const mc_event_2_t* ev = getEvent();
    Seen s{ev->mc_event_flags, ev->mc_error.mc_errnum, ev->mc_rsrc_hndl, {}};
    for (uint32_t k = 0; k < ev->mc_attr_count; ++k) {
      const mc_attribute_t& a = ev->mc_attrs[k];
      std::string v;
      if (a.mc_at_dtype == ZQ_UINT32) v = std::to_string(a.mc_at_value.val_uint32);
      else if (a.mc_at_dtype == ZQ_CHAR_PTR) v = a.mc_at_value.ptr_char;
      else if (a.mc_at_dtype == ZQ_SD_PTR && a.mc_at_value.ptr_sd->count > 0)
        v = std::to_string(a.mc_at_value.ptr_sd->elems[0].value.val_uint32);
      s.attrs[a.mc_at_name] = v;
    }
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(s);
    cv.notify_all();
    return 0;
  }
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(15), [&] { return seen.size() >= n; });
  }
  Seen at(size_t k) {
    std::lock_guard<std::mutex> lock(mu);
    return seen.at(k);
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu);
    return seen.size();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Seen> seen;
};

// Asks a synchronous request from its first event, on the session's dispatch thread, as the
// daemons' callbacks do.
class AskingCallback : public RMACEventCallbackV1 {
 public:
  explicit AskingCallback(RMACSessionV1* s) : iv_session(s) {}
  int handleCallback(RMACResponseBaseV1*) override {
    if (iv_asked) return 0;
    iv_asked = true;
    RMACEnumerateResourcesRequestV1 en("ZQ.Sample");
    RMACEnumerateResourcesResponseV1 all;
    iv_session->submitRequest(&en, &all);
    const mc_enumerate_rsp_t* r = all.getResourceEnumeration();
    counted.set_value(r && r->mc_error.mc_errnum == 0 ? static_cast<int>(r->mc_count) : -1);
    return 0;
  }
  std::promise<int> counted;

 private:
  RMACSessionV1* iv_session;
  bool iv_asked = false;
};

// A session on a node with its dispatch thread.
class Session {
 public:
  explicit Session(int node) {
    ::setenv("ZQ_NODE", std::to_string(node).c_str(), 1);
    session = std::make_unique<RMACSessionV1>(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
    ::unsetenv("ZQ_NODE");
    dispatcher = std::thread([this] { session->dispatchAndStay(); });
  }
  ~Session() {
    session->stopDispatch();
    dispatcher.join();
    session.reset();
  }
  std::unique_ptr<RMACSessionV1> session;
  std::thread dispatcher;
};

// Sends a command group and waits for its completion (false when it does not come).
bool sendAndAwait(RMACSessionV1& session, RMACCommandGroupV1& group) {
  struct Done : RMACCompletionCallbackV1 {
    RMACCommandGroupV1* g;
    std::promise<int> p;
    int handleCallback(RMACResponseBaseV1*) override {
      g->processResponse();
      p.set_value(0);
      return 0;
    }
  } done;
  done.g = &group;
  auto f = done.p.get_future();
  if (session.sendCommandGroup(group.getIndex(), &done) != 0) return false;
  if (f.wait_for(std::chrono::seconds(15)) != std::future_status::ready) return false;
  session.finishedCommandGroup(group.getIndex(), true);
  return true;
}

std::string handleOf(const std::string& out) {
  auto p = out.find("Resource Handle = ");
  return p == std::string::npos ? "" : out.substr(p + 18, out.find('\n', p) - p - 18);
}

TEST_F(DomainFixture, ToolsReachControlPointsOnTheAddressedNode) {
  startDomain(2);
  RunResult def = rmc(1, "define ZQ.Sample Name=s1 Level=3");
  ASSERT_EQ(def.rc, 0) << def.out;
  std::string h = handleOf(def.out);
  ASSERT_FALSE(h.empty()) << def.out;
  RunResult l = rmc(1, "list ZQ.Sample -s 'Name==\"s1\"'");
  EXPECT_EQ(l.rc, 0) << l.out;
  EXPECT_NE(l.out.find("Level = 3"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("OpState = 2"), std::string::npos) << l.out;

  ASSERT_EQ(rmc(1, "set ZQ.Sample -s 'Name==\"s1\"' Level=7").rc, 0);
  EXPECT_NE(rmc(1, "list ZQ.Sample -s 'Name==\"s1\"' Level").out.find("Level = 7"), std::string::npos);
  RunResult on = rmc(1, "online ZQ.Sample -s 'Name==\"s1\"'");
  EXPECT_EQ(on.rc, 0) << on.out;
  EXPECT_NE(rmc(1, "list ZQ.Sample -s 'Name==\"s1\"'").out.find("OpState = 1"), std::string::npos);
  EXPECT_EQ(rmc(1, "offline ZQ.Sample -s 'Name==\"s1\"'").rc, 0);
  EXPECT_NE(rmc(1, "list ZQ.Sample -s 'Name==\"s1\"'").out.find("OpState = 2"), std::string::npos);

  // Fixed resources belong to their node, whichever node asks.
  RunResult fixed = rmc(1, "online ZQ.Sample -s 'Name==\"fixed-2\"'");
  EXPECT_EQ(fixed.rc, 0) << fixed.out;
  EXPECT_NE(rmc(2, "list ZQ.Sample -s 'Name==\"fixed-2\"' OpState").out.find("OpState = 1"), std::string::npos);

  RunResult echo = rmc(2, "class-action ZQ.Sample Echo a=5 b='\"x\"'");
  EXPECT_EQ(echo.rc, 0) << echo.out;
  EXPECT_NE(echo.out.find("Output = {5, \"x\"}"), std::string::npos) << echo.out;
  EXPECT_EQ(rmc(1, "set-class ZQ.Sample Mode=4").rc, 0);

  ASSERT_EQ(rmc(1, "undefine ZQ.Sample -s 'Name==\"s1\"'").rc, 0);
  RunResult gone = rmc(1, "list ZQ.Sample -s 'Name==\"s1\"'");
  EXPECT_EQ(gone.rc, 0);
  EXPECT_EQ(gone.out.find("Resource Handle"), std::string::npos) << gone.out;

  // A command for a resource that is gone.
  RunResult def2 = rmc(1, "define ZQ.Sample Name=s2");
  ASSERT_EQ(def2.rc, 0);
  std::string gone2 = handleOf(def2.out);
  ASSERT_EQ(rmc(1, "undefine ZQ.Sample -s 'Name==\"s2\"'").rc, 0);
  {
    ::setenv("ZQ_NODE", "1", 1);
    RMACSessionV1 s(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
    expr::HandleValue hv;
    ASSERT_TRUE(expr::parseHandleText(gone2, &hv));
    zq_resource_handle_t h{{hv.low, hv.high}, {hv.words[0], hv.words[1], hv.words[2], hv.words[3]}};
    RMACOnlineRequestV1 on(&h, nullptr, 0, nullptr);
    RMACResponseBaseV1 resp;
    s.submitRequest(&on, &resp);
    EXPECT_EQ(resp.getResponse()->mc_errnum, 0x40001);
    // A peer session names its node; attribute queries by handle.
    RMACSessionV1 peer(RMAC_TRACE_LEVEL_FYI, "127.0.0.2", 0, MC_SESSION_OPTS_LOCAL_SCOPE | MC_SESSION_OPTS_IP_AUTHENTICATION);
    EXPECT_EQ(peer.nodeNumber(), 2u);
    RMACEnumerateResourcesRequestV1 en("ZQ.Sample");
    RMACEnumerateResourcesResponseV1 all;
    peer.submitRequest(&en, &all);
    ASSERT_GE(all.getResourceEnumeration()->mc_count, 1u);
    mc_class_query_rsp_1_t* q = nullptr;
    unsigned n = 0;
    const char* names[] = {"Name"};
    ASSERT_EQ(mc_query_p_handle_bp_1(&peer, &q, &n, &all.getResourceEnumeration()->mc_rsrc_hndls[0], names, 1), 0);
    ASSERT_EQ(n, 1u);
    ASSERT_EQ(q->mc_attr_count, 1u);
    EXPECT_STREQ(q->mc_attrs[0].mc_at_name, "Name");
    EXPECT_STREQ(q->mc_attrs[0].mc_at_value.ptr_char, "fixed-2");
    mc_free_response_1(q);
    EXPECT_STREQ(peer.getClassNameById(1), "NRV.PeerNode");
    ::unsetenv("ZQ_NODE");
  }

  RunResult watch = rmc(1, "watch ZQ.Sample -s 'Name==\"fixed-1\"' -e 'OpState!=OpState@P' --count 1 Name");
  EXPECT_EQ(watch.rc, 0) << watch.out;
  EXPECT_NE(watch.out.find("Event flags = 4"), std::string::npos) << watch.out;
  EXPECT_NE(watch.out.find("Name = fixed-1"), std::string::npos) << watch.out;

  RunResult classes = rmc(1, "classes");
  EXPECT_NE(classes.out.find("NRV.PeerNode"), std::string::npos);
  EXPECT_NE(classes.out.find("ZQ.Sample"), std::string::npos);
  RunResult status = domain("status " + dir_);
  EXPECT_NE(status.out.find("status \"serving ZQ.Sample\""), std::string::npos) << status.out;
  RunResult daemon = domain("daemon " + dir_ + " 1 ZQ.SampleRM 776 0 0 hello");
  EXPECT_NE(daemon.out.find("request 776: hello"), std::string::npos) << daemon.out;
}

// A resource whose persistent attributes cannot be read (its manager's store failed) is listed as
// that error, so the list fails: never as a row without its attributes and a success.
TEST_F(DomainFixture, AResourceWhoseAttributesCannotBeReadFailsTheList) {
  startDomain(1, "ZQ_SAMPLE_UNREADABLE=broken");
  ASSERT_EQ(rmc(1, "define ZQ.Sample Name=fine Level=1").rc, 0);
  RunResult before = rmc(1, "list ZQ.Sample Name");
  EXPECT_EQ(before.rc, 0) << before.out;
  ASSERT_EQ(rmc(1, "define ZQ.Sample Name=broken Level=2").rc, 0);
  for (const char* names : {"", " Name", " Name OpState", " -t Name"}) {
    RunResult r = rmc(1, std::string("list ZQ.Sample") + names);
    EXPECT_EQ(r.rc, 1) << names << ": " << r.out;
    EXPECT_NE(r.out.find("The registry store failed"), std::string::npos) << names << ": " << r.out;
  }
}

// A class whose manager is not there (it restarts and does not serve yet) and of which no
// resource is known otherwise cannot be listed: the list fails with the reason, never an empty
// list and a success (a node's policy read so lacked its relationships). The manager starting
// still after the read's wait, the error is one to ask again upon. Once the manager serves again
// the list answers (the sample manager holds its resources in memory: its fixed one only).
TEST_F(DomainFixture, AListOfAClassNoManagerAnswersForFails) {
  startDomain(1, "ZQ_SAMPLE_START_DELAY=150");
  ASSERT_EQ(rmc(1, "define ZQ.Sample Name=fine Level=1").rc, 0);
  const int old = rmPid(1);
  ASSERT_GT(old, 0);
  ASSERT_EQ(::kill(old, SIGKILL), 0);
  // Restarted, it waits 3 s (real time) before it serves.
  ASSERT_TRUE(eventually([&] { int now = rmPid(1); return now != 0 && now != old; }));
  for (const char* args : {" Name", " -s 'Name==\"fine\"' Name", " -t Name"}) {
    RunResult r = rmc(1, std::string("list ZQ.Sample") + args);
    EXPECT_EQ(r.rc, 1) << args << ": " << r.out;
    EXPECT_NE(r.out.find("no resource manager serves ZQ.Sample"), std::string::npos) << args << ": " << r.out;
    EXPECT_NE(r.out.find("(error 0x4000c)"), std::string::npos) << args << ": " << r.out;
  }
  EXPECT_TRUE(eventually([&] {
    RunResult r = rmc(1, "list ZQ.Sample Name");
    return r.rc == 0 && r.out.find("Name = fixed-1") != std::string::npos;
  }));
}

// The first watch of a resource's Name (for the index of names) gets no answer back, and the
// manager, which started notifying all the same, gives the value only to the first watch: the
// watch asked again must still read the name, or every later lookup by name misses the resource.
TEST_F(DomainFixture, AResourceWhoseFirstWatchWasLostIsStillFoundByName) {
  startDomain(1, "ZQ_SAMPLE_LOST_WATCH=lost");
  ASSERT_EQ(rmc(1, "define ZQ.Sample Name=lost Level=1").rc, 0);
  const std::string byName = "list ZQ.Sample -s 'Name==\"lost\"' Name";
  RunResult first = rmc(1, byName);
  EXPECT_NE(first.out.find("Name = lost"), std::string::npos) << first.out;
  ASSERT_TRUE(eventually([&] { return domain("status " + dir_).out.find("lost watched ") != std::string::npos; }))
      << domain("status " + dir_).out;
  for (int look = 0; look < 10; ++look) {
    RunResult r = rmc(1, byName);
    ASSERT_NE(r.out.find("Name = lost"), std::string::npos) << "look " << look << ": " << r.out;
  }
}

// A resource whose handle its manager does not know (a control point listed a moment before its
// manager has the resource) is no row of a list: the others are listed, as a success, and a
// lookup by name finds its resource.
TEST_F(DomainFixture, AResourceWhoseHandleItsManagerDoesNotKnowIsLeftOutOfTheList) {
  startDomain(1, "ZQ_SAMPLE_UNREADABLE=broken:unknown");
  ASSERT_EQ(rmc(1, "define ZQ.Sample Name=fine Level=1").rc, 0);
  ASSERT_EQ(rmc(1, "define ZQ.Sample Name=broken Level=2").rc, 0);
  for (const char* args : {" Name", " -s 'Name==\"fine\"' Name", " -s 'Level<3' Name"}) {
    RunResult r = rmc(1, std::string("list ZQ.Sample") + args);
    EXPECT_EQ(r.rc, 0) << args << ": " << r.out;
    EXPECT_EQ(r.out.find("not known"), std::string::npos) << args << ": " << r.out;
    const std::vector<std::string> names = attrValues(r.out, "Name");
    EXPECT_EQ(std::count(names.begin(), names.end(), "fine"), 1) << args << ": " << r.out;
    EXPECT_EQ(std::count(names.begin(), names.end(), "broken"), 0) << args << ": " << r.out;
    // No row without its attributes either.
    size_t rows = 0;
    for (size_t at = r.out.find("Resource Handle = "); at != std::string::npos; at = r.out.find("Resource Handle = ", at + 1)) ++rows;
    EXPECT_EQ(rows, names.size()) << args << ": " << r.out;
  }
}

TEST_F(DomainFixture, RedirectedRequestIsAnsweredByTheNodeNamed) {
  startDomain(2, "ZQ_SAMPLE_MASTER=1");
  RunResult def = rmc(2, "define ZQ.Sample Name=r1 Level=1");
  ASSERT_EQ(def.rc, 0) << def.out;
  // The resource was made by node 1's resource manager: its handle carries node 1.
  EXPECT_EQ(handleOf(def.out).substr(0, 6), "0x0001") << def.out;
  RunResult set = rmc(2, "set ZQ.Sample -s 'Name==\"r1\"' Level=9");
  EXPECT_EQ(set.rc, 0) << set.out;
  EXPECT_NE(rmc(1, "list ZQ.Sample -s 'Name==\"r1\"' Level").out.find("Level = 9"), std::string::npos);
}

// The manager changes fixed-1's state as soon as it has begun a watch of it: "1" answers the watch,
// then notifies the change (the domain may handle the notification first); "2" notifies the
// change first and then sends the answer, whose values it read before the change. Neither answer
// may take the change back. Each round is the only registration, so each starts a watch anew
// (while the last round's stop may still be on its way, so two watches may meet).
class WatchAnswerOrder : public DomainFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(WatchAnswerOrder, AChangeRightAfterAWatchBeganIsNotUndoneByTheWatchsAnswer) {
  startDomain(1, std::string("ZQ_SAMPLE_FLIP_ON_WATCH=") + GetParam());
  Session s(1);
  ASSERT_TRUE(s.session->isOpen()) << s.session->openError();
  for (int round = 0; round < 20; ++round) {
    EventLog log;
    RMACEventRegSelectRequestV1 reg(MC_REG_OPTS_IMMED_EVAL, "ZQ.Sample", "Name==\"fixed-1\"", nullptr, 0,
                                    "OpState!=OpState@P", nullptr, &log);
    RMACRegistrationResponseV1 resp;
    s.session->submitRequest(&reg, &resp);
    ASSERT_EQ(resp.getRegistration()->mc_error.mc_errnum, 0);
    ASSERT_TRUE(log.waitFor(1));
    std::string truth, seen;
    bool agree = eventually(
        [&] {
          auto now = attrValues(rmc(1, "list ZQ.Sample -s 'Name==\"fixed-1\"' OpState").out, "OpState");
          truth = now.empty() ? "?" : now[0];
          seen = log.at(log.count() - 1).attrs["OpState"];
          return seen == truth;
        },
        3000);
    RMACUnregEventRequestV1 unreg(resp.getRegistration()->mc_registration_id);
    RMACUnregEventResponseV1 unregResp;
    EXPECT_EQ(s.session->submitRequest(&unreg, &unregResp), 0);
    ASSERT_TRUE(agree) << "round " << round << ": the watch last saw OpState " << seen << ", the manager holds " << truth;
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, WatchAnswerOrder, ::testing::Values("1", "2"), [](const auto& info) {
  return std::string(info.param) == "1" ? "AnswerThenChange" : "ChangeThenStaleAnswer";
});

// The watches of a client that went away stay at their manager for a while: a client that
// registers the same resource again (as a new master does for what the lost one held) is answered
// from them, its first event carrying the values and its events following the resource, without
// its manager being asked to monitor it again; once that while has passed they are given up.
TEST_F(DomainFixture, AGoneClientsWatchesServeTheNextRegistrationAndAreGivenUpLater) {
  startDomain(2, "ZQ_SAMPLE_COUNT_WATCH=kept");
  ASSERT_EQ(rmc(1, "define ZQ.Sample Name=kept").rc, 0);
  auto registerKept = [](Session& s, EventLog& log) {
    const char* names[] = {"OpState"};
    RMACEventRegSelectRequestV1 reg(MC_REG_OPTS_IMMED_EVAL, "ZQ.Sample", "Name==\"kept\"", names, 1,
                                    "OpState!=OpState@P", nullptr, &log);
    RMACRegistrationResponseV1 resp;
    s.session->submitRequest(&reg, &resp);
    EXPECT_EQ(resp.getRegistration()->mc_error.mc_errnum, 0);
    EXPECT_TRUE(log.waitFor(1));
  };
  auto monitoring = [&] {
    const std::string st = domain("status " + dir_).out;
    const size_t at = st.find("kept monitored ");
    return at == std::string::npos ? std::string("none") : st.substr(at, st.find_first_of("\"\n", at) - at);
  };
  {
    Session first(1);
    ASSERT_TRUE(first.session->isOpen()) << first.session->openError();
    EventLog log;
    registerKept(first, log);
    EXPECT_EQ(log.at(0).attrs["OpState"], "2");
  }
  // A lookup by name waits for what the hub had queued before it: the first client's loss among it.
  ASSERT_EQ(rmc(2, "list ZQ.Sample -s 'Name==\"kept\"' Name").rc, 0);
  ASSERT_EQ(rmc(1, "online ZQ.Sample -s 'Name==\"kept\"'").rc, 0);
  {
    Session next(2);
    ASSERT_TRUE(next.session->isOpen()) << next.session->openError();
    EventLog log;
    registerKept(next, log);
    // The change made while nobody was registered is in the first event.
    EXPECT_EQ(log.at(0).flags, MC_EVENT_IMMED_EVAL);
    EXPECT_EQ(log.at(0).attrs["OpState"], "1");
    EXPECT_EQ(monitoring(), "kept monitored 1 times, stopped 0 times");
    ASSERT_EQ(rmc(1, "offline ZQ.Sample -s 'Name==\"kept\"'").rc, 0);
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ(log.at(1).attrs["OpState"], "2");
  }
  // Given up once the while has passed: the next registration has its manager monitor it anew.
  EXPECT_TRUE(eventually([&] { return monitoring() == "kept monitored 1 times, stopped 1 times"; })) << monitoring();
  Session last(1);
  EventLog log;
  registerKept(last, log);
  EXPECT_EQ(monitoring(), "kept monitored 2 times, stopped 1 times");
}

TEST_F(DomainFixture, EventsCarryImmediateEvaluationAndPreviousValues) {
  startDomain(2);
  ASSERT_EQ(rmc(1, "define ZQ.Sample Name=e1").rc, 0);
  Session s(2);
  ASSERT_TRUE(s.session->isOpen()) << s.session->openError();
  EventLog log;
  const char* names[] = {"Name"};
  RMACEventRegSelectRequestV1 reg(MC_REG_OPTS_IMMED_EVAL, "ZQ.Sample", "Name=~\"^e\"", names, 1, "OpState!=OpState@P",
                                  nullptr, &log);
  RMACRegistrationResponseV1 resp;
  s.session->submitRequest(&reg, &resp);
  ASSERT_EQ(resp.getRegistration()->mc_error.mc_errnum, 0);
  ASSERT_TRUE(log.waitFor(1));
  EXPECT_EQ(log.at(0).flags, MC_EVENT_IMMED_EVAL);
  EXPECT_EQ(log.at(0).attrs["Name"], "e1");
  EXPECT_EQ(log.at(0).attrs["OpState"], "2");  // the expression's attribute comes with every event
  {
    AskingCallback asking(s.session.get());
    auto counted = asking.counted.get_future();
    RMACEventRegSelectRequestV1 ask(MC_REG_OPTS_IMMED_EVAL, "ZQ.Sample", "Name==\"e1\"", nullptr, 0,
                                    "OpState!=OpState@P", nullptr, &asking);
    RMACRegistrationResponseV1 askResp;
    s.session->submitRequest(&ask, &askResp);
    ASSERT_EQ(counted.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_GE(counted.get(), 1);  // at least e1
    RMACUnregEventRequestV1 unask(askResp.getRegistration()->mc_registration_id);
    RMACUnregEventResponseV1 unaskResp;
    EXPECT_EQ(s.session->submitRequest(&unask, &unaskResp), 0);
  }
  {
    // An unregistration returns only once an event of it being handled has ended, so that the
    // caller may free the callback.
    struct Slow : RMACEventCallbackV1 {
      std::promise<void> entered;
      std::atomic<bool> left{false};
      bool first = true;
      int handleCallback(RMACResponseBaseV1*) override {
        if (!first) return 0;
        first = false;
        entered.set_value();
        ::poll(nullptr, 0, 300);
        left = true;
        return 0;
      }
    } slow;
    auto entered = slow.entered.get_future();
    RMACEventRegSelectRequestV1 reg(MC_REG_OPTS_IMMED_EVAL, "ZQ.Sample", "Name==\"e1\"", nullptr, 0,
                                    "OpState!=OpState@P", nullptr, &slow);
    RMACRegistrationResponseV1 regResp;
    s.session->submitRequest(&reg, &regResp);
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    RMACUnregEventRequestV1 unreg(regResp.getRegistration()->mc_registration_id);
    RMACUnregEventResponseV1 unregResp;
    s.session->submitRequest(&unreg, &unregResp);
    EXPECT_TRUE(slow.left);
  }

  ASSERT_EQ(rmc(1, "online ZQ.Sample -s 'Name==\"e1\"'").rc, 0);
  ASSERT_TRUE(log.waitFor(2));
  EXPECT_EQ(log.at(1).flags, 0u);
  EXPECT_EQ(log.at(1).attrs["OpState"], "1");
  // The same value again is no change.
  ASSERT_EQ(rmc(1, "online ZQ.Sample -s 'Name==\"e1\"'").rc, 0);
  ASSERT_EQ(rmc(1, "define ZQ.Sample Name=e2").rc, 0);
  ASSERT_TRUE(log.waitFor(3));
  EXPECT_EQ(log.at(2).flags, MC_EVENT_ASSIGN_NEW_RESOURCE);
  EXPECT_EQ(log.at(2).attrs["Name"], "e2");
  ASSERT_EQ(rmc(1, "set ZQ.Sample -s 'Name==\"e2\"' Name=x2").rc, 0);
  ASSERT_TRUE(log.waitFor(4));
  EXPECT_EQ(log.at(3).flags, MC_EVENT_UNASSIGN);
  // Unmatched, only the selection's attributes are watched; matched again, the event attributes
  // are watched again before the assignment, which carries them.
  ASSERT_EQ(rmc(1, "set ZQ.Sample -s 'Name==\"x2\"' Name=e2").rc, 0);
  ASSERT_TRUE(log.waitFor(5));
  EXPECT_EQ(log.at(4).flags, MC_EVENT_ASSIGN_RESOURCE);
  EXPECT_EQ(log.at(4).attrs["OpState"], "2");
  ASSERT_EQ(rmc(1, "online ZQ.Sample -s 'Name==\"e2\"'").rc, 0);
  ASSERT_TRUE(log.waitFor(6));
  EXPECT_EQ(log.at(5).flags, 0u);
  EXPECT_EQ(log.at(5).attrs["OpState"], "1");
  ASSERT_EQ(rmc(1, "undefine ZQ.Sample -s 'Name==\"e1\"'").rc, 0);
  ASSERT_TRUE(log.waitFor(7));
  EXPECT_EQ(log.at(6).flags, MC_EVENT_UNASSIGN_UNDEF);

  RMACUnregEventRequestV1 unreg(resp.getRegistration()->mc_registration_id);
  RMACUnregEventResponseV1 uresp;
  EXPECT_EQ(s.session->submitRequest(&unreg, &uresp), 0);
  size_t before = log.count();
  ASSERT_EQ(rmc(1, "define ZQ.Sample Name=e3").rc, 0);
  ::poll(nullptr, 0, 300);
  EXPECT_EQ(log.count(), before);

  // A selection that matches nothing still gives one first event; structured fields and
  // handle registrations work through command groups too.
  EventLog none, moves;
  RMACEventRegSelectRequestV1 empty(MC_REG_OPTS_IMMED_EVAL, "ZQ.Sample", "Name==\"nobody\"", nullptr, 0,
                                    "OpState!=OpState@P", nullptr, &none);
  RMACEventRegSelectRequestV1 move(MC_REG_OPTS_IMMED_EVAL, "ZQ.Sample", "Name==\"e3\"", nullptr, 0,
                                   "MoveState.State != MoveState@P.State", nullptr, &moves);
  RMACCommandGroupV1 group(s.session.get(), MC_CMD_GRP_OPTS_NONE);
  RMACRegistrationResponseV1 r1, r2;
  s.session->submitRequest(group.getIndex(), &empty, &r1);
  s.session->submitRequest(group.getIndex(), &move, &r2);
  ASSERT_TRUE(sendAndAwait(*s.session, group));
  EXPECT_EQ(r1.getRegistration()->mc_error.mc_errnum, 0);
  ASSERT_TRUE(none.waitFor(1));
  EXPECT_EQ(none.at(0).flags, 0u);
  EXPECT_EQ(none.at(0).attrs.size(), 0u);
  ASSERT_TRUE(moves.waitFor(1));
  ASSERT_EQ(rmc(1, "online ZQ.Sample -s 'Name==\"e3\"'").rc, 0);
  ASSERT_TRUE(moves.waitFor(2));
  EXPECT_EQ(moves.at(1).attrs["MoveState"], "2");

  // A command group: each command's callback (deleting itself), then the completion.
  {
    std::mutex mu;
    std::vector<std::string> order;
    struct Cmd : RMACOnlineCallbackV1 {
      std::mutex* mu;
      std::vector<std::string>* order;
      int handleCallback(RMACResponseBaseV1* r) override {
        {
          std::lock_guard<std::mutex> lock(*mu);
          order->push_back("cmd " + std::to_string(r->getResponse()->mc_errnum));
        }
        delete this;
        return 0;
      }
    };
    struct Fin : RMACCompletionCallbackV1 {
      std::mutex* mu;
      std::vector<std::string>* order;
      std::promise<void> p;
      int handleCallback(RMACResponseBaseV1*) override {
        {
          std::lock_guard<std::mutex> lock(*mu);
          order->push_back("done");
        }
        p.set_value();
        return 0;
      }
    } fin;
    fin.mu = &mu;
    fin.order = &order;
    RMACEnumerateResourcesRequestV1 en("ZQ.Sample");
    RMACEnumerateResourcesResponseV1 all;
    s.session->submitRequest(&en, &all);
    ASSERT_GE(all.getResourceEnumeration()->mc_count, 1u);
    RMACCommandGroupV1 cg(s.session.get(), MC_CMD_GRP_OPTS_NONE);
    for (unsigned k = 0; k < 2; ++k) {
      auto* cb = new Cmd;
      cb->mu = &mu;
      cb->order = &order;
      RMACOfflineRequestV1 off(&all.getResourceEnumeration()->mc_rsrc_hndls[0], k ? MC_OFFLINE_OPTS_FAILED : MC_OFFLINE_OPTS_NONE, nullptr);
      ASSERT_EQ(s.session->submitRequest(cg.getIndex(), &off, cb), 0);  // the request may go at once
    }
    EXPECT_EQ(cg.numberOfCommands(), 2u);
    auto f = fin.p.get_future();
    ASSERT_EQ(s.session->sendCommandGroup(cg.getIndex(), &fin), 0);
    ASSERT_EQ(f.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    s.session->finishedCommandGroup(cg.getIndex(), true);
    EXPECT_EQ(order, (std::vector<std::string>{"cmd 0", "cmd 0", "done"}));
  }

  // Class events: persistent class attributes pushed by the class control point.
  struct ClassLog : RMACClassEventCallbackV1 {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // flags, Mode
    int handleCallback(RMACResponseBaseV1*) override {
      const mc_class_event_t* ev = getClassEvent();
      uint32_t mode = 99;
      for (uint32_t k = 0; k < ev->mc_attr_count; ++k) {
        if (std::string(ev->mc_attrs[k].mc_at_name) == "Mode") mode = ev->mc_attrs[k].mc_at_value.val_uint32;
      }
      std::lock_guard<std::mutex> lock(mu);
      seen.emplace_back(ev->mc_event_flags, mode);
      cv.notify_all();
      return 0;
    }
    bool waitFor(size_t n) {
      std::unique_lock<std::mutex> lock(mu);
      return cv.wait_for(lock, std::chrono::seconds(15), [&] { return seen.size() >= n; });
    }
    std::pair<uint32_t, uint32_t> at(size_t k) {
      std::lock_guard<std::mutex> lock(mu);
      return seen.at(k);
    }
  } classLog;
  const char* mode[] = {"Mode"};
  RMACEventRegClassRequestV1 creg("ZQ.Sample", mode, 1, "Mode!=Mode@P", nullptr, MC_REG_OPTS_IMMED_EVAL, &classLog);
  RMACRegistrationResponseV1 cresp;
  s.session->submitRequest(&creg, &cresp);
  ASSERT_TRUE(classLog.waitFor(1));
  EXPECT_EQ(classLog.at(0), std::make_pair(MC_EVENT_IMMED_EVAL, 0u));
  ASSERT_EQ(rmc(2, "set-class ZQ.Sample Mode=5").rc, 0);
  ASSERT_TRUE(classLog.waitFor(2));
  EXPECT_EQ(classLog.at(1), std::make_pair(0u, 5u));
}

// Selections of one name each, sent together, answered from the names' index: each gets its
// own resource, the same one a selection the index cannot answer gets, and follows renames and
// new resources.
TEST_F(DomainFixture, ManySelectionsByNameEachFollowTheirOwnResource) {
  startDomain(2);
  constexpr int kCount = 12;
  for (int k = 1; k <= kCount; ++k) ASSERT_EQ(rmc(1 + k % 2, "define ZQ.Sample Name=r" + std::to_string(k)).rc, 0);
  Session s(2);
  ASSERT_TRUE(s.session->isOpen()) << s.session->openError();
  const char* names[] = {"Name"};
  std::vector<std::string> selects;
  for (int k = 1; k <= kCount + 1; ++k) {
    selects.push_back("Name==\"r" + std::to_string(k) + "\"");                       // indexed
    selects.push_back("Name=~\"^r" + std::to_string(k) + "$\" && OpState>=0");      // evaluated on all
  }
  std::vector<std::unique_ptr<EventLog>> logs;
  std::vector<std::unique_ptr<RMACEventRegSelectRequestV1>> regs;
  std::vector<std::unique_ptr<RMACRegistrationResponseV1>> resps;
  RMACCommandGroupV1 group(s.session.get(), MC_CMD_GRP_OPTS_NONE);
  for (const std::string& sel : selects) {
    logs.push_back(std::make_unique<EventLog>());
    regs.push_back(std::make_unique<RMACEventRegSelectRequestV1>(MC_REG_OPTS_IMMED_EVAL, "ZQ.Sample", sel.c_str(),
                                                                 names, 1, "OpState!=OpState@P", nullptr,
                                                                 logs.back().get()));
    resps.push_back(std::make_unique<RMACRegistrationResponseV1>());
    s.session->submitRequest(group.getIndex(), regs.back().get(), resps.back().get());
  }
  ASSERT_TRUE(sendAndAwait(*s.session, group));
  for (size_t j = 0; j < selects.size(); ++j) {
    ASSERT_EQ(resps[j]->getRegistration()->mc_error.mc_errnum, 0) << selects[j];
    ASSERT_TRUE(logs[j]->waitFor(1)) << selects[j];
  }
  for (int k = 1; k <= kCount; ++k) {
    EventLog& indexed = *logs[2 * (k - 1)];
    EventLog& full = *logs[2 * (k - 1) + 1];
    EXPECT_EQ(indexed.at(0).flags, MC_EVENT_IMMED_EVAL) << k;
    EXPECT_EQ(indexed.at(0).attrs["Name"], "r" + std::to_string(k));
    const zq_resource_handle_t a = indexed.at(0).handle, b = full.at(0).handle;
    EXPECT_TRUE(cu_rsrcs_are_same_1(&a, &b)) << k;
  }
  EXPECT_EQ(logs[2 * kCount]->at(0).attrs.size(), 0u);  // r13 is not there yet
  // A rename leaves one selection and joins another; a new resource joins its own.
  ASSERT_EQ(rmc(1, "set ZQ.Sample -s 'Name==\"r3\"' Name=r4").rc, 0);
  ASSERT_EQ(rmc(2, "define ZQ.Sample Name=r13").rc, 0);
  for (int j : {4, 5, 6, 7}) ASSERT_TRUE(logs[j]->waitFor(2)) << selects[j];
  ASSERT_TRUE(logs[2 * kCount]->waitFor(2));
  for (int j : {4, 5}) EXPECT_EQ(logs[j]->at(1).flags, MC_EVENT_UNASSIGN) << selects[j];
  const zq_resource_handle_t renamed = logs[4]->at(0).handle;
  for (int j : {6, 7}) {
    EXPECT_EQ(logs[j]->at(1).flags, MC_EVENT_ASSIGN_RESOURCE) << selects[j];
    const zq_resource_handle_t joined = logs[j]->at(1).handle;
    EXPECT_TRUE(cu_rsrcs_are_same_1(&joined, &renamed)) << selects[j];
  }
  EXPECT_EQ(logs[2 * kCount]->at(1).flags, MC_EVENT_ASSIGN_NEW_RESOURCE);
  EXPECT_EQ(logs[2 * kCount]->at(1).attrs["Name"], "r13");
  // Only those: no other selection heard of the changes.
  ::poll(nullptr, 0, 300);
  for (size_t j = 0; j < selects.size(); ++j) {
    size_t want = (j >= 4 && j <= 7) || j >= 2 * kCount ? 2 : 1;
    EXPECT_EQ(logs[j]->count(), want) << selects[j];
  }
}

// A query by selection answered from an index lists what the full evaluation lists, also right
// after a change of the indexed attribute.
TEST_F(DomainFixture, QueriesByNameListWhatTheFullEvaluationLists) {
  startDomain(2);
  for (const char* name : {"q1", "q2", "5", "0x5", "q9"}) {
    ASSERT_EQ(rmc(1, std::string("define ZQ.Sample Name=") + name).rc, 0);
  }
  auto listed = [&](const std::string& select) {
    RunResult r = rmc(2, "list ZQ.Sample -s '" + select + "' Name");
    EXPECT_EQ(r.rc, 0) << select << ": " << r.out;
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  Name = ", 0) == 0) names.push_back(line.substr(9));
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  struct Case { const char* indexed; const char* full; };
  const Case cases[] = {
      {"Name==\"q1\"", "Name=~\"^q1$\""},
      {"Name==\"q1\" && Level==0", "Name=~\"^q1$\" && Level==0"},
      {"Name==5", "Name=~\"^(5|0x5)$\""},
      {"Name==\"nobody\"", "Name=~\"^nobody$\""},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      std::vector<std::string> want = listed(c.full);
      EXPECT_EQ(listed(c.indexed), want) << c.indexed << " (round " << round << ")";
      if (round == 0 && std::string(c.indexed) == "Name==\"q1\"") {
        EXPECT_EQ(want.size(), 1u);
      }
    }
    if (round == 1) break;
    // Renamed, the index answers with the new names at once.
    RunResult renamed = rmc(1, "set ZQ.Sample -s 'Name==\"q2\"' Name=q1");
    ASSERT_EQ(renamed.rc, 0) << renamed.out;
    EXPECT_EQ(listed("Name==\"q1\"").size(), 2u);
    EXPECT_EQ(listed("Name==\"q2\"").size(), 0u);
    ASSERT_EQ(rmc(1, "set ZQ.Sample -s 'Name==\"q1\" && Level==0' Name=q2").rc, 0);
    ASSERT_EQ(rmc(1, "set ZQ.Sample -s 'Name==\"q2\"' Name=q1").rc, 0);
    ASSERT_EQ(rmc(1, "define ZQ.Sample Name=q1").rc, 0);
    EXPECT_EQ(listed("Name==\"q1\""), listed("Name=~\"^q1$\""));
  }
}

// A daemon request's answer tells a program that is not there (never started, its node down)
// from one that answered and from a malformed request, by its code alone.
TEST_F(DomainFixture, DaemonRequestsTellAProgramThatIsNotThereByTheirCode) {
  startDomain(2);
  wire::DomainLink link;
  std::string error;
  ASSERT_TRUE(link.openControl(dir_, "daemon-test", &error)) << error;
  uint32_t seq = 1;
  auto ask = [&](uint32_t node, std::vector<std::string> args) {
    wire::CtlRequest req;
    req.verb = "daemon";
    req.node = node;
    req.args = std::move(args);
    wire::Frame reply;
    wire::CtlResponse resp;
    resp.rc = -1;
    if (!link.call(wire::FAMILY_CTL, wire::MSG_CTL_REQUEST, ++seq, wire::encode(req), &reply, std::chrono::seconds(60)) ||
        !wire::decode(reply.body, &resp)) {
      resp.text = "no answer";
    }
    return resp;
  };
  wire::CtlResponse answered = ask(1, {"ZQ.SampleRM", "776", "0", "0", "hi"});
  EXPECT_EQ(answered.rc, wire::CTL_RC_OK) << answered.text;
  EXPECT_NE(answered.text.find("request 776: hi"), std::string::npos) << answered.text;
  wire::CtlResponse none = ask(1, {"NoSuchProgram", "0", "0", "0"});
  EXPECT_EQ(none.rc, wire::CTL_RC_NO_DAEMON) << none.text;
  EXPECT_NE(none.text.find("not running"), std::string::npos) << none.text;
  EXPECT_EQ(ask(1, {"ZQ.SampleRM", "x", "0", "0"}).rc, wire::CTL_RC_REFUSED);
  ASSERT_EQ(domain("node " + dir_ + " 2 down").rc, 0);
  wire::CtlResponse down = ask(2, {"ZQ.SampleRM", "776", "0", "0", "hi"});
  EXPECT_EQ(down.rc, wire::CTL_RC_NO_DAEMON) << down.text;
  // The tool keeps its exit codes: 1 failed, 2 bad usage.
  EXPECT_EQ(domain("daemon " + dir_ + " 1 NoSuchProgram 0").rc, 1);
}

TEST_F(DomainFixture, BadRequestsAreRefusedAndTheDomainKeepsServing) {
  startDomain(1);
  RunResult unknown = rmc(1, "list NRV.NoSuchClass");
  EXPECT_NE(unknown.rc, 0);
  EXPECT_NE(unknown.out.find("not defined"), std::string::npos) << unknown.out;
  RunResult badSelect = rmc(1, "list ZQ.Sample -s 'Name=='");
  EXPECT_NE(badSelect.rc, 0);
  EXPECT_NE(badSelect.out.find("invalid expression"), std::string::npos) << badSelect.out;
  RunResult badExpr = rmc(1, "watch ZQ.Sample -e 'OpState!=' --count 1");
  EXPECT_NE(badExpr.rc, 0);
  EXPECT_NE(badExpr.out.find("0x10019"), std::string::npos) << badExpr.out;
  RunResult badValue = rmc(1, "define ZQ.Sample Name=z Level=notanumber");
  EXPECT_NE(badValue.rc, 0);
  RunResult refused = rmc(1, "define ZQ.Sample Level=1");
  EXPECT_NE(refused.rc, 0);
  EXPECT_NE(refused.out.find("needs a Name"), std::string::npos) << refused.out;

  // Malformed frames close only that connection.
  for (const std::string& junk : {std::string("\xff\xff\xff\x7f garbage", 12), std::string("\x0c\0\0\0\x01\0\x03\0\0\0\0\0abcd", 16)}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir_ + "/zqdomaind.sock";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    char c;
    EXPECT_LE(::read(fd, &c, 1), 0);  // closed by the domain process
    ::close(fd);
  }
  // A client that goes away in the middle of a registration harms nobody.
  for (int k = 0; k < 3; ++k) {
    EventLog log;
    RMACRegistrationResponseV1 resp;
    Session s(1);  // goes first: responses and callbacks outlive it
    RMACEventRegSelectRequestV1 reg(MC_REG_OPTS_IMMED_EVAL, "ZQ.Sample", nullptr, nullptr, 0, "OpState!=OpState@P",
                                    nullptr, &log);
    RMACCommandGroupV1 group(s.session.get(), MC_CMD_GRP_OPTS_NONE);
    s.session->submitRequest(group.getIndex(), &reg, &resp);
    EXPECT_EQ(s.session->sendCommandGroup(group.getIndex(), nullptr), 0);
  }
  // Deleting a session ends the dispatch loop another thread runs on it, as re-establishing the
  // daemon's session does.
  {
    struct Entered : RMACEventCallbackV1 {
      std::promise<void> p;
      bool first = true;
      int handleCallback(RMACResponseBaseV1*) override {
        if (first) p.set_value();
        first = false;
        return 0;
      }
    } entered;
    ::setenv("ZQ_NODE", "1", 1);
    auto* session = new RMACSessionV1(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
    ::unsetenv("ZQ_NODE");
    std::promise<void> returned;
    auto dispatching = entered.p.get_future(), ended = returned.get_future();
    std::thread dispatcher([&] {
      session->dispatchAndStay();
      returned.set_value();
    });
    RMACEventRegSelectRequestV1 reg(MC_REG_OPTS_IMMED_EVAL, "ZQ.Sample", "Name==\"fixed-1\"", nullptr, 0,
                                    "OpState!=OpState@P", nullptr, &entered);
    RMACRegistrationResponseV1 resp;
    session->submitRequest(&reg, &resp);
    ASSERT_EQ(dispatching.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    delete session;
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    dispatcher.join();
  }
  RunResult still = rmc(1, "list ZQ.Sample -s 'Name==\"fixed-1\"'");
  EXPECT_EQ(still.rc, 0) << still.out;
  EXPECT_NE(still.out.find("fixed-1"), std::string::npos);
}

}  // namespace
}  // namespace zq::domain::testing
