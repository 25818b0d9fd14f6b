// The CPG replica over a model of Corosync (tests/model_cpg.h) that holds multicasts the way
// Corosync does while it forms a membership: the node process's I/O loop, which hands the
// replica its clients' frames, goes on reading them, the held messages go in their order once
// Corosync takes messages again, and a client pinged meanwhile is not counted late for the hold.
#include "platform/corosync/cpg_replica.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/corosync/tests/model_cpg.h"
#include "platform/cu/env.h"
#include "platform/gs/gs_ordered_replica.h"
#include "platform/gs/gs_wire.h"
#include "platform/rmc/wire.h"

namespace zq::corosync {
namespace {

// Real time, whatever clock the test installs: the replica's thread runs in it.
constexpr auto kBound = std::chrono::seconds(20);

enum : uint8_t { M_FRAME = 1, M_CLOSED = 2, M_RESPONSIVE = 4 };

wire::Frame frame(uint16_t type, std::string body, uint32_t seq) {
  wire::Frame f;
  f.family = wire::FAMILY_GS;
  f.type = type;
  f.seq = seq;
  f.body = std::move(body);
  return f;
}

wire::Frame setup(uint32_t seq, bool pinged) {
  gs::Setup s;
  if (pinged) {
    s.responsivenessType = HA_GS_PING_RESPONSIVENESS;
    s.interval = 10;
    s.responseLimit = 180;
  }
  return frame(gs::GS_SETUP, gs::encode(s), seq);
}

wire::Frame join(uint32_t seq) {
  gs::GsRequest r;
  r.op = gs::OP_JOIN;
  r.object = 7;
  r.group = "g";
  r.instance = 1;
  r.attrs.size = HA_GS_GROUP_ATTRIBUTES_SIZE;
  r.attrs.numPhases = HA_GS_1_PHASE;
  r.attrs.defaultVote = HA_GS_VOTE_APPROVE;
  r.attrs.timeLimit = 10;
  return frame(gs::GS_REQUEST, gs::encode(r), seq);
}

// A message the replica multicast, as far as the tests look into it.
struct Sent {
  uint8_t kind = 0;
  uint64_t conn = 0;
  uint32_t seq = 0;       // M_FRAME
  bool responds = true;   // M_RESPONSIVE
};

std::vector<Sent> taken() {
  std::vector<Sent> out;
  for (const std::string& m : model::taken()) {
    wire::Reader r(m);
    Sent s;
    s.kind = r.u8();
    s.conn = r.u64();
    if (s.kind == M_FRAME) {
      r.u16();
      s.seq = r.u32();
    } else if (s.kind == M_RESPONSIVE) {
      s.responds = r.u8() != 0;
    }
    out.push_back(s);
  }
  return out;
}

// The state messages the replica multicast so far.
size_t statesTaken() {
  const std::vector<std::string> all = model::taken();
  return std::count_if(all.begin(), all.end(), [](const std::string& m) { return gs::GsOrderedReplica::isStateMessage(m); });
}

bool sentLate(uint64_t conn) {
  for (const Sent& s : taken()) {
    if (s.kind == M_RESPONSIVE && s.conn == conn && !s.responds) return true;
  }
  return false;
}

template <class Pred>
bool await(Pred pred) {
  const env::MonoTime end = env::realMonoNow() + kBound;
  while (!pred()) {
    if (env::realMonoNow() > end) return false;
    env::realSleepFor(std::chrono::milliseconds(1));
  }
  return true;
}

class CpgReplicaHeld : public ::testing::Test {
 protected:
  struct Out {
    uint64_t conn;
    uint16_t type;
    uint32_t seq;
  };

  void start(std::chrono::milliseconds departureHold = std::chrono::milliseconds(0)) {
    CpgReplicaOptions o;
    o.departureHold = departureHold;
    o.send = [this](uint64_t conn, uint16_t type, uint32_t seq, const std::string&) {
      std::lock_guard<std::mutex> lock(iv_mu);
      iv_out.push_back({conn, type, seq});
    };
    std::string error;
    iv_replica = CpgReplica::start(std::move(o), &error);
    ASSERT_TRUE(iv_replica) << error;
    ASSERT_TRUE(await([&] { return iv_replica->ready(); }));
  }
  void TearDown() override {
    model::hold(false);
    if (iv_replica) iv_replica->stop();
  }

