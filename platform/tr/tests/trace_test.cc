#include "platform/tr/trace.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/cu/cu_error.h"
#include "platform/cu/cu_handle.h"
#include "testing/test_env.h"

namespace qopl_trace {
namespace {

const tr_category_t kKpz[] = {
    {0, "Errors", 1, 1}, {1, "Info", 2, 0}, {2, "Exceptions", 2, 0}, {3, "Publisher", 2, 0}, {4, "Audit", 2, 0},
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class Trace : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(manager_.setFileName("/var/zq/t/trace"), TR_SUCCESS); }
  std::string mainText() const { return root_.read("/var/zq/t/trace"); }

  zq::testing::TempRoot root_;
  zq::testing::ScopedManualClock clock_;
  TraceManager manager_;
};

TEST(LevelSpec, ParsesValidAndRefusesMalformed) {
  std::vector<LevelRule> rules;
  ASSERT_TRUE(parseLevelSpec("*:Errors=255, _RMF:Info=2,_KPZ:Info = 2", rules));
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[1].component, "_RMF");
  EXPECT_EQ(rules[2].level, 2);
  EXPECT_EQ(levelFromRules(rules, "_KPZ", "Errors", 1), 255);
  EXPECT_EQ(levelFromRules(rules, "_KPZ", "Audit", 7), 7);
  ASSERT_TRUE(parseLevelSpec("*:*=255,_KPZ:Info=0", rules));
  EXPECT_EQ(levelFromRules(rules, "_KPZ", "Info", 1), 0);  // later entries win
  EXPECT_EQ(levelFromRules(rules, "_QPX", "Info", 1), 255);
  ASSERT_TRUE(parseLevelSpec("", rules));
  EXPECT_TRUE(rules.empty());
  for (const char* bad : {"*:Errors", "Errors=2", ":Info=2", "*:=2", "*:Info=256", "*:Info=-1",
                          "*:Info=2,", "*:Info=x", "a b:Info=1", "*:Info=1=2"}) {
    rules = {{"keep", "me", 1}};
    EXPECT_FALSE(parseLevelSpec(bad, rules)) << bad;
    EXPECT_EQ(rules.size(), 1u) << bad;
  }
}

TEST_F(Trace, LevelsStartFromDefaultsThenSpecAndRespectMinimum) {
  ASSERT_EQ(manager_.setLevels("*:Errors=255,_KPZ:Info=5,*:Audit=0"), TR_SUCCESS);
  TrComponent* c = manager_.newComponent("_KPZ", kKpz, 5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getLevel(0), 255);
  EXPECT_EQ(c->getLevel(1), 5);
  EXPECT_EQ(c->getLevel(2), 2);  // untouched default
  EXPECT_EQ(c->getLevel(4), 0);
  EXPECT_EQ(c->getLevel(99), 0);  // unknown category

  // A new spec replaces the old one: defaults first, then the new rules; minimum holds.
  ASSERT_EQ(manager_.setLevels("*:*=0"), TR_SUCCESS);
  EXPECT_EQ(c->getLevel(0), 1);
  EXPECT_EQ(c->getLevel(1), 0);
  ASSERT_EQ(manager_.setLevels(""), TR_SUCCESS);
  EXPECT_EQ(c->getLevel(1), 2);
  EXPECT_EQ(manager_.setLevels("nonsense"), TR_BAD_ARGUMENT);
  EXPECT_EQ(c->getLevel(1), 2);
  EXPECT_TRUE(c->setLevel(0, 0));
  EXPECT_EQ(c->getLevel(0), 1);
  EXPECT_EQ(manager_.newComponent("", kKpz, 5), nullptr);
  EXPECT_EQ(manager_.newComponent("_X", nullptr, 2), nullptr);
}

