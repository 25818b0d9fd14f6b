// The resource actions of groups and managed resources through their control points, on the
// master with the resource model: operator requests, their lists, and group subscriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/classes/tests/managed_world.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/tests/loopback_group.h"
#include "daemon/core/versions.h"
#include "platform/rmc/c_values.h"

namespace {

using classes_test::Answer;
using classes_test::ManagedWorld;
using classes_test::number;
using classes_test::text;
using Strings = std::vector<std::string>;
using World = ManagedWorld;

// What an action answered: its calls, the error text, and its output's binary (the first one)
// and numbers.
struct Acted {
  // In the order they were made, such as "output @1" or "error 65551 @0", where the number after @
  // is the action's index, and then "end". Comparing the whole list shows an answer given twice as
  // well as a missing end.
  Strings calls;
  std::string error;
  // Tells a binary value of length 0 from an output without any binary, since bytes is empty in
  // both cases.
  bool hasBytes = false;
  std::string bytes;
  std::vector<uint32_t> numbers;
};

// Only the first structured data of the first record is unpacked. Where there is none, or it
// cannot be decoded, the result comes back early with its calls and error text filled in, which is
// all that a refused action has.
Acted act(qopl_rmf2v::RMRcp* rcp, int index, const zq_structured_data_t* input) {
  Answer a;
  rcp->invokeAction(a.make<qopl_rmf2v::RMActionResponse>(), index, input);
  Acted out;
  out.calls = a.callsMade();
  out.error = a.error().errmsg;
  if (a.response.records.empty() || a.response.records[0].sd.empty()) return out;
  zq_data_type_t t;
  zq_value_t v;
  if (!zq::wire::decodeC(a.response.records[0].sd, &t, &v)) return out;
  // The type is tested in the loop's condition ahead of the count, so for an output that is not
  // structured data the pointer is not read at all.
  for (uint32_t i = 0; t == ZQ_SD_PTR && i < v.ptr_sd->count; ++i) {
    const zq_sd_element_t& e = v.ptr_sd->elems[i];
    // Only the first binary is kept. A second one fails this test, is no number either, and is
    // passed over.
    if (e.data_type == ZQ_BINARY_PTR && !out.hasBytes) {
      out.hasBytes = true;
      out.bytes.assign(reinterpret_cast<const char*>(e.value.ptr_binary->data), e.value.ptr_binary->length);
    } else if (e.data_type == ZQ_UINT32) {
      out.numbers.push_back(e.value.val_uint32);
    }
  }
  // The bytes and numbers were copied out above, so the decoded value can be freed before the
  // result is returned.
  zq_free_value(t, v);
  return out;
}

// Structured data that frees itself.
struct Input {
  // Takes ownership of the data, so what is passed in must not be freed elsewhere.
  explicit Input(zq_structured_data_t* sd) : sd(sd) {}
  ~Input() { zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = sd}); }
  // Copying is ruled out because two copies would free the same data.
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  zq_structured_data_t* sd;
};

// A node list without nodes, which the text listing below shows as nodes::{}. It is not const,
// since its address is passed on as the value of an array element.
zq_array_t kNoNodes{0, 0};

// The elements are told apart by their place: priority, action, source, nodes, user ID, comments.
// Each one is a type followed by its value in a variable argument list, so the count and the types
// must match exactly what is passed; the compiler does not check them.
zq_structured_data_t* groupRequest(uint32_t priority, uint32_t action, const char* source) {
  return qopl_rmf::RMMakeSdImm(6, ZQ_UINT32, priority, ZQ_UINT32, action, ZQ_CHAR_PTR, source, ZQ_UINT64_ARRAY,
                               &kNoNodes, ZQ_CHAR_PTR, "me", ZQ_CHAR_PTR, "nightly");
}
// There is no node list here, so the fourth element is already the user ID. That is why a node
// array in the fourth place is refused below as a wrong UserID.
zq_structured_data_t* resourceRequest(uint32_t priority, uint32_t action, const char* source) {
  return qopl_rmf::RMMakeSdImm(5, ZQ_UINT32, priority, ZQ_UINT32, action, ZQ_CHAR_PTR, source, ZQ_CHAR_PTR, "me",
                               ZQ_CHAR_PTR, "nightly");
}

