/*
 * Checks the trace layer from level specifications down to the bytes in its files. The fixture
 * gives each of its tests a temporary root, a manual clock and a manager; a test records through a
 * component and reads the file back, flushing first where lines may still be buffered. Some tests
 * fork children to see what reaches the files when a process ends or splits in two. The last ones
 * cover the process-wide manager, the default file name and the formatter program, which is found
 * through ZQ_BUILD_DIR.
 */
#include "platform/tr/trace.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/cu/cu_error.h"
#include "platform/cu/cu_handle.h"
#include "platform/cu/env.h"
#include "testing/test_env.h"

namespace qopl_trace {
namespace {

// The fields are id, name, default level and minimum level. Errors has minimum 1, so no
// specification can turn it off; the others start at 2 and may go down to 0.
const tr_category_t kKpz[] = {
    {0, "Errors", 1, 1}, {1, "Info", 2, 0}, {2, "Exceptions", 2, 0}, {3, "Publisher", 2, 0}, {4, "Audit", 2, 0},
};

// Counts physical lines: an entry with an inner line break gives two, and the line end that closes
// the file adds no empty element.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Members are destroyed in reverse order, so the manager, whose destructor stops the flusher and
// writes what waits, goes while the root and the clock still exist. Keep manager_ last.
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
  // Blanks after a comma and around the equals sign are accepted; a blank inside a name is not, as
  // the "a b:Info=1" case below shows.
  ASSERT_TRUE(parseLevelSpec("*:Errors=255, _RMF:Info=2,_KPZ:Info = 2", rules));
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[1].component, "_RMF");
  EXPECT_EQ(rules[2].level, 2);
  EXPECT_EQ(levelFromRules(rules, "_KPZ", "Errors", 1), 255);
  // No rule matches Audit, so the default passed in comes back.
  EXPECT_EQ(levelFromRules(rules, "_KPZ", "Audit", 7), 7);
  ASSERT_TRUE(parseLevelSpec("*:*=255,_KPZ:Info=0", rules));
  EXPECT_EQ(levelFromRules(rules, "_KPZ", "Info", 1), 0);  // later entries win
  EXPECT_EQ(levelFromRules(rules, "_QPX", "Info", 1), 255);
  ASSERT_TRUE(parseLevelSpec("", rules));
  EXPECT_TRUE(rules.empty());
  for (const char* bad : {"*:Errors", "Errors=2", ":Info=2", "*:=2", "*:Info=256", "*:Info=-1",
                          "*:Info=2,", "*:Info=x", "a b:Info=1", "*:Info=1=2"}) {
    // The list is filled before each attempt because a refused specification must leave the
    // caller's rules as they were.
    rules = {{"keep", "me", 1}};
    EXPECT_FALSE(parseLevelSpec(bad, rules)) << bad;
    EXPECT_EQ(rules.size(), 1u) << bad;
  }
}

TEST_F(Trace, LevelsStartFromDefaultsThenSpecAndRespectMinimum) {
  // The rules are set before the component exists: the manager keeps them and applies them when
  // newComponent builds it.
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
  // The rule asks for 0, but Errors has minimum 1, so max(0, 1) = 1 stays.
  EXPECT_EQ(c->getLevel(0), 1);
  EXPECT_EQ(c->getLevel(1), 0);
  // An empty specification is valid and holds no rules, so Info returns to its default of 2, while
  // the malformed one below changes nothing.
  ASSERT_EQ(manager_.setLevels(""), TR_SUCCESS);
  EXPECT_EQ(c->getLevel(1), 2);
  EXPECT_EQ(manager_.setLevels("nonsense"), TR_BAD_ARGUMENT);
  EXPECT_EQ(c->getLevel(1), 2);
  // The call reports success because the category exists, even though the level asked for is
  // raised to the minimum.
  EXPECT_TRUE(c->setLevel(0, 0));
  EXPECT_EQ(c->getLevel(0), 1);
  EXPECT_EQ(manager_.newComponent("", kKpz, 5), nullptr);
  EXPECT_EQ(manager_.newComponent("_X", nullptr, 2), nullptr);
}

