/*
 * Calls the NRV.Application validators, user lookup, command check and environment builder
 * directly, with no daemon running. The validators hand back cu_error_t objects, which msgOf turns
 * into message numbers, while the user and command checks throw, which thrownMsg turns into the
 * same kind of number. In both cases 0 means accepted. The command tests write real scripts under
 * a temporary root, and two of them skip unless run as root because they depend on file ownership
 * or on switching user.
 */
#include "globalres/application_class.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "globalres/sontor_messages.h"
#include "platform/cu/exception.h"
#include "testing/test_env.h"

namespace {

rm_attribute_value u32(int id, uint32_t value) {
  rm_attribute_value v{};
  v.rm_attribute_id = id;
  v.rm_data_type = ZQ_UINT32;
  v.rm_value.val_uint32 = value;
  return v;
}

// Consumes e: the number is read before the release, and a null error counts as 0. Validation
// errors must carry SONTOR_ERR_BAD_VALUE, unlike the thrown ones below.
int msgOf(cu_error_t* e) {
  int n = e ? e->msg_num : 0;
  if (e) {
    EXPECT_EQ(e->error_id, SONTOR_ERR_BAD_VALUE);
    cu_rel_error_1(e);
  }
  return n;
}

TEST(ApplicationValidation, DefineValuesTable) {
  struct Case {
    int id;
    uint32_t value;
    int msg;  // 0: accepted
  } cases[] = {
      {APP_VARIETY, 1, 1},           {APP_RESOURCE_TYPE, 0, 0},     {APP_RESOURCE_TYPE, 2, 0},
      {APP_RESOURCE_TYPE, 3, 8},     {APP_MONITOR_PERIOD, 0, 5},    {APP_MONITOR_PERIOD, 3, 0},
      {APP_MONITOR_TIMEOUT, 10, 0},  {APP_RUN_COMMANDS_SYNC, 2, 0}, {APP_RUN_COMMANDS_SYNC, 3, 0},
      {APP_RUN_COMMANDS_SYNC, 4, 9}, {APP_PROTECTION_MODE, 1, 0},   {APP_PROTECTION_MODE, 2, 20},
  };
  for (const Case& c : cases) {
    rm_attribute_value v = u32(c.id, c.value);
    EXPECT_EQ(msgOf(appValidateDefine(&v, 1)), c.msg) << c.id << "=" << c.value;
  }
  // Every value is checked; the last failure is the one reported; a period shorter than the
  // time-out passes.
  rm_attribute_value several[] = {u32(APP_RESOURCE_TYPE, 3), u32(APP_MONITOR_PERIOD, 3), u32(APP_MONITOR_TIMEOUT, 10),
                                  u32(APP_PROTECTION_MODE, 7)};
  // Values 0 (type 3, message 8) and 3 (protection 7, message 20) both fail, and 20 wins as the
  // later one. The period of 3 against a time-out of 10 adds no error.
  EXPECT_EQ(msgOf(appValidateDefine(several, 4)), 20);
  // A count of 1 hides the bad protection mode, so the error left is the one for the resource
  // type.
  cu_error_t* e = appValidateDefine(several, 1);
  EXPECT_NE(std::string(e->message).find("must be 0 or 1"), std::string::npos);  // the text as catalogued
  cu_rel_error_1(e);
}

TEST(ApplicationValidation, VarietyNamedInTheMessage) {
  rm_attribute_value v = u32(APP_VARIETY, 0);
  cu_error_t* e = appValidateDefine(&v, 1);
  EXPECT_EQ(e->message, "2661-001 Attribute \"Variety\" cannot be specified when defining a new resource.\n");
  cu_rel_error_1(e);
}

TEST(ApplicationValidation, ChangeErrorsSitAtTheirValues) {
  rm_attribute_value values[] = {u32(APP_MONITOR_PERIOD, 0), u32(APP_RUN_COMMANDS_SYNC, 3), u32(APP_RUN_COMMANDS_SYNC, 4),
                                 u32(APP_PROTECTION_MODE, 2), u32(APP_MONITOR_TIMEOUT, 100), u32(APP_VARIETY, 9)};
  // Left uninitialised: appValidateSet has to write every slot, with null for an accepted value,
  // or msgOf would follow a stray pointer.
  cu_error_t* errors[6];
  appValidateSet(values, errors, 6);
  std::vector<int> got;
  for (cu_error_t* e : errors) got.push_back(msgOf(e));
  // A define refuses APP_VARIETY with message 1, but here its slot stays empty.
  EXPECT_EQ(got, (std::vector<int>{5, 0, 9, 20, 0, 0}));
}

// Only the low 16 bits are kept: 70000 - 65536 = 4464.
TEST(ApplicationValidation, SixteenBitFields) { EXPECT_EQ(appField16(70000), 4464); }

// Returns 0 when f does not throw. The number is read inside the handler because the exception
// owns its error; an exception of another type escapes and fails the test.
int thrownMsg(const std::function<void()>& f) {
  try {
    f();
  } catch (const qopl_base::CErrorException& ex) {
    EXPECT_EQ(ex.getErrorCode(), SONTOR_ERR_INVALID);
    return ex.getError()->msg_num;
  }
  return 0;
}

TEST(ApplicationUser, LookedUpInThePasswordDatabase) {
  // Non-zero start values, so that the zeros expected for root prove both fields were written.
  UserInfo info{123, 456};
  EXPECT_EQ(thrownMsg([&] { getUserInfo("root", &info); }), 0);
  EXPECT_EQ(info.uid, 0u);
  EXPECT_EQ(info.gid, 0u);
  for (const char* bad : {"", "zq-no-such-user", "root;id", "../root"})
    EXPECT_EQ(thrownMsg([&] { getUserInfo(bad, &info); }), SONTOR_MSG_BAD_USER) << bad;
  EXPECT_EQ(thrownMsg([&] { getUserInfo(nullptr, &info); }), SONTOR_MSG_BAD_USER);
}

class ApplicationCommand : public ::testing::Test {
 protected:
  // The explicit chmod gives the exact mode, whatever the umask was when the file was written.
  std::string script(const char* name, mode_t mode) {
    std::string path = root.file(std::string("/app/") + name);
    root.write(std::string("/app/") + name, "#!/bin/sh\nexit 0\n");
    chmod(path.c_str(), mode);
    return path;
  }
  int check(const std::string& command, const char* user = "root", bool namesOnly = false) {
    UserInfo info;
    return thrownMsg([&] { checkCommand(command.c_str(), user, info, "StartCommand", namesOnly); });
  }
  zq::testing::TempRoot root;
};

TEST_F(ApplicationCommand, PathsAndPermissions) {
  std::string good = script("start.sh", 0755);
  std::string plain = script("data", 0644);
  EXPECT_EQ(check(good), 0);
  EXPECT_EQ(check(good + " start --fast 'x y'"), 0);  // only the first word is tested
  EXPECT_EQ(check("start.sh"), SONTOR_MSG_BAD_COMMAND);
  EXPECT_EQ(check(""), SONTOR_MSG_BAD_COMMAND);
  EXPECT_EQ(check(root.file("/app/missing")), SONTOR_MSG_BAD_COMMAND);
  // With mode 0644 no execute bit is set, which stops even root.
  EXPECT_EQ(check(plain), SONTOR_MSG_BAD_COMMAND);
  EXPECT_EQ(check(plain, "root", true), 0);  // names only: existence is enough
  EXPECT_EQ(check(root.file("/app")), SONTOR_MSG_BAD_COMMAND);  // not a regular file
  UserInfo info;
  EXPECT_EQ(thrownMsg([&] { checkCommand(nullptr, "root", info, "StopCommand", false); }), SONTOR_MSG_BAD_COMMAND);
}

// Run as root, a command that another user may write is refused; a user's own is that user's.
TEST_F(ApplicationCommand, ARootCommandOthersCanWriteIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "the file must be root's";
  // 0775 adds write for the group only and 0757 for others only, so either bit alone must be
  // enough to refuse.
  for (mode_t mode : {0777, 0775, 0757}) {
    EXPECT_EQ(check(script("open.sh", mode)), SONTOR_MSG_BAD_COMMAND) << std::oct << mode;
    EXPECT_EQ(check(script("open.sh", mode), "root", true), 0) << std::oct << mode;  // names only
  }
  std::string own = script("own.sh", 0755);
  EXPECT_EQ(check(own), 0);
  ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);  // nobody's, and nobody may write it
  // Mode 0755 passed a moment ago; only the owner has changed, and an owner can write his file.
  EXPECT_EQ(check(own), SONTOR_MSG_BAD_COMMAND);
}