// A group web with the managed resource of NRV.Test resource 1; the daemon is the only member of
// its group, which delivers the requests it sends.
struct Acting : World {
  Acting() {
    droma.setGroupStateForTest(true, true, 1);
    // The group comes first, because the managed resource below is defined with its name.
    webHandle = defineGroup("web");
    web = rcpOf(webHandle);
    managed = mrRcp(manage(testResource(1), "web"));
  }
  // Built after the base world, whose droma it takes, and before the constructor's body, so
  // requests can be delivered from the first definition on. It is also destroyed before droma.
  zq::testing::LoopbackGroup peers{droma};
  zq_resource_handle_t webHandle{};
  ResourceGroupRcp* web = nullptr;
  ManagedResourceRcp* managed = nullptr;
};

TEST(SubmitRequest, AnswersTheTokenOfTheRequest) {
  Acting w;
  Input onGroup(groupRequest(0, 0, "operator")), onResource(resourceRequest(1, 1, "ExtSched"));
  // The first pair is written with its type because the list's element type is deduced from it;
  // the two control points have different classes and meet at their common base.
  for (auto [rcp, input] : {std::pair<qopl_rmf2v::RMRcp*, Input*>{w.web, &onGroup}, {w.managed, &onResource}}) {
    Acted a = act(rcp, 0, input->sd);
    EXPECT_EQ(a.calls, (Strings{"output @0", "end"}));
    // The token has 16 bytes, and its first eight are the master's node ID, the same number that
    // the redirects at the end of these tests name. memcpy reads it without asking anything of the
    // buffer's alignment.
    ASSERT_EQ(a.bytes.size(), 16u);
    uint64_t master = 0;
    std::memcpy(&master, a.bytes.data(), 8);
    EXPECT_EQ(master, 0x5a51000000010001ull);
    EXPECT_EQ(a.numbers, std::vector<uint32_t>{0});
  }
  EXPECT_EQ(w.group("web")->getRequest()->size(), 1u);
  // Submitted as "operator" but kept as "Operator": the source is stored in one fixed spelling,
  // whatever case the caller used.
  EXPECT_STREQ(w.group("web")->getRequest()->front()->source, "Operator");
  // A cancellation gives 16 zero bytes and takes the request back.
  Input cancel(groupRequest(0, 3, "Operator"));
  // The cancellation names the source as "Operator", while the request came in as "operator". It
  // still finds the request, because the stored spelling is the one compared.
  Acted a = act(w.web, 0, cancel.sd);
  EXPECT_EQ(a.bytes, std::string(16, '\0'));
  EXPECT_TRUE(w.group("web")->getRequest()->empty());
}