TEST_F(Trace, EntriesAreFilteredByLevel) {
  TrComponent* c = manager_.newComponent("_KPZ", kKpz, 5);
  // An entry passes when its level is not above its category's: 2 against Info's 2 is written, 3
  // is not. Level 0 passes too, as the Exceptions entry shows.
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
  // Both numbers lie above the signed range of their width (2147483647 for 32 bits, about 9.2e18
  // for 64), so printing them as signed would show up as negative values.
  c->recordUint32(1, 1, 101, 4000000000u);
  c->recordUint64(1, 1, 102, 18000000000000000000ull);
  c->recordFmtString(1, 1, 103, "rsrc %r state %d %s", &h, 3, "x\ny");
  unsigned char bytes[] = {0xde, 0xad};
  // Two blocks of bytes go into one entry: each is written in hex and a bar separates them, so
  // "ab" appears as 6162.
  c->recordData(1, 1, 104, 2, bytes, static_cast<int>(sizeof bytes), "ab", 2);
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, 65543, nullptr, "NRV.None.cat", 1, 3, "Class \"%1$s\" unknown.\n", "NRV.Q");
  // The entry holds its own rendering of the error, so the test can release the error before it
  // reads the file. The line end closing the message is dropped like that of other texts.
  c->recordError(0, 1, -1, "createRCCP", 42, "tav.cc", e);
  cu_rel_error_1(e);
  std::string text = mainText();
  // An entry without text still has the blank that follows its id.
  EXPECT_NE(text.find(" 1 100 \n"), std::string::npos) << text;
  EXPECT_NE(text.find(" 101 4000000000\n"), std::string::npos);
  EXPECT_NE(text.find(" 102 18000000000000000000\n"), std::string::npos);
  EXPECT_NE(text.find("rsrc 0x4001 0x0002 0x00000000 0x00000010 0x00000000 0x00000005 state 3 x\n\ty\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find(" 104 dead | 6162\n"), std::string::npos);
  EXPECT_NE(text.find("createRCCP [tav.cc:42] error id 65543 (0x10007), NRV.None.cat set 1 message 3: "
                      "Class \"NRV.Q\" unknown.\n"), std::string::npos) << text;
}

// Line breaks inside a text continue the entry on a tab-led line, NULs are written as "\0",
// line ends at the end are dropped.
TEST_F(Trace, LineBreaksAndNulsInATextAreMarked) {
  using namespace std::string_literals;
  TrComponent* c = manager_.newComponent("_KPZ", kKpz, 5);
  // The s suffix on the literals matters: without it the text would be taken as a C string and end
  // at its first NUL.
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"a\nb", "a\n\tb"},
      {"a\0b"s, "a\\0b"},
      {"a\n\nb\0\0c"s, "a\n\t\n\tb\\0\\0c"},
      {"\nfirst", "\n\tfirst"},
      {"\0\nz\0"s, "\\0\n\tz\\0"},
      {"ends\r\n\n", "ends"},
      {std::string(3000, 'q') + "\n" + std::string(3000, 'r'), std::string(3000, 'q') + "\n\t" + std::string(3000, 'r')},
  };
  // Each case gets its own id, 600 + k, so the search below finds the entry of that case and the
  // expected text must start right after the id and end at the line end.
  for (size_t k = 0; k < std::size(cases); ++k) c->recordEntry(1, 1, static_cast<int>(600 + k), cases[k].text);
  std::string text = mainText();
  for (size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_NE(text.find(" " + std::to_string(600 + k) + " " + cases[k].want + "\n"), std::string::npos) << k;
  }
}

