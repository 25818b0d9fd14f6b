// Command admission: the daemon's state by the operation's admission, each cell the outcome
// (runs here, sent on to the master, or refused in the operation's own response).
#include "daemon/classes/admission.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "daemon/classes/tests/classes_world.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma_trace.h"
#include "testing/fake_trace.h"

namespace {

using classes_test::Answer;
using classes_test::ClassesWorld;
using State = DROMA::AdmissionStateForTest;

// Tests which commands the daemon runs, sends on to the master or refuses, as a table of daemon
// states against operations. Each cell sets the state afresh, admits one command through admitAs
// and compares the outcome with the expected text, along with the side effects on a running
// replacement. Further tests cover the rule for updates, the flag setters, flags that change while
// commands are admitted, and a missing daemon object. All of them work on a ClassesWorld, whose
// daemon state they set directly.
enum Shape { DEFINE, UNDEFINE, ATTRIBUTES, ACTION };

// The arguments one operation passes to admitCommand, and the kind of response it answers in.
struct Column {
  const char* what;
  ReplaceGate gate;
  AdmissionCheck check;
  Shape shape;
  bool quorumLifted;
};

// The order matters: the cells of each row are matched to these entries by position, so a new
// column needs a cell in the same place of every row.
const Column kColumns[] = {
    {"define EQ/REL", ReplaceGate::FULL, AdmissionCheck::CMD_ALLOWED, DEFINE, false},
    {"define MR", ReplaceGate::NOT_CLIENT, AdmissionCheck::CMD_ALLOWED, DEFINE, false},
    {"define RG", ReplaceGate::PASS_ON, AdmissionCheck::CMD_ALLOWED, DEFINE, false},
    {"undefine", ReplaceGate::NONE, AdmissionCheck::CMD_ALLOWED, UNDEFINE, false},
    {"set EQ/MR/REL", ReplaceGate::NOT_CLIENT, AdmissionCheck::CMD_ALLOWED, ATTRIBUTES, false},
    {"set RG", ReplaceGate::NONE, AdmissionCheck::CMD_ALLOWED2, ATTRIBUTES, false},
    {"RG Subscribe", ReplaceGate::NONE, AdmissionCheck::CMD_ALLOWED2, ACTION, false},
    {"set control class", ReplaceGate::NONE, AdmissionCheck::CMD_ALLOWED, ATTRIBUTES, false},
    {"control class, quorum lifted", ReplaceGate::NONE, AdmissionCheck::CMD_ALLOWED, ATTRIBUTES, true},
};
// Sizes the cells of a row. Too many cells do not compile, but missing ones become null pointers,
// which the comparison cannot take.
constexpr size_t kColumnCount = sizeof(kColumns) / sizeof(kColumns[0]);
// A refusal must carry this index back, which shows that it was filed under the action and not
// under 0.
constexpr int kSubscribeAction = 2;

// Cells: "R" runs here, "D" is sent on to the master, a number is the error id of the refusal.
struct Row {
  const char* what;
  State state;
  // Handed to setReplaceConfigForTest in this order; replaceState 1 means that a replacement is
  // running.
  int replaceState, lead, client;
  std::array<const char*, kColumnCount> cells;
};

State master() { return ClassesWorld::master(); }
// Differs from master() in one flag and keeps its masterId, which is the node a redirect must
// name.
State other() {
  State s = ClassesWorld::master();
  s.master = false;
  return s;
}
// Works on its own copy, so a row can vary master() or other() by a single flag without touching
// the others.
template <class F>
State with(State s, F change) {
  change(s);
  return s;
}

// The id and the number in the text are not always the same: 25 goes with 2621-028 and 30 with
// 2621-313. The space at the end keeps a longer number from matching.
const std::map<int, std::string> kMessages = {{9, "2621-009 "},  {10, "2621-010 "}, {11, "2621-011 "},
                                              {12, "2621-012 "}, {25, "2621-028 "}, {31, "2621-031 "},
                                              {30, "2621-313 "}};

// The rows also fix the order of the checks. Without initialisation on a node that is neither
// master nor client, a FULL or NOT_CLIENT gate gives 30 and the rest give 9, so the gate comes
// before the daemon's state. Without quorum on such a node, CMD_ALLOWED gives 10 and not D, so the
// state comes before the redirect.
std::vector<Row> rows() {
  return {
      {"in order, master", master(), 0, 0, 0, {"R", "R", "R", "R", "R", "R", "R", "R", "R"}},
      {"in order, not master", other(), 0, 0, 0, {"D", "D", "D", "D", "D", "D", "D", "D", "D"}},
      {"not initialised", with(master(), [](State& s) { s.inConfig = false; }), 0, 0, 0,
       {"9", "9", "9", "9", "9", "9", "9", "9", "9"}},
      {"no configuration quorum", with(master(), [](State& s) { s.inConfigQuorum = false; }), 0, 0, 0,
       {"10", "10", "10", "10", "10", "R", "R", "10", "R"}},
      {"no configuration quorum, not master", with(other(), [](State& s) { s.inConfigQuorum = false; }), 0, 0, 0,
       {"10", "10", "10", "10", "10", "D", "D", "10", "D"}},
      {"disconnected", with(master(), [](State& s) { s.disconnect = true; }), 0, 0, 0,
       {"11", "11", "11", "11", "11", "11", "11", "11", "11"}},
      {"updates failed, not master", with(other(), [](State& s) { s.updInvalid = true; }), 0, 0, 0,
       {"11", "11", "11", "11", "11", "11", "11", "11", "11"}},
      {"replacement applied", with(master(), [](State& s) { s.cfgReplaceBin = true; }), 0, 0, 0,
       {"12", "12", "12", "12", "12", "12", "12", "12", "12"}},
      {"migration", with(master(), [](State& s) { s.inMigration = true; }), 0, 0, 0,
       {"25", "25", "25", "25", "25", "25", "25", "25", "25"}},
      {"new configuration", with(master(), [](State& s) { s.newCfgInit = true; }), 0, 0, 0,
       {"31", "31", "31", "31", "31", "R", "R", "31", "31"}},
      {"replacing, not master, not client", other(), 1, 0, 0, {"30", "30", "D", "D", "30", "D", "D", "D", "D"}},
      {"replacing, not master, client", other(), 1, 0, 1, {"D", "D", "D", "D", "D", "D", "D", "D", "D"}},
      {"replacing, not master, not client, not initialised", with(other(), [](State& s) { s.inConfig = false; }), 1,
       0, 0, {"30", "30", "9", "9", "30", "9", "9", "9", "9"}},
      {"replacing, master leads", master(), 1, 1, 0, {"R", "R", "R", "R", "R", "R", "R", "R", "R"}},
      {"replacing, master does not lead", master(), 1, 0, 0, {"30", "R", "30", "R", "R", "R", "R", "R", "R"}},
      {"replacing, master does not lead, client mark", master(), 1, 0, 1,
       {"30", "R", "30", "R", "R", "R", "R", "R", "R"}},
  };
}

// Admits one command of the column's shape and tells the outcome as a cell ("R", "D", error id),
// checking the shape of what was answered.
std::string admitAs(DROMA& droma, const Column& c, uint64_t masterId) {
  Answer a;
  // The index an error record must carry: -1 for a define or an undefine, 0 for attributes, the
  // action's index for an action.
  int index = -1;
  std::unique_ptr<CommandResponse> response;
  switch (c.shape) {
    case DEFINE: response.reset(new CommandResponse(new qopl_rmf2v::RMDefineResourceResponse(a.sink()))); break;
    case UNDEFINE: response.reset(new CommandResponse(new qopl_rmf2v::RMUndefineResourcesResponse(a.sink()))); break;
    case ATTRIBUTES:
      index = 0;
      response.reset(new CommandResponse(new qopl_rmf2v::RMAttributeIdResponse(a.sink())));
      break;
    case ACTION:
      index = kSubscribeAction;
      response.reset(new CommandResponse(new qopl_rmf2v::RMActionResponse(a.sink()), kSubscribeAction));
      break;
  }
  bool runs = admitCommand(&droma, *response, c.gate, c.check, c.quorumLifted);
  // An admitted command must not have been answered yet, as the answer is left to the command
  // itself.
  if (runs) {
    EXPECT_FALSE(a.sent);
    response->refuse(nullptr);  // the command would answer here
    return "R";
  }
  EXPECT_TRUE(a.sent);
  // A redirect is told by a node number other than 0, and it must carry no error.
  if (a.response.redirectNode != 0) {
    EXPECT_EQ(a.response.redirectNode, masterId);
    EXPECT_EQ(a.error().errnum, 0u);
    return "D";
  }
  zq::wire::Record e = a.error();
  // Exactly one record: a second one would mean that the refusal was answered twice.
  EXPECT_EQ(a.response.records.size(), 1u);
  EXPECT_EQ(e.index, index);
  EXPECT_EQ(e.handle, zq::wire::HandleBytes{});
  auto text = kMessages.find(static_cast<int>(e.errnum));
  // No cell holds such a text, so an unknown id fails the comparison and shows its number.
  if (text == kMessages.end()) return "unexpected " + std::to_string(e.errnum);
  EXPECT_EQ(e.errmsg.substr(0, text->second.size()), text->second);
  EXPECT_EQ(e.errmsg.back(), '\n');
  return std::to_string(e.errnum);
}

bool sentState(const zq::testing::FakeTrace& trace) {
  // Looks for an entry that starts with this text; one that has it further on does not count.
  for (const auto& e : trace.entries()) {
    if (e.text.rfind("DROMA::sendState()", 0) == 0) return true;
  }
  return false;
}

TEST(Admission, TheDaemonsStateDecidesForEachOperation) {
  ClassesWorld world;
  for (const Row& row : rows()) {
    for (size_t k = 0; k < kColumnCount; ++k) {
      SCOPED_TRACE(std::string(row.what) + " / " + kColumns[k].what);
      // A new trace for each cell, so that a state sent in an earlier cell is not found again.
      zq::testing::FakeTrace cellTrace;
      daemonContext().pTrace = &cellTrace;
      // Both states are set again for every cell, because the command before may have ended the
      // replacement.
      world.droma.setAdmissionForTest(row.state);
      world.replace.setReplaceConfigForTest(row.replaceState, row.lead, row.client);
      // The counter runs on through the cells, so only its difference tells what this command did.
      int removals = world.replace.peerRemovalsForTest();
      EXPECT_EQ(admitAs(world.droma, kColumns[k], row.state.masterId), row.cells[k]);
      // A master that does not lead abandons the replacement on a fully gated or passed-on
      // command only.
      bool abandoned = row.replaceState == 1 && row.state.master && row.lead == 0 &&
                       (kColumns[k].gate == ReplaceGate::FULL || kColumns[k].gate == ReplaceGate::PASS_ON);
      // With the client mark on a master that does not lead, define EQ/REL ends the replacement,
      // removes one peer and clears the client, while define MR leaves the mode on and the client
      // at 1.
      EXPECT_EQ(world.replace.isInReplaceConfigMode(), row.replaceState == 1 && !abandoned);
      EXPECT_EQ(sentState(cellTrace), abandoned);
      EXPECT_EQ(world.replace.peerRemovalsForTest() - removals, abandoned && row.client == 1 ? 1 : 0);
      EXPECT_EQ(world.replace.getReplaceClient(), abandoned ? 0 : row.client);
    }
  }
  // The last trace is gone by now, so the context must not keep pointing at it.
  daemonContext().pTrace = nullptr;
}

// The argument true waives two conditions, the session and the absence of a migration; being
// master, in the cluster and without failed updates counts either way. A missing quorum or a new
// configuration stops commands under CMD_ALLOWED but not updates.
TEST(Admission, UpdatesAreAllowedOnlyOnTheMasterInTheCluster) {
  ClassesWorld world;
  struct Case {
    const char* what;
    State state;
    bool withFlag, withoutFlag;
  } cases[] = {
      {"in order", master(), true, true},
      {"not master", other(), false, false},
      {"not in the cluster", with(master(), [](State& s) { s.inCluster = false; }), false, false},
      {"updates failed", with(master(), [](State& s) { s.updInvalid = true; }), false, false},
      {"no session", with(master(), [](State& s) { s.inSession = false; }), true, false},
      {"migration", with(master(), [](State& s) { s.inMigration = true; }), true, false},
      {"no configuration quorum", with(master(), [](State& s) { s.inConfigQuorum = false; }), true, true},
      {"new configuration", with(master(), [](State& s) { s.newCfgInit = true; }), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    world.droma.setAdmissionForTest(c.state);
    EXPECT_EQ(world.droma.updAllowed(true), c.withFlag);
    EXPECT_EQ(world.droma.updAllowed(false), c.withoutFlag);
  }
}

TEST(Admission, TheSettersKeepTheFlagsTheChecksRead) {
  ClassesWorld world;
  DROMA& d = world.droma;
  d.setAdmissionForTest(master());
  // A value other than 1 shows that anything but zero sets the flag. cmdAllowed2 ignores it, as
  // the new configuration row of the table also shows.
  d.setNewCfgInit(7);
  EXPECT_EQ(d.cmdAllowed(), CMD_NEWCONFIG_INIT_INPROCESS);
  EXPECT_EQ(d.cmdAllowed2(), CMD_OK);
  // Each flag is cleared before the next is set, so that every result comes from one flag alone.
  d.setNewCfgInit(0);
  d.setInMigration(1);
  EXPECT_EQ(d.cmdAllowed(), CMD_MIGRATION_INPROCESS);
  d.setInMigration(0);
  EXPECT_EQ(d.cmdAllowed(), CMD_OK);
  // Comes after the other flags because nothing here clears it again, and both checks report it
  // from now on.
  d.setUpdInvalid();
  EXPECT_EQ(d.cmdAllowed(), CMD_REPLICATE_ERR);
  EXPECT_EQ(d.cmdAllowed2(), CMD_REPLICATE_ERR);
  EXPECT_FALSE(d.updAllowed(true));
  d.mustRedirect(true);
  EXPECT_TRUE(d.getRedirect());
  d.mustRedirect(false);
  EXPECT_FALSE(d.getRedirect());
}

// The flags change on the membership and protocol threads while request threads read them.
TEST(Admission, FlagsChangeWhileRequestThreadsAdmitCommands) {
  ClassesWorld world;
  world.droma.setAdmissionForTest(master());
  std::atomic<bool> stop{false};
  std::thread membership([&] {
    // Flips the quorum on every pass until stop is set; the other flags keep the values of
    // master().
    for (bool quorum = false; !stop; quorum = !quorum) {
      world.droma.setAdmissionForTest(with(master(), [&](State& s) { s.inConfigQuorum = quorum; }));
    }
  });
  int ran = 0, refused = 0;
  for (int i = 0; i < 300; ++i) {
    Answer a;
    CommandResponse r(new qopl_rmf2v::RMAttributeIdResponse(a.sink()));
    // Without ReplaceGate and on the master, quorum is the only thing that can differ, so a
    // refusal must be error 10. Any other id would mean that a command saw a state nobody had set.
    if (admitCommand(&world.droma, r, ReplaceGate::NONE, AdmissionCheck::CMD_ALLOWED)) {
      ++ran;
      r.refuse(nullptr);
    } else {
      ++refused;
      EXPECT_EQ(a.error().errnum, 10u);
    }
  }
  stop = true;
  // The thread uses world and stop by reference, so it must end before they go out of scope.
  membership.join();
  // How the 300 commands divide depends on timing, so neither count is checked on its own.
  EXPECT_EQ(ran + refused, 300);
}

// A null daemon object gives the same error 9 as a daemon that is not initialised, and the answer
// still goes out.
TEST(Admission, WithoutTheDaemonObjectEveryCommandIsTooEarly) {
  ClassesWorld world;
  Answer a;
  CommandResponse r(new qopl_rmf2v::RMUndefineResourcesResponse(a.sink()));
  EXPECT_FALSE(admitCommand(nullptr, r, ReplaceGate::NONE, AdmissionCheck::CMD_ALLOWED));
  EXPECT_EQ(a.error().errnum, 9u);
}

}  // namespace