TEST(SubmitRequest, RefusesWhatIsNotARequest) {
  Acting w;
  // An array of the wrong element type for the nodes case. It stays the test's own and is freed
  // after the loop, apart from the inputs that the cases own.
  zq_array_t* ids = zq_alloc_array(1);
  ids->elems[0].val_uint32 = 1;
  struct Case {
    const char* what;
    bool onGroup;
    zq_structured_data_t* input;
    std::string error;
    // The cluster's active version for the case; only the first case lowers it, to get the refusal
    // for an old version.
    uint32_t version = 0x02020000;
  } cases[] = {
      {"below 1.2", true, groupRequest(0, 0, "Operator"),
       "2621-026 This functionality is not supported by current active version of the cluster.", 0x01010100},
      {"no input", true, nullptr,
       "2621-025 Value \"missing input parameter\" provided for input parameter \"\" in SubmitRequest action is not "
       "valid."},
      {"no element", false, zq_alloc_sd(0),
       "2621-025 Value \"missing input parameter\" provided for input parameter \"\" in SubmitRequest action is not "
       "valid."},
      {"priority as text", true, qopl_rmf::RMMakeSdImm(3, ZQ_CHAR_PTR, "0", ZQ_UINT32, 0u, ZQ_CHAR_PTR, "Operator"),
       "2621-025 Value \"CharPtr\" provided for input parameter \"Priority\" in SubmitRequest action is not valid."},
      {"nodes of the wrong type", true,
       qopl_rmf::RMMakeSdImm(4, ZQ_UINT32, 0u, ZQ_UINT32, 2u, ZQ_CHAR_PTR, "Operator", ZQ_UINT32_ARRAY, ids),
       "2621-025 Value \"Uint32Array\" provided for input parameter \"Nodes\" in SubmitRequest action is not valid."},
      {"nodes on a managed resource", false,
       qopl_rmf::RMMakeSdImm(4, ZQ_UINT32, 0u, ZQ_UINT32, 0u, ZQ_CHAR_PTR, "Operator", ZQ_UINT64_ARRAY, &kNoNodes),
       "2621-025 Value \"Uint64Array\" provided for input parameter \"UserID\" in SubmitRequest action is not valid."},
      {"too many elements", false,
       qopl_rmf::RMMakeSdImm(6, ZQ_UINT32, 0u, ZQ_UINT32, 0u, ZQ_CHAR_PTR, "Operator", ZQ_CHAR_PTR, "me", ZQ_CHAR_PTR,
                             "c", ZQ_CHAR_PTR, "extra"),
       "2621-025 Value \"6\" provided for input parameter \"input\" in SubmitRequest action is not valid."},
      {"no action", false, qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, 0u),
       "2621-025 Value \"NULL\" provided for input parameter \"Action\" in SubmitRequest action is not valid."},
      {"priority 3", true, groupRequest(3, 0, "Operator"),
       "2621-025 Value \"3\" provided for input parameter \"Priority\" in SubmitRequest action is not valid."},
      {"action 9", false, resourceRequest(0, 9, "Operator"),
       "2621-025 Value \"9\" provided for input parameter \"Action\" in SubmitRequest action is not valid."},
      {"no source", false, resourceRequest(0, 0, ""),
       "2621-025 Value \"NULL\" provided for input parameter \"Source\" in SubmitRequest action is not valid."},
      {"nothing to cancel", true, groupRequest(0, 5, "Automation"),
       "2621-027 There is no previous request from source [Automation]. Cancellation failed."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The version lies in the daemon's context, so it is set for this one call and put back right
    // after it. Left low, it would make the following cases fail with 2621-026 in place of their
    // own message.
    daemonContext().gActiveDROMA_VN = c.version;
    Acted a = act(c.onGroup ? static_cast<qopl_rmf2v::RMRcp*>(w.web) : w.managed, 0, c.input);
    daemonContext().gActiveDROMA_VN = 0x02020000;
    // Whatever the reason, a refusal is a single error with the same code and then the end. The
    // reason is told only by the text, which is why the text is compared in full.
    EXPECT_EQ(a.calls, (Strings{"error 65551 @0", "end"}));
    EXPECT_EQ(a.error, c.error);
    zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = c.input});
  }
  // None of the refused requests may have reached a model object, neither the group nor the
  // managed resource.
  EXPECT_TRUE(w.group("web")->getRequest()->empty());
  EXPECT_TRUE(w.modelOf(*w.managed->getResourceHandle())->getRequest()->empty());
  zq_free_value(ZQ_UINT32_ARRAY, zq_value_t{.ptr_array = ids});
  // A control point whose model object is not built yet never gets as far as the model.
  zq_resource_handle_t unbuilt = w.addRow(3, 50, {});
  Input request(resourceRequest(0, 0, "Operator"));
  EXPECT_EQ(act(w.mrRcp(unbuilt), 0, request.sd).error,
            "2621-120 Operation temporarily disallowed, as resource registration is in progress.");
}

TEST(ListRequest, ListsThePendingRequestsInTheFormAsked) {
  Acting w;
  // Two sources with different priorities: both requests stay pending side by side, and neither
  // replaces the other.
  Input start(groupRequest(0, 0, "Operator")), stop(groupRequest(2, 1, "ExtSched"));
  act(w.web, 0, start.sd);
  act(w.web, 0, stop.sd);
  // Option 1 asks for text and 2 for an empty result; no input at all asks for the packed form.
  Input textForm(qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, 1u)), none(qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, 2u));
  Acted lines = act(w.web, 1, textForm.sd);
  EXPECT_EQ(lines.calls, (Strings{"output @1", "end"}));
  // One line per pending request.
  EXPECT_EQ(std::count(lines.bytes.begin(), lines.bytes.end(), '\n'), 2);
  // rfind with position 0 tests only the start of the text. The request of priority 0 is listed
  // first.
  EXPECT_EQ(lines.bytes.rfind("priority::0::action::0::source::Operator::nodes::{}::flag::00000000::token::", 0), 0u)
      << lines.bytes;
  EXPECT_NE(lines.bytes.find("::UserID::me::Comments::nightly\n"), std::string::npos);
  // The packed form begins with a count of four bytes, 2 here; the size is checked first so that
  // the copy does not read past a short answer.
  Acted packed = act(w.web, 1, nullptr);
  ASSERT_GE(packed.bytes.size(), 4u);
  uint32_t count = 0;
  std::memcpy(&count, packed.bytes.data(), 4);
  EXPECT_EQ(count, 2u);
  // The result must be longer than 2 * (8 + 16) = 48 bytes, a lower bound for two packed requests
  // with their texts.
  EXPECT_GT(packed.bytes.size(), 2u * (8 + 8 * 2));
  Acted empty = act(w.web, 1, none.sd);
  // The result exists but has length 0, which is different from an answer without a binary.
  EXPECT_TRUE(empty.hasBytes);
  EXPECT_EQ(empty.bytes, "");
  // Nothing pending: a result of length 0.
  Acted idle = act(w.managed, 1, textForm.sd);
  EXPECT_TRUE(idle.hasBytes);
  EXPECT_EQ(idle.bytes, "");
  zq_resource_handle_t unbuilt = w.addRow(3, 50, {});
  // Unlike SubmitRequest, a listing without a model object is no error; it is answered with an
  // output.
  EXPECT_EQ(act(w.mrRcp(unbuilt), 1, textForm.sd).calls, (Strings{"output @1", "end"}));
  // 0 and 3 are the neighbours of the valid options 1 and 2.
  for (uint32_t option : {0u, 3u}) {
    Input bad(qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, option));
    EXPECT_EQ(act(w.web, 1, bad.sd).error, "2621-301 Input to the \"ListRequest\" action is not valid.") << option;
  }
  // The input is either absent or exactly one 32-bit number: the wrong type and a second element
  // are both refused.
  Input wrongType(qopl_rmf::RMMakeSdImm(1, ZQ_CHAR_PTR, "1")), two(qopl_rmf::RMMakeSdImm(2, ZQ_UINT32, 1u, ZQ_UINT32, 1u));
  EXPECT_EQ(act(w.managed, 1, wrongType.sd).calls, (Strings{"error 65551 @1", "end"}));
  EXPECT_EQ(act(w.managed, 1, two.sd).calls, (Strings{"error 65551 @1", "end"}));
}

