// The settings of NRV.DROMAControl on the master: bounds and scan refusals, the quorum
// exceptions of the admission, what reaches the daemon object and the engine, publishers, the
// class-attribute reads of the five classes and the load of the row at start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "daemon/bridge/zolmq.h"
#include "daemon/classes/tests/control_world.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/node.h"

namespace classes_test {
namespace {

// Each test gets a world of its own, so settings made in one test do not show in the next.
struct ControlSettingsTest : ::testing::Test, ControlWorld {
  ControlSettingsTest() {
    droma.setAutomation(1);  // as loaded from the row
    // Empties the engine queue after the setup, so the first reasons() or work() in a test returns
    // only what that test caused.
    work();
  }
  // The cast relies on the LISTNODE lookup returning nodes only. n1 and n2 are set by their
  // initialisers, which run after the ControlWorld base is built and before the constructor body.
  Node* node(const char* name) { return static_cast<Node*>(droma.findRsrcByName(LISTNODE, name, nullptr)); }
  Node* n1 = node("node1");
  Node* n2 = node("node2");
};

// Tries both edges of each range and the first value outside: TimeOut and ResourceRestartTimeOut
// end at 360, RetryCount at 20, and ResourceRestartTimeOut starts at 2 instead of 1.
TEST_F(ControlSettingsTest, BoundsAreInclusiveAndARefusalNamesItsAttribute) {
  struct Case {
    int id;
    uint32_t value;
    bool accepted;
  } cases[] = {{1, 0, false},   {1, 1, true},   {1, 360, true}, {1, 361, false}, {2, 0, false},
               {2, 1, true},    {2, 20, true},  {2, 21, false}, {5, 1, false},   {5, 2, true},
               {5, 360, true},  {5, 361, false}};
  // Indexed by attribute id; the empty entries are ids that no case uses.
  const char* names[] = {"", "TimeOut", "RetryCount", "", "", "ResourceRestartTimeOut"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(names[c.id]) + "=" + std::to_string(c.value));
    // Cases share one world and an accepted value stays in the row, so a refusal is compared with
    // the row just before it, not with a fixed default.
    Strings before = classRow({names[c.id]});
    Strings answer = set({number(c.id, c.value)});
    if (c.accepted) {
      EXPECT_EQ(answer, Strings({"end"}));
      EXPECT_EQ(classRow({names[c.id]}), Strings({std::to_string(c.value)}));
    } else {
      EXPECT_EQ(answer, Strings({"error " + std::to_string(0x1000f) + " @" + std::to_string(c.id), "end", "2621-302"}));
      EXPECT_EQ(classRow({names[c.id]}), before);
    }
  }
  // The daemon object holds the last accepted values. The refused 361 and 21 that came after them
  // did not reach it.
  EXPECT_EQ(droma.getTimeout(), 360u);
  EXPECT_EQ(droma.getRetryCount(), 20u);
  EXPECT_EQ(droma.getResourceResetTimeout(), 360u);
}

TEST_F(ControlSettingsTest, TwoRangeFailuresAreAnsweredAgainstTheLaterOne) {
  // The later failure, not the request's last attribute, is the one answered.
  EXPECT_EQ(set({number(1, 0), number(2, 99), number(3, 0)}),
            Strings({"error " + std::to_string(0x1000f) + " @2", "end", "2621-302"}));
  // Automation 0 would be valid by itself, yet it is not stored either: one bad value drops the
  // whole request, and no engine work is queued.
  EXPECT_EQ(classRow({"TimeOut", "Automation"}), Strings({"60", "1"}));
  EXPECT_TRUE(reasons().empty());
}

// Each request starts with a valid TimeOut of 100 and puts the refused value second. If values
// were applied while scanning, the row would show 100 instead of 60.
TEST_F(ControlSettingsTest, ScanRefusalsChangeNothing) {
  rm_attribute_value asText = text(3, "0");
  struct Case {
    const char* what;
    rm_attribute_value value;
    std::string answer;
  } cases[] = {{"Variety", number(0, 2), "error 65541 @0"},
               {"ActiveVersion", text(6, "2.2.0.1"), "error 65541 @6"},
               {"id 9", number(9, 1), "error 65542 @9"},
               {"Automation as text", asText, "error 65556 @3"},
               {"TimeOut twice", number(1, 90), "error 98308 @1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Strings answer = set({number(1, 100), c.value});
    // Stops the test before the indexing below could run past a shorter answer.
    ASSERT_GE(answer.size(), 2u);
    // The scan's codes in decimal: 65541 is 0x10005 (may not be set), 65542 is 0x10006 (unknown
    // id), 65556 is 0x10014 (wrong type) and 98308 is 0x18004 (given twice).
    EXPECT_EQ(answer[0], c.answer);
    EXPECT_EQ(answer[1], "end");
    EXPECT_EQ(classRow({"TimeOut"}), Strings({"60"}));
  }
  EXPECT_NE(droma.getTimeout(), 100u);
}

// Without config quorum only single settings get through. With quorum that is ExcludedNodes (4);
// without it, Automation (3) or the publishers (7). Adding TimeOut to an ExcludedNodes request
// loses the exception, as the last two cases show.
TEST_F(ControlSettingsTest, QuorumExceptionsAdmitSingleSettings) {
  Handles one{n1->getRsrcHndl()};
  struct Case {
    bool inQuorum;
    std::vector<rm_attribute_value> values;
    bool admitted;
  } cases[] = {
      {true, {arrayValue(4, one.array)}, true},   {true, {number(3, 0)}, false},
      {true, {text(7, "")}, false},               {false, {number(3, 0)}, true},
      {false, {text(7, "")}, true},               {false, {arrayValue(4, one.array)}, false},
      {true, {arrayValue(4, one.array), number(1, 90)}, false},
      {false, {arrayValue(4, one.array), number(1, 90)}, false},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(k++);
    DROMA::AdmissionStateForTest s = master();
    // Stays false in every case; with config quorum the exceptions would not be what admits the
    // request.
    s.inConfigQuorum = false;
    s.inQuorum = c.inQuorum;
    droma.setAdmissionForTest(s);
    Strings answer = set(c.values);
    if (c.admitted) {
      EXPECT_EQ(answer, Strings({"end"}));
    } else {
      // The refusal is for the request as a whole, so it is answered against attribute 0 whatever
      // was sent.
      EXPECT_EQ(answer, Strings({"error 10 @0", "end", "2621-010"}));
    }
  }
}

TEST_F(ControlSettingsTest, ANonMasterRedirectsWithoutChecking) {
  notMaster();
  // TimeOut 0 is out of range, so a master would answer 2621-302. Getting a redirect and no error
  // shows that the value was not looked at.
  Strings answer = set({number(1, 0)});
  ASSERT_EQ(answer.size(), 2u);
  // rfind with position 0 is a test for the beginning; the target after "redirect " is left open.
  EXPECT_EQ(answer[0].rfind("redirect ", 0), 0u);
  EXPECT_EQ(classRow({"TimeOut"}), Strings({"60"}));
}

TEST_F(ControlSettingsTest, ExcludedNodesReachTheEngineAndAnUnknownHandleIsReportedAfterTheChange) {
  Handles first{n1->getRsrcHndl()};
  EXPECT_EQ(set({arrayValue(4, first.array)}), Strings({"end"}));
  // work() hands over the queue and empties it, so each later call shows only the changes made
  // since.
  auto w = work();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], std::make_pair(static_cast<ResBase*>(n1), static_cast<int>(EXCLUDE_NODE)));
  EXPECT_EQ(droma.excludedListCopy(), std::list<Node*>({n1}));