TEST_F(ApplicationCommand, QuotesInThePathStayOneWord) {
  std::string odd = script("it's.sh", 0755);
  // Unquoted in a shell, the apostrophe would open a string that never ends.
  EXPECT_EQ(check(odd), 0);
}

TEST_F(ApplicationCommand, TheUsersOwnPermissionsDecide) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  std::string good = script("start.sh", 0755);
  // The temporary root is private to its owner: nobody cannot reach the script.
  chmod(root.path().c_str(), 0700);
  // The script's own 0755 would let nobody run it; the refusal comes from the 0700 directory above
  // it.
  EXPECT_EQ(check(good, "nobody"), SONTOR_MSG_BAD_COMMAND);
  EXPECT_EQ(check(good, "root"), 0);
}

TEST(ApplicationMessageText, CommandNamesTheAttribute) {
  UserInfo info;
  try {
    checkCommand("relative", "root", info, "MonitorCommand", true);
    FAIL();
  } catch (const qopl_base::CErrorException& ex) {
    EXPECT_NE(std::string(ex.what()).find("attribute MonitorCommand is NULL"), std::string::npos);
  }
}

TEST(ApplicationExecEnv, BuildsSortedNameValueArray) {
  ExecEnv env;
  env.set("VELMAR_RESET", "0");
  env.set("VELMAR_INSTANCE_NAME", "db one");
  char** a = env.getExecEnv();
  // Set second but listed first, since entries are ordered by name.
  EXPECT_STREQ(a[0], "VELMAR_INSTANCE_NAME=db one");
  EXPECT_STREQ(a[1], "VELMAR_RESET=0");
  // The end of the array is marked by an empty string, not a null pointer.
  EXPECT_STREQ(a[2], "");
  env.remove("VELMAR_INSTANCE_NAME");
  env.set("VELMAR_RESET", "1");
  // Fetched again after the changes. Setting an existing name replaces its value, so one entry
  // remains.
  a = env.getExecEnv();
  EXPECT_STREQ(a[0], "VELMAR_RESET=1");
  EXPECT_STREQ(a[1], "");
}

}  // namespace
