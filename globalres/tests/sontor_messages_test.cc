/*
 * Checks the errors and log records built from the message set: arguments filled into a text,
 * equal texts from the compiled catalog and the built-in defaults, the exception that carries an
 * error, and what reaches syslog and the error log. Scoped objects stand in for catalogs and
 * trace, so their lifetimes decide which source a text comes from.
 */
#include "globalres/sontor_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/fake_trace.h"
#include "testing/test_env.h"

namespace {

// Takes the error over: the text is copied out before the release, so a caller reads the other
// fields before this call.
std::string messageOf(cu_error_t* e) {
  std::string text = e ? e->message : "";
  cu_rel_error_1(e);
  return text;
}

TEST(SontorMessages, BadIdsTakeTheBadIdText) {
  for (int n : {0, 31, -1}) {
    cu_error_t* e = pkg_error(1, n, "test", nullptr);
    EXPECT_EQ(e->default_text, "Bad message id for message set Sontor_set");
    cu_rel_error_1(e);
  }
}

TEST(SontorMessages, ArgumentsFillDefaultAndCatalogTexts) {
  // Each output brings its own newline and the template adds another, so "out\n" is followed by a
  // line holding one blank. The first check runs before the catalogs are built and so covers the
  // default text.
  std::string expected = "2661-006 The start command did not complete successfully, exit code is 2.\n Stdout = out\n \n Stderr = err\n\n";
  EXPECT_EQ(messageOf(pkg_error(SONTOR_ERR_START, SONTOR_MSG_START_FAILED, "t", nullptr, 2, "out\n", "err\n")), expected);
  zq::testing::ScopedBuildCatalogs catalogs;
  cu_error_t* e = pkg_error(SONTOR_ERR_CLASS_NOT_SERVED, SONTOR_MSG_BAD_CLASS, "t", nullptr, "NRV.Test");
  EXPECT_EQ(e->catalog, "NRV.Sontor.cat");
  EXPECT_EQ(e->set, 1);
  EXPECT_EQ(e->msg_num, 3);
  EXPECT_EQ(e->error_id, 65543);
  EXPECT_EQ(messageOf(e), "2661-003 Class name \"NRV.Test\" is not recognized by this resource manager.\n");
  // Every text of the compiled catalog equals the built-in default.
  for (int n = 1; n < NUM_SONTOR_MSGS; ++n) {
    auto text = cu_catalog_text_1(kSontorCatalog, kSontorSet, n);
    ASSERT_TRUE(text) << n;
    EXPECT_EQ(*text, sontorMsgText(n)) << n;
  }
}

TEST(SontorMessages, ExceptionCarriesTheErrorAndTraces) {
  zq::testing::FakeTrace trace("_QPX");
  zq::testing::ScopedGlobal<qopl_trace::TraceComponent*> traceSet(gpQpxTrace, &trace);
  try {
    QPXException("validate", 10, "x.cc", SONTOR_ERR_INVALID, SONTOR_MSG_BAD_COMMAND, "StartCommand");
    FAIL();
  } catch (const qopl_base::CErrorException& ex) {
    EXPECT_EQ(ex.getErrorCode(), 7);
    EXPECT_EQ(ex.getError()->msg_num, 11);
    EXPECT_NE(std::string(ex.what()).find("attribute StartCommand is NULL"), std::string::npos);
  }
  EXPECT_FALSE(trace.entries().empty());
}

TEST(SontorMessages, LogErrorWritesTheTemplate) {
  zq::testing::TempRoot root;
  std::string syslogText;
  fc_set_syslog_hook_for_test([&](int, const char*, const char* text) { syslogText = text; });
  // The same text from the catalog and from the built-in defaults.
  for (bool fromCatalog : {true, false}) {
    // Held for one pass: the catalogs of the first pass are gone before the second, which then has
    // to take the built-in texts.
    std::unique_ptr<zq::testing::ScopedBuildCatalogs> catalogs;
    if (fromCatalog) catalogs = std::make_unique<zq::testing::ScopedBuildCatalogs>();
    for (int index = SONTOR_COMMAND_TIMEOUT; index < NUM_SONTOR_TEMPLATES; ++index) {
      syslogText.clear();
      log_resource_error(index, "f.cc", 12, "app1");
      EXPECT_EQ(syslogText.substr(syslogText.find(". ") + 2), "Resource name = app1") << index << ": " << syslogText;
    }
  }
  log_resource_error(SONTOR_COMMAND_TIMEOUT, "f.cc", 12, "app1");
  // An index outside the templates must write nothing: the hook's text checked below is still that
  // of the timeout call, and the log lacks "ignored".
  log_resource_error(99, "f.cc", 13, "ignored");
  // The hook refers to the local syslogText, so it is taken out before that goes out of scope.
  fc_set_syslog_hook_for_test({});
  EXPECT_NE(syslogText.find("NRV.Application start/stop command timed out."), std::string::npos) << syslogText;
  EXPECT_NE(syslogText.find("app1"), std::string::npos) << syslogText;
  std::string log = root.read("/var/zq/log/error_log");
  EXPECT_NE(log.find("Sontor"), std::string::npos) << log;
  EXPECT_EQ(log.find("ignored"), std::string::npos);
}

}  // namespace