  zq_resource_handle_t stranger = cu_make_resource_handle_1(1, 9, 0x999, 9, true);
  Handles mixed{&stranger, n2->getRsrcHndl()};
  Strings before = classRow({"ExcludedNodes"});
  // Every handle is stored, the node found is excluded, and the answer names the request's last
  // attribute.
  EXPECT_EQ(set({arrayValue(4, mixed.array), number(1, 90)}), Strings({"error 300 @1", "end", "2621-300"}));
  EXPECT_NE(classRow({"ExcludedNodes"}), before);
  // back() is the last column asked for, TimeOut. It was written although the answer carries error
  // 300, so this error does not mean that nothing changed.
  EXPECT_EQ(classRow({"ExcludedNodes", "TimeOut"}).back(), "90");
  w = work();
  // The order of the two work items is not part of the contract, so both sides are sorted before
  // comparing.
  std::sort(w.begin(), w.end());
  // The new list replaces the old one: node1 is no longer in it and is included again, node2 is
  // new and is excluded.
  auto expected = decltype(w){{n1, static_cast<int>(INCLUDE_NODE)}, {n2, static_cast<int>(EXCLUDE_NODE)}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(w, expected);
  EXPECT_EQ(droma.excludedListCopy(), std::list<Node*>({n2}));
  // A value refusal still changes nothing and says nothing of the handle.
  Strings kept = classRow({"ExcludedNodes"});
  EXPECT_EQ(set({arrayValue(4, mixed.array), number(1, 0)}), Strings({"error 65551 @1", "end", "2621-302"}));
  EXPECT_EQ(classRow({"ExcludedNodes"}), kept);
  EXPECT_TRUE(work().empty());

  // An empty array is a valid value and clears the list, which queues an include for the node that
  // was still excluded.
  EXPECT_EQ(set({arrayValue(4, cu_ptr_empty_array)}), Strings({"end"}));
  w = work();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], std::make_pair(static_cast<ResBase*>(n2), static_cast<int>(INCLUDE_NODE)));
  EXPECT_TRUE(droma.excludedListCopy().empty());
}

