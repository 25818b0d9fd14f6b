/*
 * Runs thread bodies through start and syncStop, and checks how errors travel as exceptions and
 * into a trace. A body runs until it sees the stop request or throws; syncStop waits for its end,
 * after which plain members written by the thread can be read. Error exceptions take over the
 * error they are given and record it in the trace passed to them, if its level allows. The
 * platform trace is a global pointer, so it is cleared before the local trace it refers to goes
 * away.
 */
#include <errno.h>

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/cu/env.h"
#include "platform/cu/exception.h"
#include "platform/cu/runnable.h"
#include "testing/fake_trace.h"

namespace {

using namespace std::chrono_literals;

// Polls the stop flag like a dispatch loop with a timeout.
class Looper : public qopl_base::CRunnable {
 public:
  Looper() : CRunnable(0, 0, 1, 0) {}
  // The thread uses members of this class, so it has to be stopped here; by the time the base
  // destructor runs they are already gone.
  ~Looper() override { syncStop(); }
  void* run(void* argument) override {
    arg = argument;
    while (!stopRequested()) {
      ++turns;
      std::this_thread::sleep_for(1ms);
    }
    // Points to a member and not to a local, so the result stays valid after the thread has ended.
    return &turns;
  }
  void handleSyncSignals() override { signalsSetUp = true; }
  void* arg = nullptr;
  // Atomic because the test reads the counter while the body is still raising it.
  std::atomic<int> turns{0};
  std::atomic<bool> signalsSetUp{false};
};

// Its body throws at once, to show that the exception reaches handleException and goes no further
// than the thread.
class Thrower : public qopl_base::CRunnable {
 public:
  ~Thrower() override { syncStop(); }
  void* run(void*) override { throw std::runtime_error("body failed"); }
  int handleException(const std::exception* e) override {
    seen = e ? e->what() : "?";
    return 0;
  }
  std::string seen;
};

TEST(Runnable, StartRunsBodyAndSyncStopJoins) {
  Looper t;
  int token = 5;
  ASSERT_EQ(t.start(&token), 0);
  // A second start while the body runs is refused with EBUSY and leaves the running thread alone.
  EXPECT_EQ(t.start(&token), EBUSY);
  while (t.turns < 3) std::this_thread::sleep_for(1ms);
  t.syncStop();
  EXPECT_FALSE(t.isRunning());
  EXPECT_EQ(t.arg, &token);
  EXPECT_TRUE(t.signalsSetUp);
  EXPECT_EQ(t.getResult(), &t.turns);
  int before = t.turns;
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(t.turns, before);  // really ended
  ASSERT_EQ(t.start(nullptr), 0);  // a stopped thread may start again
  t.syncStop();
}

TEST(Runnable, EscapingExceptionEndsOnlyTheThreadAndIsTraced) {
  zq::testing::FakeTrace trace;
  qopl_base::setPlatformTrace(&trace);
  Thrower t;
  ASSERT_EQ(t.start(nullptr), 0);
  t.syncStop();
  // Done after the join, when the thread can no longer write to the trace.
  qopl_base::setPlatformTrace(nullptr);
  EXPECT_EQ(t.seen, "body failed");
  // The body never returned a value, so the result is null.
  EXPECT_EQ(t.getResult(), nullptr);
  auto entries = trace.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].text.find("body failed"), std::string::npos);
}

// Builds an error with one positional argument, which is filled into the default text. The caller
// receives the new error, and the tests pass it straight to an exception that owns it from then
// on.
cu_error_t* classError(const char* name) {
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, 65543, nullptr, "NRV.Nowhere.cat", 1, 3,
                 "2661-003 Class name \"%1$s\" is not recognized by this resource manager.\n", name);
  return e;
}

TEST(ErrorException, CarriesOwnsAndCopiesTheError) {
  zq::testing::FakeTrace trace;
  try {
    throw qopl_base::CErrorException("createRCCP", classError("NRV.X"), 12, "f.cc", &trace);
  } catch (const qopl_base::CException& e) {
    EXPECT_EQ(e.getErrorCode(), 65543);
    EXPECT_STREQ(e.what(), "2661-003 Class name \"NRV.X\" is not recognized by this resource manager.\n");
    // Code and text are available through the base class, but the error itself only through the
    // derived one.
    auto* ee = dynamic_cast<const qopl_base::CErrorException*>(&e);
    ASSERT_NE(ee, nullptr);
    qopl_base::CErrorException copy(*ee);
    // A copy holds its own error with the same text, so that each exception can release what it
    // owns.
    EXPECT_NE(copy.getError(), ee->getError());
    EXPECT_EQ(copy.getError()->message, ee->getError()->message);
  }
  auto entries = trace.entries();
  // Constructing the exception records the one entry; copying it adds none.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].category, 0);
  EXPECT_EQ(entries[0].level, 1);
  EXPECT_EQ(entries[0].id, -1);
  EXPECT_NE(entries[0].text.find("createRCCP [f.cc:12]"), std::string::npos);
  EXPECT_NE(entries[0].text.find("NRV.X"), std::string::npos);
}

TEST(ErrorException, ConstructorFormsAndTraceLevel) {
  zq::testing::FakeTrace trace;
  // The entry is written at level 1, so level 0 suppresses it while the exception still carries
  // its full message.
  trace.setLevel(0, 0);  // errors off: nothing recorded
  qopl_base::CErrorException msg("f", 1, "g.cc", &trace, 7, "NRV.Nowhere.cat", 1, 11,
                                 "2661-011 The command specified for attribute %1$s is bad.\n",
                                 "StartCommand");
  EXPECT_EQ(msg.getErrorCode(), 7);
  EXPECT_EQ(msg.getError()->catalog, "NRV.Nowhere.cat");
  EXPECT_STREQ(msg.what(), "2661-011 The command specified for attribute StartCommand is bad.\n");
  EXPECT_TRUE(trace.entries().empty());

  trace.setLevel(0, 1);
  qopl_base::CErrorException op(classError("A"), "invokePeerRcp", &trace);
  EXPECT_EQ(op.getFunction(), "invokePeerRcp");
  // Without a trace argument nothing is added, and the count stays at the one entry of the form
  // before.
  qopl_base::CErrorException quiet("h", 2, "h.cc", classError("B"));
  EXPECT_EQ(trace.entries().size(), 1u);
  // A null error is accepted: getError gives null, yet what() still returns some text.
  qopl_base::CErrorException none("h", 2, "h.cc", nullptr);
  EXPECT_EQ(none.getError(), nullptr);
  EXPECT_NE(std::string(none.what()), "");
}

}  // namespace
