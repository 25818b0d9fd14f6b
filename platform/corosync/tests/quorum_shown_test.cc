// The quorum and the other hosts' nodes a node shows: a loss at once, a gain or a return only once
// its group services have reached the membership that brought it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/corosync/cluster_state.h"

namespace zq::corosync {
namespace {

TEST(ShownQuorum, ALossShowsAtOnceAGainWaitsForGroupServices) {
  struct Case {
    const char* name;
    int shown;
    bool quorate, reached;
    int expected;
  };
  const Case cases[] = {
      {"lost, group services behind", 0, false, false, 2},
      {"lost, group services there", 0, false, true, 2},
      {"not known yet, not quorate", -1, false, false, 2},
      {"kept while a change waits in group services", 0, true, false, 0},
      {"gained, a merge still held in group services", 2, true, false, 2},
      {"gained, group services there", 2, true, true, 0},
      {"at the start, group services not there yet", -1, true, false, -1},
      {"at the start, group services there", -1, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shownQuorum(c.shown, c.quorate, c.reached), c.expected);
  }
}

// A host alone (no quorum, so it passed the others' departures) merges with a host that was
// quorate with a third; the third hears of its loss up to a token and a consensus time-out later
// and runs its groups until then. The gain shows once the hold has passed since the merge, or
// once every host of the cluster is in the membership (no other side is left).
TEST(QuorumShown, AGainThroughAMergeShowsOnlyOnceTheHoldPassedSinceIt) {
  using std::chrono::milliseconds;
  const milliseconds hold(1100);
  struct Step {
    int ms;  // when votequorum's state comes in (or the hold's end is looked at again)
    bool quorate;
    std::vector<uint32_t> members;
    bool reached;  // group services reached that membership
    int shown;     // what is shown from then on
    int dueMs;     // when a held gain may show, -1 when none waits
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> hosts;  // every host of the cluster
    std::vector<Step> steps;
  };
  const std::vector<uint32_t> three = {1, 2, 3}, five = {1, 2, 3, 4, 5};
  const Case cases[] = {
      {"alone, then a merge brings quorum: shown once the hold has passed since it",
       three,
       {{0, false, {1}, true, 2, -1},
        {100, true, {1, 3}, true, 2, 1200},
        {1199, true, {1, 3}, true, 2, 1200},
        {1200, true, {1, 3}, true, 0, -1},
        {1300, true, {1, 2, 3}, true, 0, -1}}},
      {"the hold passed, group services not there yet: shown when they are",
       three,
       {{0, false, {1}, true, 2, -1},
        {100, true, {1, 3}, false, 2, 1200},
        {1200, true, {1, 3}, false, 2, -1},
        {1500, true, {1, 3}, true, 0, -1}}},
      {"another merge while the gain waits starts the hold again",
       five,
       {{0, false, {1}, true, 2, -1},
        {100, true, {1, 3}, true, 2, 1200},
        {600, true, {1, 3, 4}, true, 2, 1700},
        {1200, true, {1, 3, 4}, true, 2, 1700},
        {1700, true, {1, 3, 4}, true, 0, -1}}},
      {"the gain waits, then the last host comes too: no other side is left, shown at once",
       three,
       {{0, false, {1}, true, 2, -1}, {100, true, {1, 3}, true, 2, 1200}, {400, true, {1, 2, 3}, true, 0, -1}}},
      {"a merge into a membership of every host: not held",
       three,
       {{0, false, {1}, true, 2, -1}, {100, true, {1, 2, 3}, true, 0, -1}}},
      {"the cluster's hosts not known: every merge is held",
       {},
       {{0, false, {1}, true, 2, -1}, {100, true, {1, 2, 3}, true, 2, 1200}, {1200, true, {1, 2, 3}, true, 0, -1}}},
      {"lost again while the gain waits: at once; the next merge waits its own hold",
       three,
       {{0, false, {1}, true, 2, -1},
        {100, true, {1, 3}, true, 2, 1200},
        {500, false, {1}, true, 2, 1200},
        {2000, true, {1, 2}, true, 2, 3100},
        {3100, true, {1, 2}, true, 0, -1}}},
      {"a merge that leaves it without quorum holds the gain a later change brings",
       five,
       {{0, false, {1}, true, 2, -1},
        {100, false, {1, 3}, true, 2, 1200},
        {300, true, {1, 3}, true, 2, 1200},
        {1200, true, {1, 3}, true, 0, -1}}},
      {"kept through a merge: not delayed",
       five,
       {{0, true, {1, 2}, true, 0, -1}, {100, true, {1, 2, 3}, false, 0, -1}, {200, true, {1, 2, 3}, true, 0, -1}}},
      {"kept through a departure and a merge: not delayed",
       three,
       {{0, true, {1, 2, 3}, true, 0, -1}, {100, true, {1, 3}, true, 0, -1}, {200, true, {1, 2, 3}, true, 0, -1}}},
      {"a loss shows at once", three, {{0, true, {1, 2, 3}, true, 0, -1}, {100, false, {1}, false, 2, -1}}},
      {"first quorum at start, Corosync quorate already", three, {{0, true, {1, 2, 3}, true, 0, -1}}},
      {"first quorum at start, a merge before group services are there: not delayed",
       five,
       {{0, true, {1, 2}, false, -1, -1}, {100, true, {1, 2, 3}, false, -1, -1}, {200, true, {1, 2, 3}, true, 0, -1}}},
      {"alone at start, then a merge brings quorum: held",
       three,
       {{0, false, {1}, false, 2, -1}, {100, true, {1, 2}, true, 2, 1200}, {1200, true, {1, 2}, true, 0, -1}}},
      {"gained without new members (votes): as group services say",
       three,
       {{0, false, {1, 2}, true, 2, -1}, {100, true, {1, 2}, false, 2, -1}, {150, true, {1, 2}, true, 0, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuorumShown q(hold, c.hosts);
    const QuorumShown::Time t0{};
    for (const Step& s : c.steps) {
      SCOPED_TRACE("at " + std::to_string(s.ms) + " ms");
      EXPECT_EQ(q.update(t0 + milliseconds(s.ms), s.quorate, s.members, s.reached), s.shown);
      EXPECT_EQ(q.shown(), s.shown);
      EXPECT_EQ(q.due(), s.dueMs < 0 ? QuorumShown::Time::max() : t0 + milliseconds(s.dueMs));
      EXPECT_EQ(q.holding(), s.dueMs >= 0 && s.quorate && s.shown != 0);
    }
  }
}

// A host that loses half its packets keeps gathering a membership for seconds while the others
// form theirs without it and pass its departure: votequorum tells it nothing new meanwhile, so
// only its ring's silence shows it has no quorum.
TEST(RingSilence, SilentOnceNoTokenCameForTheBound) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint64_t>> reads;  // (ms, count of tokens read then)
    bool silent;                                  // after the last
  };
  const Case cases[] = {
      {"tokens go round", {{0, 10}, {1000, 30}, {2000, 50}, {3000, 70}}, false},
      {"no token since the first read, up to the bound", {{0, 10}, {1000, 10}, {2200, 10}}, false},
      {"no token for longer than the bound", {{0, 10}, {1000, 10}, {2201, 10}}, true},
      {"silent, then a token again", {{0, 10}, {3000, 10}, {3100, 11}}, false},
      {"a late read that finds the count moved counts as a token then", {{0, 10}, {5000, 11}}, false},
      {"silence counts from the read that first saw the count", {{0, 10}, {1000, 11}, {3200, 11}}, false},
      {"... and passes the bound after it", {{0, 10}, {1000, 11}, {3201, 11}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RingSilence r(milliseconds(2200));
    const RingSilence::Time t0{};
    for (const auto& [ms, tokens] : c.reads) r.sample(t0 + milliseconds(ms), tokens);
    EXPECT_EQ(r.silent(), c.silent);
  }
  RingSilence off;
  off.sample({}, 1);
  EXPECT_FALSE(off.sample(RingSilence::Time{} + std::chrono::hours(1), 1)) << "a bound of 0 never shows";
}

// The bound and the hold from Corosync's time-outs: the tests' hosts' and Corosync's defaults.
TEST(RingSilence, TheHoldCoversTheBoundFromTheOthersMembership) {
  using std::chrono::milliseconds;
  const TotemTimeouts tests{milliseconds(500), milliseconds(600), true}, defaults;
  EXPECT_EQ(silenceBound(tests), milliseconds(2200));
  EXPECT_EQ(departureHold(tests), milliseconds(2000));
  EXPECT_EQ(silenceBound(defaults), milliseconds(13200));
  EXPECT_EQ(departureHold(defaults), milliseconds(12000));
  // The others form their membership a token time-out after the token stopped at the earliest;
  // the host left out counts itself out the bound after its last token, which came at most half
  // a consensus time-out (a round of the token, the reading, the reset) after they stopped.
  for (const TotemTimeouts& t : {tests, defaults}) {
    EXPECT_GE(std::min(t.token, t.consensus) + departureHold(t), silenceBound(t) + t.consensus / 2);
  }
}

// Corosync answers no reading of the token count while a membership synchronises: the ring's
// silence can show just as that membership is told of, or after.
TEST(RingSilence, KeepsTheMembershipToldOfAtTheLastToken) {
  using std::chrono::milliseconds;
  RingSilence r(milliseconds(2200));
  const RingSilence::Time t0{};
  r.sample(t0, 10, {1, 19});
  EXPECT_EQ(r.lastTokenRing(), (RingId{1, 19}));
  r.sample(t0 + milliseconds(1000), 12, {1, 19});
  EXPECT_TRUE(r.sample(t0 + milliseconds(3300), 12, {1, 41})) << "the read waited out the synchronisation";
  EXPECT_EQ(r.lastTokenRing(), (RingId{1, 19})) << "the silence began in the membership before";
  EXPECT_FALSE(r.sample(t0 + milliseconds(3350), 13, {1, 41}));
  EXPECT_EQ(r.lastTokenRing(), (RingId{1, 41}));
}

// Corosync's statistics as a host's ring forms memberships: only the tokens of an operational
// ring keep it from falling silent. Each row is what the statistics map holds at a read.
TEST(RingSilence, OnlyTokensOfAnOperationalRingCount) {
  using std::chrono::milliseconds;
  struct Row {
    int ms;
    uint64_t tokens, operational, gather, commit, recovery;
    bool silent;  // after this read
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"an operational ring passes tokens",
       {{0, 100, 3, 3, 3, 3, false}, {1000, 120, 3, 3, 3, 3, false}, {3000, 160, 3, 3, 3, 3, false}}},
      // Seed 569367's host 1, losing packets: its ring kept forming memberships with one other
      // host that never became operational, for longer than the others' departure hold, while
      // their recoveries passed it tokens.
      {"a ring that forms memberships and recovers without end is silent the bound after its last operational token",
       {{0, 100, 3, 3, 3, 3, false},
        {300, 104, 3, 4, 3, 3, false},
        {1100, 104, 3, 4, 4, 4, false},
        {1500, 110, 3, 4, 4, 4, false},
        {2200, 118, 3, 4, 4, 4, false},
        {2201, 119, 3, 4, 4, 4, true},
        {2600, 119, 3, 5, 4, 4, true},
        {3300, 126, 3, 6, 5, 5, true},
        {3500, 130, 4, 6, 5, 5, false}}},
      {"the silence counts from the last token while operational, not from the gathering",
       {{0, 100, 3, 3, 3, 3, false},
        {1000, 120, 3, 3, 3, 3, false},
        {1300, 124, 3, 4, 4, 4, false},
        {3200, 140, 3, 4, 4, 4, false},
        {3201, 141, 3, 4, 4, 4, true}}},
      {"a membership formed within one read (a merge) is operational at once",
       {{0, 100, 3, 3, 3, 3, false},
        {1000, 120, 4, 4, 4, 4, false},
        {3000, 160, 4, 4, 4, 4, false},
        {5000, 200, 4, 4, 4, 4, false}}},
      {"a read that finds the ring left its membership: that read's tokens do not count",
       {{0, 100, 3, 3, 3, 3, false}, {2000, 120, 3, 4, 3, 3, false}, {2201, 120, 3, 4, 3, 3, true}}},
      {"gathering passes no token: silent as before",
       {{0, 100, 3, 3, 3, 3, false}, {500, 100, 3, 4, 3, 3, false}, {2201, 100, 3, 9, 3, 3, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperationalTokens operational;
    RingSilence r(milliseconds(2200));
    const RingSilence::Time t0{};
    for (const Row& row : c.rows) {
      SCOPED_TRACE("at " + std::to_string(row.ms) + " ms");
      const std::map<std::string, uint64_t> stats = {
          {"stats.srp.orf_token_rx", row.tokens},       {"stats.srp.operational_entered", row.operational},
          {"stats.srp.gather_entered", row.gather},     {"stats.srp.commit_entered", row.commit},
          {"stats.srp.recovery_entered", row.recovery},
      };
      RingCounts counts;
      ASSERT_TRUE(readRingCounts(
          [&](const char* key, uint64_t* value) {
            const auto it = stats.find(key);
            if (it == stats.end()) return false;
            *value = it->second;
            return true;
          },
          &counts));
      EXPECT_EQ(r.sample(t0 + milliseconds(row.ms), operational.add(counts)), row.silent);
    }
  }
  RingCounts counts;
  EXPECT_FALSE(readRingCounts([](const char* key, uint64_t* value) {
    *value = 1;
    return std::string(key) != "stats.srp.recovery_entered";
  }, &counts)) << "a key this Corosync does not have";
}

// The reader reads on a thread of its own; a read that Corosync holds holds neither the count
// read before nor the stop.
TEST(RingCountReader, AHeldReadHoldsNeitherTheCountReadBeforeNorTheStop) {
  using namespace std::chrono_literals;
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false, held = false, release = false, done = false;
  uint64_t tokens = 10;
  auto reader = std::make_unique<RingCountReader>(
      [&](const char* key, uint64_t* value) {
        std::unique_lock<std::mutex> lock(mu);
        if (std::string(key) == "stats.srp.orf_token_rx") {
          if (hold) {
            held = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
          }
          *value = tokens++;
        } else {
          *value = 3;
        }
        return true;
      },
      1ms, [&] {
        std::lock_guard<std::mutex> lock(mu);
        done = true;
        cv.notify_all();
      });
  uint64_t first = 0;
  for (int k = 0; k < 20000 && !reader->tokens(&first); ++k) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(reader->tokens(&first));
  {
    std::unique_lock<std::mutex> lock(mu);
    hold = true;
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return held; }));
  }
  uint64_t during = 0;
  EXPECT_TRUE(reader->tokens(&during));
  EXPECT_GE(during, first);
  auto stopped = std::async(std::launch::async, [&] { reader->stop(); });
  const bool stoppedWhileHeld = stopped.wait_for(20s) == std::future_status::ready;
  std::unique_lock<std::mutex> lock(mu);
  EXPECT_TRUE(stoppedWhileHeld) << "the stop waited on the held read";
  EXPECT_FALSE(done) << "the reader let go of what it reads through while its read was out";
  release = true;
  cv.notify_all();
  EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return done; })) << "the reader ends once the read comes back";
  lock.unlock();
  stopped.wait();
  reader.reset();
}

TEST(QuorumShown, ASilentRingShowsNoQuorumUntilANewMembership) {
  using std::chrono::milliseconds;
  const milliseconds hold(2000);
  struct Step {
    int ms;
    bool quorate;
    std::vector<uint32_t> members;
    uint64_t ring;  // the membership votequorum last told of
    bool silent;
    int shown;
    uint64_t from = 19;  // the membership told of at the ring's last token (RingSilence)
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<uint32_t> four = {1, 2, 3, 5}, five = {1, 2, 3, 4, 5};
  const Case cases[] = {
      {"silent while votequorum still tells of the quorate membership: no quorum at once",
       {{0, true, four, 19, false, 0}, {2300, true, four, 19, true, 2}}},
      {"tokens again in the same membership (one votequorum never told of): still none",
       {{0, true, four, 19, false, 0}, {2300, true, four, 19, true, 2}, {2500, true, four, 19, false, 2}}},
      {"then a membership of every host: shown at once",
       {{0, true, four, 19, false, 0}, {2300, true, four, 19, true, 2}, {2500, true, five, 45, false, 0}}},
      {"then a quorate membership with others, not every host: held as a merge",
       {{0, true, five, 19, false, 0},
        {2300, true, five, 19, true, 2},
        {2500, true, four, 45, false, 2},
        {4499, true, four, 45, false, 2},
        {4500, true, four, 45, false, 0}}},
      {"then alone: no quorum",
       {{0, true, four, 19, false, 0}, {2300, true, four, 19, true, 2}, {2500, false, {1}, 45, false, 2}}},
      // The hosts kept their links while another lost packets: Corosync formed memberships of
      // every host whose synchronisation did not end, then one that did, and the silence showed
      // as votequorum told of that one.
      {"the silence shows with the membership that ended it: none while silent, then as it says",
       {{0, true, five, 19, false, 0}, {2300, true, five, 41, true, 2}, {2350, true, five, 41, false, 0}}},
      {"... or after it",
       {{0, true, five, 19, false, 0},
        {2300, true, five, 41, false, 0},
        {2310, true, five, 41, true, 2},
        {2360, true, five, 41, false, 0}}},
      {"a membership told of while silent: shown once the silence ends, as a merge",
       {{0, true, five, 19, false, 0},
        {2300, true, five, 19, true, 2},
        {2400, true, four, 41, true, 2},
        {2450, true, four, 41, false, 2},
        {4449, true, four, 41, false, 2},
        {4450, true, four, 41, false, 0}}},
      {"silent again in the membership told of since: no quorum until another",
       {{0, true, five, 19, false, 0},
        {2300, true, five, 41, true, 2},
        {2350, true, five, 41, false, 0},
        {4700, true, five, 41, true, 2, 41},
        {4750, true, five, 41, false, 2, 41},
        {5000, true, five, 53, false, 0, 41}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuorumShown q(hold, five);
    const QuorumShown::Time t0{};
    for (const Step& s : c.steps) {
      SCOPED_TRACE("at " + std::to_string(s.ms) + " ms");
      EXPECT_EQ(q.update(t0 + milliseconds(s.ms), s.quorate, s.members, true, s.silent, {1, s.ring}, {1, s.from}),
                s.shown);
    }
  }
}

// Two halves of a cut that meet again: the host that comes back links at once, while the
// departure of its programs' old daemons still waits in group services here. Its node shows up
// only once that departure and the merge have passed.
TEST(ShownNodeUp, ALossShowsAtOnceAReturnWaitsForGroupServices) {
  struct Case {
    const char* name;
    bool shown, member, linked, reached;
    bool expected;
  };
  const Case cases[] = {
      {"its host left the membership", true, false, true, false, false},
      {"its node process unlinked", true, true, false, true, false},
      {"kept while another change waits in group services", true, true, true, false, true},
      {"back, its departure still held in group services", false, true, true, false, false},
      {"back, group services there", false, true, true, true, true},
      {"linked, its host not yet in the membership", false, false, true, true, false},
      {"in the membership, its node process not linked yet", false, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shownNodeUp(c.shown, c.member, c.linked, c.reached), c.expected);
  }
}

}  // namespace
}  // namespace zq::corosync