  // The seq of the last frame of `type` the replica sent to conn (0: none).
  uint32_t lastTo(uint64_t conn, uint16_t type) {
    std::lock_guard<std::mutex> lock(iv_mu);
    uint32_t seq = 0;
    for (const Out& o : iv_out) {
      if (o.conn == conn && o.type == type) seq = o.seq;
    }
    return seq;
  }
  // Waits until the frame `seq` of conn was taken by Corosync: what the replica multicast
  // before it was taken too.
  static bool awaitTaken(uint64_t conn, uint32_t seq) {
    return await([&] {
      for (const Sent& s : taken()) {
        if (s.kind == M_FRAME && s.conn == conn && s.seq == seq) return true;
      }
      return false;
    });
  }
  // Waits until Corosync answered "try again" `n` more times: the replica's thread went round.
  static bool awaitTries(size_t n) {
    const size_t from = model::tryAgains();
    return await([&] { return model::tryAgains() >= from + n; });
  }

  std::unique_ptr<CpgReplica> iv_replica;
  std::mutex iv_mu;
  std::vector<Out> iv_out;
};

TEST_F(CpgReplicaHeld, TheIoLoopReadsLocalFramesWhileCorosyncHoldsAMulticastAndTheyGoInOrderAfter) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(iv_replica->onLocalFrame(5, setup(1, false)));
  ASSERT_TRUE(await([&] { return lastTo(5, gs::GS_REPLY) == 1; }));
  model::hold(true);
  // The node process's I/O loop: a frame whose multicast Corosync holds, then two more.
  std::future<bool> io = std::async(std::launch::async, [&] {
    bool ok = iv_replica->onLocalFrame(5, join(2));
    ok = await([] { return model::tryAgains() > 0; }) && ok;
    ok = iv_replica->onLocalFrame(6, setup(1, false)) && ok;
    return iv_replica->onLocalFrame(5, join(3)) && ok;
  });
  const bool read = io.wait_for(kBound) == std::future_status::ready;
  EXPECT_TRUE(read) << "the I/O loop waited for Corosync";
  const size_t before = taken().size();
  EXPECT_TRUE(awaitTries(3));
  EXPECT_EQ(taken().size(), before);
  model::hold(false);
  EXPECT_TRUE(io.get());
  ASSERT_TRUE(awaitTaken(5, 3));
  std::vector<std::pair<uint64_t, uint32_t>> frames;
  for (const Sent& s : taken()) {
    if (s.kind == M_FRAME) frames.emplace_back(s.conn, s.seq);
  }
  EXPECT_EQ(frames, (std::vector<std::pair<uint64_t, uint32_t>>{{5, 1}, {5, 2}, {6, 1}, {5, 3}}));
  EXPECT_TRUE(await([&] { return lastTo(6, gs::GS_REPLY) == 1 && lastTo(5, gs::GS_REPLY) == 3; }));
}

// Past 4096 messages waiting, a client's frame is refused (its connection is closed); its PONG and
// its end are still taken, and once Corosync takes messages again the replica takes frames again.
TEST_F(CpgReplicaHeld, WhileTheOutboxIsFullAClientsFrameIsRefusedButItsEndGoes) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(iv_replica->onLocalFrame(5, setup(1, false)));
  ASSERT_TRUE(await([&] { return lastTo(5, gs::GS_REPLY) == 1; }));
  model::hold(true);
  uint32_t seq = 2;
  while (seq < 10000 && iv_replica->onLocalFrame(5, join(seq))) ++seq;
  EXPECT_EQ(seq, 2u + 4096u);
  EXPECT_FALSE(iv_replica->onLocalFrame(6, setup(1, false)));
  EXPECT_TRUE(iv_replica->onLocalFrame(5, frame(gs::GS_PONG, "", 1)));
  iv_replica->onLocalClosed(5);
  model::hold(false);
  ASSERT_TRUE(await([] { return !taken().empty() && taken().back().kind == M_CLOSED && taken().back().conn == 5; }));
  size_t frames = 0;
  for (const Sent& s : taken()) frames += s.kind == M_FRAME;
  EXPECT_EQ(frames, 1u + 4096u);
  EXPECT_TRUE(iv_replica->onLocalFrame(6, setup(1, false)));
  EXPECT_TRUE(await([&] { return lastTo(6, gs::GS_REPLY) == 1; }));
}