// Consumer, a 32-bit number and a 64-bit filter, in that order. A row shows them the same way, for
// example {'RMC',1,2}.
zq_structured_data_t* subscription(const char* consumer, uint64_t filter) {
  return qopl_rmf::RMMakeSdImm(3, ZQ_CHAR_PTR, consumer, ZQ_UINT32, 1u, ZQ_UINT64, filter);
}

TEST(Subscribe, AppendsANewSubscriptionOnceAndInOrder) {
  Acting w;
  // The filter 3 is 2 plus the lowest bit, the one that asks for an initial event. With that bit
  // dropped, again equals first and is found to be there already.
  Input first(subscription("RMC", 2)), second(subscription("RMC", 4)), again(subscription("RMC", 3));
  EXPECT_EQ(act(w.web, 2, first.sd).calls, (Strings{"output @2", "end"}));
  Acted a = act(w.web, 2, second.sd);
  EXPECT_EQ(a.numbers, std::vector<uint32_t>{0});
  EXPECT_EQ(w.row(w.webHandle, {"Subscription"}), Strings{"[{'RMC',1,2},{'RMC',1,4}]"});
  EXPECT_EQ(w.group("web")->getSubscriptionCount(), 2u);
  // Counted before the repeated request. An equal count afterwards shows that no update was even
  // begun for it, not just that the row looks the same.
  int granted = w.services.granted;
  // The same subscription (the initial-event bit is never kept): nothing changes.
  Acted same = act(w.web, 2, again.sd);
  EXPECT_EQ(same.calls, (Strings{"output @2", "end"}));
  EXPECT_EQ(same.numbers, std::vector<uint32_t>{0});
  EXPECT_EQ(w.row(w.webHandle, {"Subscription"}), Strings{"[{'RMC',1,2},{'RMC',1,4}]"});
  EXPECT_EQ(w.services.granted, granted);
}

TEST(Subscribe, ARefusalIsAnsweredOnce) {
  Acting w;
  Input bad(subscription("NoSuchPublisher", 0)), good(subscription("RMC", 0));
  // A consumer of null, then an input one element short; with the missing input, these are the
  // three malformed forms that share one message.
  Input noConsumer(qopl_rmf::RMMakeSdImm(3, ZQ_CHAR_PTR, nullptr, ZQ_UINT32, 1u, ZQ_UINT64, 0ull));
  Input shortOne(qopl_rmf::RMMakeSdImm(2, ZQ_CHAR_PTR, "RMC", ZQ_UINT32, 1u));
  EXPECT_EQ(act(w.web, 2, bad.sd).calls, (Strings{"error 65551 @2", "end"}));
  // The cast gives the list its element type, which a bare nullptr would not let the compiler
  // deduce.
  for (zq_structured_data_t* input : {static_cast<zq_structured_data_t*>(nullptr), noConsumer.sd, shortOne.sd}) {
    Acted a = act(w.web, 2, input);
    EXPECT_EQ(a.calls, (Strings{"error 65551 @2", "end"}));
    EXPECT_EQ(a.error, "2621-301 Input to the \"Subscribe\" action is not valid.");
  }
  daemonContext().gActiveDROMA_VN = 0x01020000;  // subscriptions of groups come with 1.2.0.4
  // The version's refusal has a code of its own, 68, unlike the 65551 of the malformed inputs.
  EXPECT_EQ(act(w.web, 2, good.sd).calls, (Strings{"error 68 @2", "end"}));
  daemonContext().gActiveDROMA_VN = 0x02020000;
  // None of the refusals left anything in the row.
  EXPECT_EQ(w.row(w.webHandle, {"Subscription"}), Strings{"-"});
}

