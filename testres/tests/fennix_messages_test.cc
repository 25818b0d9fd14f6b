// The message set, the errors built from it and the value validation of NRV.Test.
#include <gtest/gtest.h>

#include <string>

#include "testres/fennix_daemon.h"
#include "testres/fennix_messages.h"
#include "testres/test_class.h"

namespace {

// Takes over the error: the message is copied first, then the error is released, so the caller
// must not use e afterwards.
std::string text(cu_error_t* e) {
  std::string s = e ? e->message : "(none)";
  cu_rel_error_1(e);
  return s;
}

TEST(FennixMessages, NumbersOutsideTheSetTakeTheBadIdText) {
  // 0 and 19 lie just outside the valid numbers 1 to 18; the other two lie far outside.
  for (int id : {0, 19, -1, 1000}) EXPECT_STREQ(fennixMsgText(id), "Bad message id for message set Fennix_set") << id;
  EXPECT_EQ(text(pkg_error(65551, 0, "f", nullptr)), "Bad message id for message set Fennix_set");
  for (int id = 1; id <= 18; ++id) {
    char prefix[16];
    // Number 7 gives "2662-007 ", and rfind from position 0 finds it only at the very start of the
    // text.
    std::snprintf(prefix, sizeof prefix, "2662-%03d ", id);
    EXPECT_EQ(std::string(fennixMsgText(id)).rfind(prefix, 0), 0u) << id;
  }
}

TEST(FennixMessages, ErrorsCarryIdCatalogAndArguments) {
  cu_error_t* e = pkg_error(65543, 3, "createRCCP", nullptr, "NRV.Other");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->error_id, 65543);
  EXPECT_EQ(e->catalog, "NRV.Fennix.cat");
  EXPECT_EQ(e->set, 1);
  EXPECT_EQ(e->msg_num, 3);
  // This check comes last because text releases the error. It also shows the class name put into
  // the message.
  EXPECT_EQ(text(e), "2662-003 Class name \"NRV.Other\" is not recognized by this resource manager.\n");
  try {
    // The call has to throw; if it returned, FAIL on the next line would end the test.
    QPXException("f", 1, "file", 4, 18, "NRV.Test");
    FAIL();
  } catch (const qopl_base::CErrorException& x) {
    EXPECT_EQ(x.getErrorCode(), 4);
    EXPECT_STREQ(x.what(), "2662-018 Wrong input specified for the action.\n");
  }
}

// Most rows sit on either side of a limit, such as 599 and 600 for a time or 6, 7, 8 and 9 for
// ForceOpState. ResourceType 2 appears twice, because it is refused on a define and accepted on a
// change.
TEST(TestValidation, RangesOfEveryCheckedAttribute) {
  struct Case {
    int id;
    zq_data_type_t type;
    uint32_t value;
    bool define;
    int msg;  // 0: accepted
  } cases[] = {
      {TEST_RESOURCE_TYPE, ZQ_UINT32, 1, true, 0},      {TEST_RESOURCE_TYPE, ZQ_UINT32, 2, true, 7},
      {TEST_RESOURCE_TYPE, ZQ_UINT32, 2, false, 0},     {TEST_FORCE_OP_STATE, ZQ_UINT32, 6, true, 0},
      {TEST_FORCE_OP_STATE, ZQ_UINT32, 7, false, 9},    {TEST_FORCE_OP_STATE, ZQ_UINT32, 8, false, 0},
      {TEST_FORCE_OP_STATE, ZQ_UINT32, 9, true, 9},     {TEST_TIME_TO_START, ZQ_UINT32, 599, true, 0},
      {TEST_TIME_TO_START, ZQ_UINT32, 600, true, 8},    {TEST_TIME_TO_STOP, ZQ_UINT32, 0xffffffff, false, 8},
      {TEST_MOVE_TIME, ZQ_UINT32, 600, false, 8},       {TEST_WRITE_TO_SYSLOG, ZQ_UINT32, 1, true, 0},
      {TEST_WRITE_TO_SYSLOG, ZQ_UINT32, 2, true, 6},    {TEST_MOVE_FAIL, ZQ_UINT32, 2, false, 6},
      {TEST_TIME_TO_START, ZQ_CHAR_PTR, 0, true, 8},    {TEST_NAME, ZQ_CHAR_PTR, 0, true, 0},
  };
  for (const Case& c : cases) {
    rm_attribute_value v{c.id, c.type, {}};
    // A row of another type carries a text pointer instead of its number, so TimeToStart must fail
    // on the type alone, while Name passes because it has no rule.
    if (c.type == ZQ_UINT32) v.rm_value.val_uint32 = c.value;
    else v.rm_value.ptr_char = const_cast<char*>("x");
    cu_error_t* e = validateTestValue(v, c.define, "NRV.Test");
    if (!c.msg) {
      EXPECT_EQ(e, nullptr) << c.id << " " << c.value;
      // e is null here unless the expectation above failed; the release covers that case, since
      // EXPECT_EQ lets the loop go on.
      cu_rel_error_1(e);
      continue;
    }
    // An ASSERT, since the lines after it read through e.
    ASSERT_NE(e, nullptr) << c.id << " " << c.value;
    EXPECT_EQ(e->error_id, 65551);
    EXPECT_EQ(e->msg_num, c.msg) << c.id << " " << c.value;
    cu_rel_error_1(e);
  }
}

}  // namespace

namespace {

TEST(FennixRmcp, CreateRccpRefusesOtherClassesAndAnUnreadyGroup) {
  ::unsetenv("ZQ_DOMAIN");
  FennixRmcp rmcp("NRV.Fennix", 1, nullptr, 0, 2);
  cu_error_t* e = nullptr;
  // An unknown class is refused by its name with 2662-003. The known name further down gets past
  // that check and fails later, with an error id and message of its own.
  EXPECT_EQ(rmcp.createRCCP("NRV.Other", &e), nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->error_id, 65543);
  EXPECT_EQ(text(e), "2662-003 Class name \"NRV.Other\" is not recognized by this resource manager.\n");
  // text has released the first error, so the pointer is cleared before it is used again.
  e = nullptr;
  EXPECT_EQ(rmcp.createRCCP("NRV.Test", &e), nullptr);  // no version-update group yet
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->error_id, 98305);
  EXPECT_EQ(text(e), "2662-004 Could not initialize control point for class \"NRV.Test\".\n");
}

}  // namespace