TEST_F(ControlSettingsTest, AutomationAndFlagsQueueEngineWorkOnlyWhenTheyChange) {
  // The value 7 differs from the 1 set by the fixture but queues nothing, so any change is judged
  // by on or off and not by the number.
  EXPECT_EQ(set({number(3, 7)}), Strings({"end"}));  // automatic already
  EXPECT_TRUE(reasons().empty());
  EXPECT_EQ(set({number(3, 0)}), Strings({"end"}));
  EXPECT_EQ(reasons(), std::vector<int>({STOP_ZOLM}));
  EXPECT_EQ(set({number(8, 0x10)}), Strings({"end"}));
  EXPECT_EQ(reasons(), std::vector<int>({SET_OPERATIONAL_FLAGS}));
  EXPECT_EQ(droma.getOperationalFlags(), 0x10u);

  // With the active version lowered to 2.0 the same attribute is refused as a bad value, and the
  // row keeps 16, the 0x10 stored before.
  daemonContext().gActiveDROMA_VN = 0x02000000;
  EXPECT_EQ(set({number(8, 0x20)}), Strings({"error 65551 @8", "end", "2621-302"}));
  EXPECT_TRUE(reasons().empty());
  EXPECT_EQ(classRow({"OperationalFlags"}), Strings({"16"}));
}

TEST_F(ControlSettingsTest, PublishersAreNormalisedOrRefusedWithTheExplanation) {
  std::vector<std::string> asked;
  // Stands in for the real check. The answer string has two uses: the normalised list when the
  // result is true, the explanation for the error text when it is false.
  controlServices().validatePublisherList = [&](ModelStore*, const char* publishers, char** answer) {
    asked.push_back(publishers);
    bool known = std::strstr(publishers, "nowhere") == nullptr;
    *answer = strdup(known ? "alpha beta" : "nowhere is not configured");
    return known;
  };
  EXPECT_EQ(set({text(7, " beta  alpha")}), Strings({"end"}));
  // The row and the daemon object get the validator's answer, not the string from the request with
  // its extra blanks and other order.
  EXPECT_EQ(classRow({"EnablePublisher"}), Strings({"'alpha beta'"}));
  EXPECT_STREQ(droma.getEnablePublishers(), "alpha beta");
  EXPECT_EQ(reasons(), std::vector<int>({SET_PUBLISHER}));

  // Sent without set(), because set() reduces each error text to its message number and the
  // explanation must be found in the full text.
  Answer a;
  rm_attribute_value nowhere = text(7, "nowhere");
  control.setClassAttributeValues(a.make<qopl_rmf2v::RMAttributeIdResponse>(), &nowhere, 1);
  EXPECT_EQ(a.callsMade(), Strings({"error 65551 @7", "end"}));
  EXPECT_EQ(messageOf(a.error().errmsg), "2621-322");
  EXPECT_NE(a.error().errmsg.find("nowhere is not configured"), std::string::npos) << a.error().errmsg;
  EXPECT_EQ(classRow({"EnablePublisher"}), Strings({"'alpha beta'"}));

  EXPECT_EQ(set({text(7, "")}), Strings({"end"}));
  EXPECT_EQ(droma.getEnablePublishers(), nullptr);
  // The validator got the request's string unchanged. The empty string is missing here: it clears
  // the publishers without being checked, leaving a null pointer and not "".
  EXPECT_EQ(asked, std::vector<std::string>({" beta  alpha", "nowhere"}));
}