TEST_F(Trace, FileMapsSendCategoriesToTheirOwnFiles) {
  TrComponent* c = manager_.newComponent("_KPZ", kKpz, 5);
  ASSERT_EQ(manager_.setFileMap("/var/zq/t/trace_summary", "_KPZ:Audit"), TR_SUCCESS);
  // Mapping the same category to the same path again changes nothing and says so; a mapping
  // without a colon is refused.
  EXPECT_EQ(manager_.setFileMap("/var/zq/t/trace_summary", "_KPZ:Audit"), TR_NO_CHANGE);
  EXPECT_EQ(manager_.setFileMap("/var/zq/t/x", "Audit"), TR_BAD_ARGUMENT);
  c->recordString(4, 1, 1, "audited");
  c->recordString(1, 1, 2, "plain");
  EXPECT_EQ(lines(root_.read("/var/zq/t/trace_summary")).size(), 1u);
  // A mapping moves the category: its entries no longer appear in the main file.
  EXPECT_EQ(mainText().find("audited"), std::string::npos);
  EXPECT_NE(mainText().find("plain"), std::string::npos);
}

TEST_F(Trace, FilesStayWithinTheirSizeBound) {
  TrComponent* c = manager_.newComponent("_KPZ", kKpz, 5);
  ASSERT_EQ(manager_.setFileMap("/var/zq/t/pub", "_KPZ:Publisher"), TR_SUCCESS);
  // The file is not open yet. The manager remembers the size by path and uses it when the first
  // entry opens the file.
  ASSERT_EQ(manager_.setFileSize("/var/zq/t/pub", 1000), TR_SUCCESS);
  // Time stamp and text alone take 60 bytes an entry, so 200 entries make over 12000 bytes and the
  // 1000-byte file is rotated many times. Only one older generation may remain, and the newest
  // entry must be in the current file.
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
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered);
    std::string file = buffered ? "/var/zq/t/buffered" : "/var/zq/t/trace";
    // In the first round the name is the one SetUp has set, which gives TR_NO_CHANGE, so only a
    // refusal counts as a failure. The second round takes a new file so that its count starts from
    // nothing.
    ASSERT_NE(manager_.setFileName(file.c_str()), TR_BAD_ARGUMENT);
    manager_.setBuffered(buffered);  // the flusher runs among the writers
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([c, t] {
        for (int k = 0; k < 250; ++k) c->recordFmtString(1, 1, t, "thread %d entry %d end", t, k);
      });
    }
    for (auto& t : threads) t.join();
    manager_.flush();
    auto l = lines(root_.read(file));
    // 8 threads with 250 entries each give 2000 lines. Two entries mixed into one another would
    // change the count or leave a line that does not finish with " end".
    ASSERT_EQ(l.size(), 2000u);
    for (const auto& line : l) EXPECT_EQ(line.substr(line.size() - 4), " end");
  }
}

// Buffered files hold the very bytes unbuffered ones do, rotation included, once flushed.
TEST_F(Trace, BufferedFilesHoldTheSameBytes) {
  // The first index is the mode (0 unbuffered, 1 buffered), the second the file: the main one with
  // its older generation, then the mapped one.
  std::string texts[2][2];
  for (int buffered = 0; buffered < 2; ++buffered) {
    zq::testing::TempRoot root;
    zq::testing::ScopedManualClock clock;  // the same time stamps in both runs
    TraceManager m;
    ASSERT_EQ(m.setFileName("/var/zq/b/trace"), TR_SUCCESS);
    ASSERT_EQ(m.setFileMap("/var/zq/b/pub", "_KPZ:Publisher"), TR_SUCCESS);
    ASSERT_EQ(m.setSize(4000), TR_SUCCESS);
    m.setBuffered(buffered != 0);
    TrComponent* c = m.newComponent("_KPZ", kKpz, 5);
    for (int k = 0; k < 300; ++k) {
      // Each step is 1.234567 seconds, so both the cached part of the time stamp and its fraction
      // change from entry to entry.
      clock.advance(std::chrono::microseconds(1234567));
      c->recordFmtString(k % 7 == 0 ? 3 : 1, 1, k, "entry %d\nsecond\n", k);
      // Info has been going to the main file, so its remembered route must be dropped here. Entry
      // 150 is the last one there; entry 299 (299 % 7 = 5, hence Info) must turn up in the mapped
      // file.
      if (k == 150) {
        ASSERT_EQ(m.setFileMap("/var/zq/b/pub", "_KPZ:Info"), TR_SUCCESS);  // a new route
      }
    }
    c->recordString(1, 1, 1, std::string(5000, 'x').c_str());
    m.flush();
    texts[buffered][0] = root.read("/var/zq/b/trace") + "|" + root.read("/var/zq/b/trace.1");
    texts[buffered][1] = root.read("/var/zq/b/pub");
  }
  EXPECT_NE(texts[0][0].find("entry 149\n\tsecond\n"), std::string::npos);
  EXPECT_EQ(texts[1][0], texts[0][0]);
  EXPECT_EQ(texts[1][1], texts[0][1]);
  EXPECT_NE(texts[0][1].find("entry 299"), std::string::npos);
}

