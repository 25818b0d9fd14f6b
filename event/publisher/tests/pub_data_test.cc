// Event data: decoding engine vectors into rows and consumers, the marker rows, message
// composition, attribute rendering with escaping, the bounded append and state look-up.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "event/publisher/pub_data.h"
#include "event/publisher/tests/pub_test_support.h"

namespace {

using Row = PubData::DVS_Table_Row;
// Builds engine vectors or fills rows by hand, runs the PubData functions on them and compares
// columns and rendered text. A decoded vector has two tables, events in 0 and consumers in 1; the
// test copies one event and its consumers into a reusable row, which must be reset before the next
// event. A column holds a number and a text, read through separate getters. Rows made here are
// released by this deleter, while decoded data needs deleteDVSAccess.
struct RowDeleter {
  void operator()(Row* r) const { PubData::deleteDVSTableRow(r); }
};
using RowPtr = std::unique_ptr<Row, RowDeleter>;
RowPtr newRow() { return RowPtr(PubData::createDVSTableRow(80)); }
// A column without text reads as "", since building a std::string from null is undefined. A
// comparison with "" therefore cannot tell a null text from an empty one.
std::string text(Row* r, int c) {
  const char* t = PubData::getDVSTableRowStrVal(r, c);
  return t != nullptr ? t : "";
}

// The three events are a relationship, a resource status and a request, in that order. Comment and
// operator share column 0x10027 and differ only in their names, so the decoder has to look at the
// name too. The unknown column 0x77777 must not make decoding fail.
TEST(PubData, DecodesEngineRowsAndConsumers) {
  const unsigned obs = QEL_EVT_PARAM_COLUMN_BASE + ATTR_STATUS_OBSERVED;
  auto words = pubtest::eventVector(
      "D", {{1, 2, {{0x10001, nullptr, 1, nullptr}, {0x10011, nullptr, 0, "DependsOn"}, {0x10012, nullptr, 0, "s/Fixed/C/n"},
                    {0x10013, nullptr, 0, "D"}, {0x10014, nullptr, 0, "d/Float/C"}}, {"A", "B", "C"}},
            {2, 1, {{1, nullptr, 0, "r/Fixed/C/n"}, {obs, "status/observed", 512, "Online"}, {0x77777, "x", 9, "y"}}, {}},
            {1, 3, {{0x10027, "request/desiredStatus/comment", 1, "hello"}, {0x10027, "request/desiredStatus/operator", 1, "root"},
                    {0x10021, nullptr, 0, "desiredStatus"}, {0x10024, nullptr, 8, nullptr}}, {"EKZ"}}});
  PubData data;
  // The length is in bytes and the vector holds 32-bit words, hence the factor 4.
  ASSERT_EQ(data.createDVSAccess(words.data(), unsigned(words.size() * 4)), 0);
  EXPECT_EQ(data.getNumberTables(), 2);
  ASSERT_EQ(data.getNumberRows(0), 3);
  auto row = newRow();
  data.getDVSTableRow(row.get(), 0, 0);
  // Consumers come from a separate table and call; the same row index ties them to their event.
  data.getDVSConsumerRow(row.get(), 1, 0);
  EXPECT_EQ(PubData::getDVSTableRowIntVal(row.get(), ATTR_EVENT_FAMILY), 1);
  EXPECT_EQ(PubData::getDVSTableRowIntVal(row.get(), ATTR_EVENT_TYPE), 2);
  EXPECT_EQ(PubData::getDVSTableRowIntVal(row.get(), ATTR_CONFIG_CHANGE), 1);
  EXPECT_EQ(text(row.get(), ATTR_DOMAIN_NAME), "D");
  EXPECT_EQ(text(row.get(), ATTR_RELATIONSHIP_NAME), "DependsOn");
  EXPECT_EQ(text(row.get(), ATTR_SUPPORTING_RESOURCE_NAME), "s/Fixed/C/n");
  EXPECT_EQ(text(row.get(), ATTR_DEPENDENT_RESOURCE_NAME), "d/Float/C");
  EXPECT_EQ(text(row.get(), ATTR_CONSUMERS), "A B C");
  // The number half of the consumers column is the count of names joined in its text half: "A B C"
  // gives 3.
  EXPECT_EQ(PubData::getDVSTableRowIntVal(row.get(), ATTR_CONSUMERS), 3);
  // Without the reset, columns the next event does not set would keep this event's values.
  PubData::resetDVSTableRow(row.get());
  data.getDVSTableRow(row.get(), 0, 1);
  data.getDVSConsumerRow(row.get(), 1, 1);
  EXPECT_EQ(text(row.get(), ATTR_RESOURCE_NAME), "r/Fixed/C/n");
  EXPECT_EQ(PubData::getDVSTableRowIntVal(row.get(), ATTR_STATUS_OBSERVED), 512);
  // An event with an empty consumer list is given "RMC" as its one consumer.
  EXPECT_EQ(text(row.get(), ATTR_CONSUMERS), "RMC");
  EXPECT_EQ(PubData::getDVSTableRowIntVal(row.get(), ATTR_CONSUMERS), 1);
  PubData::resetDVSTableRow(row.get());
  data.getDVSTableRow(row.get(), 0, 2);
  EXPECT_EQ(text(row.get(), ATTR_REQUEST_COMMENT), "hello");
  EXPECT_EQ(text(row.get(), ATTR_REQUEST_OPERATOR_ID), "root");
  EXPECT_EQ(text(row.get(), ATTR_REQUEST_TYPE), "desiredStatus");
  EXPECT_EQ(PubData::getDVSTableRowIntVal(row.get(), ATTR_REQUEST_ACTION), 8);
  // Row 7 is past the three events; it must give the same default as an empty list, not an error
  // or another event's consumers.
  data.getDVSConsumerRow(row.get(), 1, 7);  // no such row
  EXPECT_EQ(text(row.get(), ATTR_CONSUMERS), "RMC");
  data.deleteDVSAccess();
  data.deleteDVSAccess();  // nothing is released twice
}

TEST(PubData, RefusesWhatIsNoVector) {
  std::vector<std::uint32_t> junk(40, 0x12345678);
  PubData data;
  EXPECT_EQ(data.createDVSAccess(junk.data(), unsigned(junk.size() * 4)), 1);
  auto words = pubtest::eventVector("D", {});
  // The vector states its own length, so a buffer reported 4 bytes shorter is refused, although
  // the words are intact.
  EXPECT_EQ(data.createDVSAccess(words.data(), unsigned(words.size() * 4) - 4), 1);  // shorter than it says
  // The same object decodes after two refusals, and a vector without events is valid: it has zero
  // rows.
  ASSERT_EQ(data.createDVSAccess(words.data(), unsigned(words.size() * 4)), 0);
  EXPECT_EQ(data.getNumberRows(0), 0);
  data.deleteDVSAccess();
}

TEST(PubData, MarkerRows) {
  auto row = newRow();
  // The second argument picks the marker: 0 gives the started event with severity 20, while 7
  // below gives the stopped event with severity 30. A null domain is written as "N/A" in both the
  // column and the message.
  PubData::createAutomationManagerEventAttributes(row.get(), 0, "D");
  EXPECT_EQ(PubData::getDVSTableRowIntVal(row.get(), ATTR_EVENT_FAMILY), 2);
  EXPECT_EQ(PubData::getDVSTableRowIntVal(row.get(), ATTR_EVENT_TYPE), 3);
  EXPECT_EQ(PubData::getDVSTableRowIntVal(row.get(), ATTR_EVENT_CATEGORY), 23);
  EXPECT_EQ(text(row.get(), ATTR_EVENT_REASON), "[StartedAutomationManager]");
  EXPECT_EQ(PubData::getDVSTableRowIntVal(row.get(), ATTR_SEVERITY), 20);
  EXPECT_EQ(text(row.get(), ATTR_CONSUMERS), "ALL EKZ");
  EXPECT_EQ(PubData::getDVSTableRowIntVal(row.get(), ATTR_RESOURCE_TYPE), 64);
  EXPECT_EQ(text(row.get(), ATTR_MESSAGE), "2621-753 Velmar automation manager started successfully in domain \"D\".");
  PubData::resetDVSTableRow(row.get());
  PubData::createAutomationManagerEventAttributes(row.get(), 7, nullptr);
  EXPECT_EQ(text(row.get(), ATTR_DOMAIN_NAME), "N/A");
  EXPECT_EQ(PubData::getDVSTableRowIntVal(row.get(), ATTR_SEVERITY), 30);
  EXPECT_EQ(text(row.get(), ATTR_MESSAGE), "2621-754 Velmar automation manager stopped successfully in domain \"N/A\".");
}

// Columns decide how much of a message appears. For 140, category 13 adds the sentence on the
// request, with action 4 shown as "Offline", while category 23 leaves just the first sentence. In
// a relationship the source is column 56 and the target column 54. An unknown id gives a fixed
// text instead of failing.
TEST(PubData, MessagesTable) {
  struct Case {
    int message;
    std::vector<std::pair<int, std::string>> texts;
    std::vector<std::pair<int, int>> numbers;
    std::string expected;
  } cases[] = {
      {135, {{3, "D"}}, {{15, 1}}, "2621-751 Velmar detected status change for domain \"D\".  Operational quorum state: \"NoQuorum\""},
      {135, {{3, "D"}}, {{15, 7}}, "2621-751 Velmar detected status change for domain \"D\".  Operational quorum state: \"HasQuorum\""},
      {157, {{3, "D"}, {8, "C:x"}}, {}, "2621-792 Velmar detected a problem in domain \"D\". The operational quorum is lost."},
      {139, {{3, "D"}, {53, "DependsOnAny"}, {54, "C:s"}, {56, "C:d"}}, {{4, 12}},
       "2621-756 Velmar detected a new configuration in domain \"D\".  New relationship of type \"DependsOnAny\" with source "
       "resource \"C:d\" and target resource \"C:s\" created."},
      {140, {{3, "D"}, {8, "C:r"}, {59, "op"}}, {{4, 13}, {61, 4}},
       "2621-758 Velmar detected a deleted configuration in domain \"D\".  Request for resource \"C:r\" with action \"Offline\" and source \"op\" deleted."},
      {140, {{3, "D"}, {8, "C:r"}}, {{4, 23}}, "2621-758 Velmar detected a deleted configuration in domain \"D\"."},
      {148, {{3, "D"}, {8, "Node:n1"}}, {}, "2621-780 Velmar detected that the system \"Node:n1\" joined the domain \"D\"."},
      {138, {{3, "D"}}, {}, "2621-755 Velmar detected a configuration policy refresh in domain \"%s\"."},
      {500, {}, {}, "Bad message id for message set Tavelun_set"},
  };
  for (const Case& c : cases) {
    auto row = newRow();
    for (const auto& [col, t] : c.texts) PubData::setColumn(row.get(), col, 0, t.c_str());
    // setColumn sets number and text together, so the present text is passed back in; a null here
    // would drop a text set by the loop above.
    for (const auto& [col, n] : c.numbers) PubData::setColumn(row.get(), col, n, PubData::getDVSTableRowStrVal(row.get(), col));
    PubData::createAttributeEventMessage(row.get(), c.message);
    EXPECT_EQ(text(row.get(), ATTR_MESSAGE), c.expected) << c.message;
  }
}

TEST(PubData, RenderingQuotesEscapesAndBounds) {
  auto row = newRow();
  PubData::setColumn(row.get(), ATTR_EVENT_CATEGORY, 21, nullptr);
  PubData::setColumn(row.get(), ATTR_SEVERITY, 30, nullptr);
  PubData::setColumn(row.get(), ATTR_MESSAGE, 0, "m");
  PubData::setColumn(row.get(), ATTR_EVENT_REASON, 0, "[R]");
  PubData::setColumn(row.get(), ATTR_RESOURCE_NAME, 0, "C:r");
  PubData::setColumn(row.get(), ATTR_RESOURCE_TYPE, 1, nullptr);
  PubData::setColumn(row.get(), ATTR_DOMAIN_NAME, 0, "D");
  char event[PUB_TEXT_SIZE] = "";
  // The last argument switches quoting: with 1 the message appears as msg='m', with 0 as msg=m.
  // The event reason stays unquoted even with 1.
  PubData::addAttributes(EVENT_BASE_ATTR_TABLE, EVENT_BASE_ATTR_TABLE_SIZE, row.get(), event, 1);
  EXPECT_STREQ(event,
               "Velmar_Resource_Status_Change;velmar_event_category=ResourceEvent;velmar_event_subcategory=StatusChanged"
               ";severity=WARNING;msg='m';velmar_event_reason=[R];velmar_resource_name='C:r';velmar_resource_type=Fixed"
               ";velmar_domain_name='D'");
  // addAttributes appends to what the buffer holds, so it has to be emptied before each fresh
  // rendering.
  event[0] = '\0';
  // An empty text leaves out the whole attribute, name included.
  PubData::setColumn(row.get(), ATTR_RESOURCE_NAME, 0, "");
  PubData::addAttributes(EVENT_BASE_ATTR_TABLE, EVENT_BASE_ATTR_TABLE_SIZE, row.get(), event, 0);
  EXPECT_EQ(std::string(event).find("velmar_resource_name"), std::string::npos);
  EXPECT_NE(std::string(event).find(";msg=m;"), std::string::npos);

  // An operator's comment cannot close its value and add attributes of its own.
  auto request = newRow();
  PubData::setColumn(request.get(), ATTR_REQUEST_COMMENT, 0, "x';severity=FATAL;a=\\b\n");
  event[0] = '\0';
  PubData::addAttributes(EVENT_REQUEST_CONFIG_ATTR_TABLE, EVENT_REQUEST_CONFIG_ATTR_TABLE_SIZE, request.get(), event, 1);
  // Quote, semicolon and backslash each get a backslash in front, the newline becomes a blank, and
  // = stays as it is. The injected severity thus remains part of the comment's value.
  EXPECT_NE(std::string(event).find(";velmar_request_cmt='x\\'\\;severity=FATAL\\;a=\\\\b '"), std::string::npos) << event;

  // Pieces that would reach 4095 characters are left out whole.
  std::string big(4000, 'a');
  std::strcpy(event, big.c_str());
  // 4000 + 95 makes 4095, so nothing is added, not even a part; 94 characters make 4094 and still
  // fit.
  PubData::strcatUnicode(event, std::string(95, 'b').c_str(), 0);
  EXPECT_EQ(std::strlen(event), 4000u);
  PubData::strcatUnicode(event, std::string(94, 'b').c_str(), 1);
  EXPECT_EQ(std::strlen(event), 4094u);
  PubData::strcatUnicode(event, nullptr, 0);
  EXPECT_EQ(std::strlen(event), 4094u);
}

// Severity 0 and resource type 3 also yield an entry with a printable string, so the result can be
// used without a null check.
TEST(PubData, StatusLookUp) {
  EXPECT_STREQ(PubData::getStatus(QEL_STATE_QUORUM, QEL_STATE_QUORUM_SIZE, 7).string, "HasQuorum");
  EXPECT_STREQ(PubData::getStatus(EVENT_SEVERITY, EVENT_SEVERITY_SIZE, 0).string, "UNKNOWN");
  EXPECT_STREQ(PubData::getStatus(RESOURCE_TYPE, RESOURCE_TYPE_SIZE, 3).string, "NotApplicable");
  EXPECT_STREQ(PubData::getStatus(QEL_STATE_OBSERVED, QEL_STATE_OBSERVED_SIZE, 1024).string, "Degraded");
}

}  // namespace

namespace {

// The decoding fuzz target's seed, written independently of the test-vector builder, decodes.
TEST(PubData, TheFuzzSeedIsAnEngineEventVector) {
  const char* source = getenv("ZQ_SOURCE_DIR");
  // Must come before the path is built, because a std::string cannot be made from null.
  ASSERT_NE(source, nullptr);
  std::ifstream in(std::string(source) + "/event/publisher/tests/decode_corpus/four_events.dvs", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Copying into words gives the decoder aligned data. The size is rounded up with room to spare,
  // so 10 bytes take 3 words; the call below still passes the true byte count, not the padded one.
  std::vector<std::uint32_t> words(bytes.size() / 4 + 1);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  PubData data;
  ASSERT_EQ(data.createDVSAccess(words.data(), unsigned(bytes.size())), 0);
  EXPECT_EQ(data.getNumberRows(0), 4);
  auto row = newRow();
  data.getDVSConsumerRow(row.get(), 1, 0);
  EXPECT_EQ(text(row.get(), ATTR_CONSUMERS), "RMC EKZ");
  data.deleteDVSAccess();
}

}  // namespace