TEST_F(Trace, EntriesAreFilteredByLevel) {
  TrComponent* c = manager_.newComponent("_KPZ", kKpz, 5);
  c->recordString(1, 2, 10, "info at two");
  c->recordString(1, 3, 11, "info at three");  // above the level of 2: dropped
  c->recordString(0, 1, -1, "error");
  c->recordString(2, 0, 12, "exception at zero");
  ASSERT_EQ(manager_.setLevels("_KPZ:Info=0"), TR_SUCCESS);
  c->recordString(1, 1, 13, "info after off");
  auto l = lines(mainText());
  ASSERT_EQ(l.size(), 3u) << mainText();
  EXPECT_NE(l[0].find(" _KPZ:Info 2 10 info at two"), std::string::npos) << l[0];
  EXPECT_NE(l[1].find(" _KPZ:Errors 1 -1 error"), std::string::npos);
  EXPECT_NE(l[2].find("exception at zero"), std::string::npos);
  EXPECT_EQ(l[0].rfind("2026-01-01 00:00:00.000000 ", 0), 0u) << "time stamps come from the clock";
}

TEST_F(Trace, RecordCallsFormatTheirValues) {
  TrComponent* c = manager_.newComponent("_KPZ", kKpz, 5);
  zq_resource_handle_t h = cu_make_resource_handle_1(2, 1, 0x10, 5, true);
  c->recordId(1, 1, 100);
  c->recordUint32(1, 1, 101, 4000000000u);
  c->recordUint64(1, 1, 102, 18000000000000000000ull);
  c->recordFmtString(1, 1, 103, "rsrc %r state %d %s", &h, 3, "x\ny");
  unsigned char bytes[] = {0xde, 0xad};
  c->recordData(1, 1, 104, 2, bytes, static_cast<int>(sizeof bytes), "ab", 2);
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, 65543, nullptr, "NRV.None.cat", 1, 3, "Class \"%1$s\" unknown.\n", "NRV.Q");
  c->recordError(0, 1, -1, "createRCCP", 42, "tav.cc", e);
  cu_rel_error_1(e);
  std::string text = mainText();
  EXPECT_NE(text.find(" 1 100 \n"), std::string::npos) << text;
  EXPECT_NE(text.find(" 101 4000000000\n"), std::string::npos);
  EXPECT_NE(text.find(" 102 18000000000000000000\n"), std::string::npos);
  EXPECT_NE(text.find("rsrc 0x4001 0x0002 0x00000000 0x00000010 0x00000000 0x00000005 state 3 x\n\ty\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find(" 104 dead | 6162\n"), std::string::npos);
  EXPECT_NE(text.find("createRCCP [tav.cc:42] error id 65543 (0x10007), NRV.None.cat set 1 message 3: "
                      "Class \"NRV.Q\" unknown.\n"), std::string::npos) << text;
}

TEST_F(Trace, FileMapsSendCategoriesToTheirOwnFiles) {
  TrComponent* c = manager_.newComponent("_KPZ", kKpz, 5);
  ASSERT_EQ(manager_.setFileMap("/var/zq/t/trace_summary", "_KPZ:Audit"), TR_SUCCESS);
  EXPECT_EQ(manager_.setFileMap("/var/zq/t/trace_summary", "_KPZ:Audit"), TR_NO_CHANGE);
  EXPECT_EQ(manager_.setFileMap("/var/zq/t/x", "Audit"), TR_BAD_ARGUMENT);
  c->recordString(4, 1, 1, "audited");
  c->recordString(1, 1, 2, "plain");
  EXPECT_EQ(lines(root_.read("/var/zq/t/trace_summary")).size(), 1u);
  EXPECT_EQ(mainText().find("audited"), std::string::npos);
  EXPECT_NE(mainText().find("plain"), std::string::npos);
}

TEST_F(Trace, FilesStayWithinTheirSizeBound) {
  TrComponent* c = manager_.newComponent("_KPZ", kKpz, 5);
  ASSERT_EQ(manager_.setFileMap("/var/zq/t/pub", "_KPZ:Publisher"), TR_SUCCESS);
  ASSERT_EQ(manager_.setFileSize("/var/zq/t/pub", 1000), TR_SUCCESS);
  for (int k = 0; k < 200; ++k) c->recordFmtString(3, 1, k, "entry number %04d padding padding", k);
  std::string current = root_.file("/var/zq/t/pub");
  ASSERT_TRUE(std::filesystem::exists(current + ".1"));
  EXPECT_LE(std::filesystem::file_size(current), 1000u);
  EXPECT_LE(std::filesystem::file_size(current + ".1"), 1000u);
  EXPECT_FALSE(std::filesystem::exists(current + ".2"));
  EXPECT_NE(root_.read("/var/zq/t/pub").find("entry number 0199"), std::string::npos);
  // One entry longer than the limit is cut, never grows the file past it.
  c->recordString(3, 1, 1, std::string(5000, 'x').c_str());
  EXPECT_LE(std::filesystem::file_size(current), 1000u);
}

TEST_F(Trace, ConcurrentRecordsAreWholeLines) {
  TrComponent* c = manager_.newComponent("_KPZ", kKpz, 5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([c, t] {
      for (int k = 0; k < 250; ++k) c->recordFmtString(1, 1, t, "thread %d entry %d end", t, k);
    });
  }
  for (auto& t : threads) t.join();
  auto l = lines(mainText());
  ASSERT_EQ(l.size(), 2000u);
  for (const auto& line : l) EXPECT_EQ(line.substr(line.size() - 4), " end");
}

TEST(TraceDefaults, ProcessSettingsArePickedUpByLaterComponents) {
  zq::testing::TempRoot root;
  ASSERT_EQ(tr_set_filename_1("/var/zq/IW/log/mc/NRV.Tavelun/p-Publisher.trace"), TR_SUCCESS);
  EXPECT_EQ(tr_set_filename_1("/var/zq/IW/log/mc/NRV.Tavelun/p-Publisher.trace"), TR_NO_CHANGE);
  int size = tr_set_size_1(262144);
  EXPECT_TRUE(size == TR_SUCCESS || size == TR_NO_CHANGE);
  EXPECT_EQ(tr_set_size_1(0), TR_BAD_ARGUMENT);
  ASSERT_EQ(tr_set_trace_levels_1("*:Errors=255,*:Info=2,*:Audit=2,*:Publisher=2"), TR_SUCCESS);
  TraceManager& m = TraceManager::instance();
  TrComponent* c = m.newComponent("_KPZ", kKpz, 5);
  EXPECT_EQ(c->getLevel(0), 255);
  c->recordString(3, 2, 0, "Publisher: hello");
  EXPECT_NE(root.read("/var/zq/IW/log/mc/NRV.Tavelun/p-Publisher.trace").find("Publisher: hello"),
            std::string::npos);
  m.deleteComponent(c);
  EXPECT_EQ(tr_set_trace_levels_1(nullptr), TR_BAD_ARGUMENT);
}

TEST(TraceDefaults, DefaultFileFollowsTheInstallRoot) {
  const tr_category_t cats[] = {{0, "Errors", 1, 1}};
  TraceManager m;
  TrComponent* c = m.newComponent("_DEF", cats, 1);
  for (int round = 0; round < 2; ++round) {
    zq::testing::TempRoot root;
    c->recordString(0, 1, round, "to the default file");
    EXPECT_EQ(m.fileName().rfind(root.path(), 0), 0u);
    EXPECT_NE(root.read(m.fileName().substr(root.path().size())).find("to the default file"),
              std::string::npos);
  }
}

TEST(TraceFormatter, CopiesOlderGenerationFirst) {
  zq::testing::TempRoot root;
  root.write("/var/zq/c/trace.1", "old line\n");
  root.write("/var/zq/c/trace", "new line\n");
  const char* build = std::getenv("ZQ_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  std::string out = root.file("/out.txt");
  // Given as a fixed path: the formatter finds it under the install root.
  std::string cmd = std::string(build) + "/platform/tr/zqtrfmt /var/zq/c/trace > " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string text = root.read("/out.txt");
  EXPECT_LT(text.find("old line"), text.find("new line")) << text;
  std::string missing = std::string(build) + "/platform/tr/zqtrfmt /var/zq/none > /dev/null";
  EXPECT_NE(std::system(missing.c_str()), 0);
}

}  // namespace
}  // namespace qopl_trace