TEST_F(ControlSettingsTest, PublishersBelowTheirReleaseTakeKeywordsOrNothing) {
  struct Case {
    uint32_t version;
    const char* value;
    std::string answer;
  } cases[] = {{0x01010100, "RMC", "2621-311"}, {0x01020000, "ALL RMC", ""}, {0x01020000, "", ""},
               {0x01020000, "alpha", "2621-302"}, {0x01020003, "ALL", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    daemonContext().gActiveDROMA_VN = c.version;
    Strings answer = set({text(7, c.value)});
    // The last string is the error's message number when the setting is refused and "end" when it
    // is accepted.
    EXPECT_EQ(answer.back(), c.answer.empty() ? "end" : c.answer);
  }
}

TEST_F(ControlSettingsTest, ReadsAnswerEachIdOnce) {
  set({number(1, 120)});
  // The repeated id 1 gives one error and still one value; the unknown id 9 gives only an error.
  // All errors come before the values.
  EXPECT_EQ(get(control, {1, 1, 9, 7}),
            Strings({"error 98308 @1", "error 65542 @9", "values 1", "values 7", "end", "2621-002", "The attr", "1=120",
                     "7='RMC'"}));
}

TEST_F(ControlSettingsTest, TheOtherClassesAttributesAreReadOnly) {
  Strings read = get(rg, {0, 1, 2, 3});
  EXPECT_EQ(read.back(), "2=['None']");
  EXPECT_EQ(read[0], "error 65542 @3");
  // Unlike NRV.DROMAControl, which stops at its first scan refusal, these classes answer every
  // value: Variety as not settable, its repeat as a duplicate, and id 5 as unknown.
  for (DROMARccp* rccp : std::initializer_list<DROMARccp*>{&rg, &mr, &rel, &eq}) {
    Answer a;
    std::vector<rm_attribute_value> values = {number(0, 2), number(0, 2), number(5, 1)};
    rccp->setClassAttributeValues(a.make<qopl_rmf2v::RMAttributeIdResponse>(), values.data(), 3);
    EXPECT_EQ(a.callsMade(), Strings({"error 65541 @0", "error 98308 @0", "error 65542 @5", "end"}));
  }
}

TEST_F(ControlSettingsTest, ChangesAreAnnouncedToNotifiedClientsAndCommitsToEveryone) {
  Notifications notes{rmcp};
  int ids[] = {1, 3};
  Answer enable;
  control.enablePersClassAttrsNotification(enable.make<qopl_rmf2v::RMAttributeValueResponse>(), ids, 2);
  // Discards whatever enabling the notification sent, so the next take() holds only the effects of
  // the change.
  notes.take();
  set({number(1, 30), number(2, 4)});
  Strings sent = notes.take();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "pers class 1=30"), sent.end());
  rm_attribute_value committed[] = {number(2, 5)};
  // Attribute 2 was not among the ids enabled above, but a commit is announced all the same.
  control.chgClassCommitted(committed, 1, nullptr);
  EXPECT_EQ(notes.take(), Strings({"pers class 2=5"}));
}

TEST_F(ControlSettingsTest, TheRowLoadsExcludedNodesBeforeMarkingThem) {
  Handles one{n2->getRsrcHndl()};
  rm_attribute_value row[] = {number(1, 45), number(2, 7), number(3, 0), arrayValue(4, one.array),
                              number(5, 9), number(8, 0x44), text(7, "ALL")};
  // Writes the row through the update controller and not through the control class, so the daemon
  // object still has its old values until readClassAttr loads them.
  verUpd.chgClass(1, row, 7, nullptr);
  commit();
  control.readClassAttr();
  EXPECT_EQ(droma.getTimeout(), 45u);
  EXPECT_EQ(droma.getRetryCount(), 7u);
  // The fixture had set 1, so this 0 comes from the row. Setting it by request would have queued
  // STOP_ZOLM; loading it does not.
  EXPECT_EQ(droma.getAutomation(), 0u);
  EXPECT_EQ(droma.getResourceResetTimeout(), 9u);
  EXPECT_STREQ(droma.getEnablePublishers(), "ALL");
  EXPECT_EQ(droma.excludedListCopy(), std::list<Node*>({n2}));
  EXPECT_TRUE(n2->checkExcluded(false));
  EXPECT_EQ(reasons(), std::vector<int>({SET_OPERATIONAL_FLAGS}));  // automation as stored: no engine work
}

}  // namespace
}  // namespace classes_test