TEST_F(Trace, BufferedLinesWaitUntilAFlushOrTheInterval) {
  manager_.setBuffered(true);
  TrComponent* c = manager_.newComponent("_KPZ", kKpz, 5);
  c->recordString(1, 1, 1, "first");
  manager_.flush();
  EXPECT_NE(mainText().find("first"), std::string::npos);
  c->recordString(1, 1, 2, "second");
  // The flusher writes on real time, whatever the test clock does.
  auto deadline = zq::env::realMonoNow() + std::chrono::seconds(30);
  while (mainText().find("second") == std::string::npos && zq::env::realMonoNow() < deadline) {
    zq::env::realSleepFor(std::chrono::milliseconds(5));
  }
  EXPECT_NE(mainText().find("second"), std::string::npos);
  c->recordString(1, 1, 3, "third");
  // Turning buffering off must write the waiting line by itself, without a flush call; what is
  // recorded after it goes out at once.
  manager_.setBuffered(false);
  EXPECT_NE(mainText().find("third"), std::string::npos);
  c->recordString(1, 1, 4, "fourth");
  EXPECT_NE(mainText().find("fourth"), std::string::npos);
}

// A child forked beside the flusher thread cannot end through exit() under the leak checker: the
// checker's end-of-process pass cannot stop the parent's threads it still lists and reports so.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kForkedChildMayNotExit = true;
#else
constexpr bool kForkedChildMayNotExit = false;
#endif

// A process that ends abruptly keeps the lines it wrote before in its files.
TEST_F(Trace, BufferedLinesSurviveTheWaysAProcessEnds) {
  struct Case {
    const char* name;
    void (*end)();
    int signal;  // 0: exits with code 3
  } cases[] = {
      {"die", [] { zq::env::die("test"); }, SIGABRT},
      {"abort", [] { std::abort(); }, SIGABRT},
      {"fault", [] { ::raise(SIGSEGV); }, SIGSEGV},
      {"term", [] { ::raise(SIGTERM); }, SIGTERM},
      {"env exit", [] { zq::env::exit(3); }, 0},
      {"return from main", [] { std::exit(3); }, 0},
  };
  // Each way to end runs in a child of its own. The parent checks that the child ended just as it
  // would have without tracing, by the same signal or exit code, and that all 100 lines are in the
  // file.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    if (k.signal == SIGSEGV) continue;  // a sanitizer takes a fault for its own report and exit
#endif
    if (kForkedChildMayNotExit && k.signal == 0) continue;
    std::string file = std::string("/var/zq/t/end-") + k.name;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      TraceManager* m = new TraceManager;  // left to the end paths, as the process's one is
      m->setFileName(file.c_str());
      m->setBuffered(true);
      TrComponent* c = m->newComponent("_KPZ", kKpz, 5);
      for (int n = 0; n < 100; ++n) c->recordFmtString(1, 1, n, "line %d before the end", n);
      k.end();
      // Reached only if the end function returns. It runs no exit handlers, and code 99 matches
      // none of the expected results, so the checks in the parent fail.
      std::_Exit(99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (k.signal != 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), k.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 3);
    }
    auto l = lines(root_.read(file));
    ASSERT_EQ(l.size(), 100u);
    EXPECT_NE(l.back().find("line 99 before the end"), std::string::npos);
  }
}