TEST(Subscribe, TwoAtTheSameTimeKeepBoth) {
  Acting w;
  // The update controller of a cluster: one update at a time, the next waiting for it.
  std::mutex serial, m;
  std::condition_variable cv;
  int entered = 0;
  std::thread second;
  Input x(subscription("RMC", 2)), y(subscription("RMC", 4));
  Acted secondActed;
  // Holds the first subscription at the start of its update until the second has come just as far.
  // Both are then past whatever they did before the update, which is the moment when one could
  // overwrite the other.
  w.services.onBegin = [&] {
    int me;
    {
      // The count is raised under the mutex and the waiting thread is woken, so the second arrival
      // cannot be missed.
      std::lock_guard<std::mutex> g(m);
      me = ++entered;
      cv.notify_all();
    }
    if (me == 1) {
      // The second subscription arrives while the first is about to own the update.
      second = std::thread([&] { secondActed = act(w.web, 2, y.sd); });
      // The wait gives m up while it sleeps; otherwise the second thread could not raise the
      // count, and both would hang.
      std::unique_lock<std::mutex> lk(m);
      cv.wait(lk, [&] { return entered == 2; });
    }
    // Taken after m has been given up, and held until the update completes or is cancelled. A
    // std::mutex must be unlocked by the thread that locked it, so an update has to begin and
    // finish on the same thread.
    serial.lock();
  };
  w.services.onComplete = [&] { serial.unlock(); };
  w.services.onCancel = [&] { serial.unlock(); };
  Acted first = act(w.web, 2, x.sd);
  // Joined before secondActed is read and before onBegin is cleared, because the second thread
  // uses both.
  second.join();
  w.services.onBegin = nullptr;
  EXPECT_EQ(first.numbers, std::vector<uint32_t>{0});
  EXPECT_EQ(secondActed.numbers, std::vector<uint32_t>{0});
  Strings row = w.row(w.webHandle, {"Subscription"});
  // Either order is right, since either thread may take the update first. A row with one entry
  // would mean that the later one wrote from a list read before it owned the update.
  EXPECT_TRUE(row[0] == "[{'RMC',1,2},{'RMC',1,4}]" || row[0] == "[{'RMC',1,4},{'RMC',1,2}]") << row[0];
}

TEST(ResourceActions, UnsubscribeRemovesNothingAndUnservedIndexesAreRefused) {
  Acting w;
  Input s(subscription("RMC", 2));
  act(w.web, 2, s.sd);
  Acted un = act(w.web, 3, nullptr);
  EXPECT_EQ(un.calls, (Strings{"output @3", "end"}));
  // Unsubscribe answers 1 where a subscription answers 0, and the row below is unchanged.
  EXPECT_EQ(un.numbers, std::vector<uint32_t>{1});
  EXPECT_EQ(w.row(w.webHandle, {"Subscription"}), Strings{"[{'RMC',1,2}]"});
  // Groups serve the indexes 0 to 3 and managed resources 0 and 1. An index beyond that gets
  // 65550, not the 65551 of a bad input or an old version.
  EXPECT_EQ(act(w.web, 4, nullptr).calls, (Strings{"error 65550 @4", "end"}));
  EXPECT_EQ(act(w.managed, 2, nullptr).calls, (Strings{"error 65550 @2", "end"}));
  daemonContext().gActiveDROMA_VN = 0x01010100;
  EXPECT_EQ(act(w.web, 3, nullptr).calls, (Strings{"error 65551 @3", "end"}));
  daemonContext().gActiveDROMA_VN = 0x02020000;
  // Another node sends every action on, unread.
  w.notMaster();
  // 9 is served by neither class and the input is null, yet the answer is a redirect to the
  // master's node ID: the node's role is checked before the index and the input.
  for (int index : {0, 1, 9}) {
    EXPECT_EQ(act(w.web, index, nullptr).calls, (Strings{"redirect 5a51000000010001", "end"}));
    EXPECT_EQ(act(w.managed, index, nullptr).calls, (Strings{"redirect 5a51000000010001", "end"}));
  }
}

}  // namespace