// The replica's clock is a manual one: the client's time passes only when the test says so.
TEST_F(CpgReplicaHeld, APingThatRanOutWhileCorosyncHeldTheSendsIsNotLateWhenAnsweredAtOnceButUnansweredItIs) {
  env::ManualClock clock;
  env::Clock* old = env::setClockForTest(&clock);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(iv_replica->onLocalFrame(5, setup(1, true)));
  ASSERT_TRUE(await([&] { return lastTo(5, gs::GS_REPLY) == 1; }));
  model::hold(true);
  std::future<bool> io = std::async(std::launch::async, [&] { return iv_replica->onLocalFrame(5, join(2)); });
  ASSERT_TRUE(await([] { return model::tryAgains() > 0; }));
  // The PING goes while the hold lasts, the client's limit (180 s) passes with it.
  clock.advance(std::chrono::seconds(10));
  model::poke();
  ASSERT_TRUE(await([&] { return lastTo(5, gs::GS_PING) != 0; }));
  const uint32_t ping = lastTo(5, gs::GS_PING);
  clock.advance(std::chrono::seconds(300));
  model::poke();
  EXPECT_TRUE(awaitTries(3));
  // Corosync takes messages again; the client's PONG comes at once.
  model::hold(false);
  EXPECT_TRUE(iv_replica->onLocalFrame(5, frame(gs::GS_PONG, "", ping)));
  EXPECT_TRUE(iv_replica->onLocalFrame(5, join(3)));
  ASSERT_TRUE(awaitTaken(5, 3));
  EXPECT_FALSE(sentLate(5));
  EXPECT_TRUE(io.get());
  // The next PING is not answered: the client is late once its limit passed.
  clock.advance(std::chrono::seconds(10));
  model::poke();
  ASSERT_TRUE(await([&] { return lastTo(5, gs::GS_PING) != ping; }));
  clock.advance(std::chrono::seconds(181));
  model::poke();
  EXPECT_TRUE(await([] { return sentLate(5); }));
  iv_replica->stop();
  env::setClockForTest(old);
}

// The replica, the lowest member, takes a joiner's state; before that state reaches the stream
// the joiner leaves and joins again (Corosync held the state behind a membership it formed, or
// the changes waited out a departure's hold behind one another). Sent after the second join, the
// first state would count from it there, and the joiner would take a state of the wrong point:
// only the state taken at the last join goes.
TEST_F(CpgReplicaHeld, AStateTakenBeforeAChangeThatReachesTheStreamAheadOfItDoesNotGo) {
  using std::chrono::milliseconds;
  const model::Member b{2, 200};
  for (const bool corosyncHolds : {true, false}) {
    SCOPED_TRACE(corosyncHolds ? "held by Corosync" : "behind a departure's hold");
    ASSERT_NO_FATAL_FAILURE(start(corosyncHolds ? milliseconds(0) : milliseconds(200)));
    const model::Member me{model::kNode, model::pid()};
    size_t expected = 1;
    if (corosyncHolds) {
      model::hold(true);
      model::change({me, b}, {}, {b});
      ASSERT_TRUE(awaitTries(2));
      model::change({me}, {b}, {});
      model::change({me, b}, {}, {b});
      ASSERT_TRUE(awaitTries(2));
      model::hold(false);
    } else {
      model::change({me, b}, {}, {b});
      ASSERT_TRUE(await([] { return statesTaken() == 1; }));
      for (int round = 0; round < 2; ++round) {
        model::change({me}, {b}, {});
        model::change({me, b}, {}, {b});
      }
      expected = 2;
    }
    ASSERT_TRUE(await([&] { return statesTaken() >= expected; }));
    env::realSleepFor(milliseconds(500));
    EXPECT_EQ(statesTaken(), expected);
    iv_replica->stop();
    iv_replica.reset();
  }
}

}  // namespace
}  // namespace zq::corosync