// A forked child neither writes its parent's waiting lines a second time nor loses its own.
TEST_F(Trace, ForkedChildWritesOnlyItsOwnLines) {
  manager_.setBuffered(true);
  TrComponent* c = manager_.newComponent("_KPZ", kKpz, 5);
  c->recordString(1, 1, 1, "parent before");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    c->recordString(1, 1, 2, "child line");
    if (kForkedChildMayNotExit) {
      TraceManager::flushAll();
      std::_Exit(0);
    }
    // The child must leave here; returning would let it carry on with the rest of the test run
    // beside its parent.
    std::exit(0);  // the exit flush
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  c->recordString(1, 1, 3, "parent after");
  manager_.flush();
  std::string text = mainText();
  ASSERT_EQ(lines(text).size(), 3u) << text;
  // Equal results from the first and the last search mean that the text occurs once; the second
  // check rules out that both found nothing.
  for (const char* once : {"child line", "parent before", "parent after"}) {
    EXPECT_EQ(text.find(once), text.rfind(once)) << once;
    EXPECT_NE(text.find(once), std::string::npos) << once;
  }
  // Only the parent's two lines have a fixed order. The child writes at once, so its line may come
  // before "parent before", which can still be waiting in the parent's buffer.
  EXPECT_LT(text.find("parent before"), text.find("parent after"));
}

TEST(TraceDefaults, ProcessSettingsArePickedUpByLaterComponents) {
  zq::testing::TempRoot root;
  ASSERT_EQ(tr_set_filename_1("/var/zq/IW/log/mc/NRV.Tavelun/p-Publisher.trace"), TR_SUCCESS);
  EXPECT_EQ(tr_set_filename_1("/var/zq/IW/log/mc/NRV.Tavelun/p-Publisher.trace"), TR_NO_CHANGE);
  int size = tr_set_size_1(262144);
  // The process-wide manager may already have this size, so both answers are right.
  EXPECT_TRUE(size == TR_SUCCESS || size == TR_NO_CHANGE);
  EXPECT_EQ(tr_set_size_1(0), TR_BAD_ARGUMENT);
  ASSERT_EQ(tr_set_trace_levels_1("*:Errors=255,*:Info=2,*:Audit=2,*:Publisher=2"), TR_SUCCESS);
  TraceManager& m = TraceManager::instance();
  TrComponent* c = m.newComponent("_KPZ", kKpz, 5);
  EXPECT_EQ(c->getLevel(0), 255);
  c->recordString(3, 2, 0, "Publisher: hello");
  EXPECT_NE(root.read("/var/zq/IW/log/mc/NRV.Tavelun/p-Publisher.trace").find("Publisher: hello"),
            std::string::npos);
  // The manager outlives the test, so the component is taken out of it explicitly.
  m.deleteComponent(c);
  EXPECT_EQ(tr_set_trace_levels_1(nullptr), TR_BAD_ARGUMENT);
}

TEST(TraceDefaults, DefaultFileFollowsTheInstallRoot) {
  const tr_category_t cats[] = {{0, "Errors", 1, 1}};
  TraceManager m;
  TrComponent* c = m.newComponent("_DEF", cats, 1);
  // The same manager and component see two install roots in turn. The second entry must follow the
  // new root, which works only because a default route is looked up for each entry.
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
  // The name with ".1" is the older generation left by a rotation, so its line must come out
  // first.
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
