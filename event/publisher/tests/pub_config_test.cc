// The publisher configuration file: line rules, the built-in "RMC", the 2621-3xx errors with
// their error-log entries, reloads, removal, list operations and list validation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "event/publisher/pub_config.h"
#include "event/publisher/pub_error.h"
#include "event/publisher/pub_trace.h"
#include "event/publisher/tests/pub_test_support.h"

namespace {

// Writes small configuration texts into a temporary root, runs them through PubConfig and compares
// the outcome: the entry count, the PubError's reason and details, and the error-log messages.
// Load mode puts entries in the PubConfig's own table, while check mode puts names in a list that
// the test must free. The log outlives a single read, so the tests clear it before a step whose
// message they look for.
const std::string kLib = "LIBRARYPATH=/opt/p/lib.so\n";
const std::string kCfg = "CONFIGPATH=/etc/Brasko/mox/m.conf\n";
const char* const kFile = "/etc/Brasko/mox/velmarPublisher.conf";

// Gives each test its own root with m.conf already in it, because a CONFIGPATH naming no existing
// file is refused with reason 126.
class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    pubtest::clearSysMsgs();
    root.write("/etc/Brasko/mox/m.conf", "x\n");
  }
  // Reads text in load mode; the PubError's reason and details, or 0.
  int load(const std::string& text, std::string* details = nullptr, PubConfig* into = nullptr) {
    pubtest::writeConfig(root, text);
    PubConfig local;
    PubConfig& c = into != nullptr ? *into : local;
    try {
      // The first argument is 0 for an empty table and 1 once it has entries, so a second load
      // into the same object runs as a reload.
      c.readFile(c.getNumberPublisher() == 0 ? 0 : 1, 0, nullptr);
    } catch (PubError& e) {
      // Written on failure alone; after a successful read the caller's string keeps its old value.
      if (details != nullptr) *details = e.getDetails();
      return e.getRetCodeReason();
    }
    return 0;
  }
  zq::testing::TempRoot root;
};

// Some limits show in neighbouring rows: "AB" is passed over but "ABC" is a syntax error, and a
// name of eight letters is accepted but one of nine gives 132. A LIBRARYPATH line with a # after
// the value counts as if the parameter were absent, hence 127. "RMC" may leave out CONFIGPATH,
// which any other name in the table must give.
TEST_F(Config, LineRulesAndErrorsTable) {
  struct Case {
    std::string text;
    int reason;
    const char* details;  // prefix of the message, or null
    int sysmsg;
  } cases[] = {
      {"", 0, nullptr, 0},
      {"# only a comment\n\n", 0, nullptr, 0},
      {"AB\n", 0, nullptr, 0},
      {"ABC\n", 125, "2621-317 NRV.Tavelun publisher configuration file \"/etc/Brasko/mox/velmarPublisher.conf\" syntax error in line number 1.", 21},
      {"# x\n=ABC\n", 125, "2621-317", 21},
      {"ABC=\n", 125, "2621-317", 21},
      {"PUBLISHER=\n", 125, "2621-317", 21},
      {"KEY=VALUE\n", 0, nullptr, 0},  // before the first block: ignored
      {"PUBLISHER=Mox1\nLIBRARYPATH=/opt/x.so #main\n" + kCfg, 127,
       "2621-319 NRV.Tavelun publisher configuration file syntax error. Parameter \"LibraryPath\"", 21},
      {"PUBLISHER=Mox1\n" + kLib, 127, "2621-319 NRV.Tavelun publisher configuration file syntax error. Parameter \"ConfigPath\"", 21},
      {"PUBLISHER=RMC\n" + kLib, 0, nullptr, 0},
      {"PUBLISHER=Mox1\n" + kLib + "CONFIGPATH=/nowhere\n", 126, "2621-318", 25},
      {"PUBLISHER=ABCDEFGH\n" + kLib + kCfg, 0, nullptr, 0},
      {"PUBLISHER=ABCDEFGHI\n" + kLib + kCfg, 132, "2621-324", 21},
      {"PUBLISHER=A-B\n" + kLib + kCfg, 132, "2621-324", 21},
      {"PUBLISHER=M\n" + kLib + kCfg + std::string(300, 'x') + "=y\n", 125, "2621-317", 21},
  };
  for (const Case& c : cases) {
    pubtest::clearSysMsgs();
    std::string details;
    EXPECT_EQ(load(c.text, &details), c.reason) << c.text;
    if (c.details != nullptr) {
      // rfind with position 0 can match only at the start, so this is a prefix test and the table
      // need not spell out whole messages.
      EXPECT_EQ(details.rfind(c.details, 0), 0u) << details;
    }
    // A 0 in the table means the log is not examined, not that it must be empty.
    if (c.sysmsg != 0) {
      EXPECT_TRUE(pubtest::hasSysMsg(c.sysmsg)) << c.text;
    }
  }
}

TEST_F(Config, MissingOrUntrustedFileIsNotFound) {
  PubConfig c;
  try {
    c.readFile(0, 0, nullptr);
    FAIL();
  } catch (PubError& e) {
    EXPECT_EQ(e.getRetCodeReason(), 124);
    EXPECT_STREQ(e.getDetails(), "2621-316 NRV.Tavelun publisher configuration file \"/etc/Brasko/mox/velmarPublisher.conf\" not found.");
  }
  EXPECT_TRUE(pubtest::hasSysMsg(PUB_SYSLOG_NOT_FOUND, std::string("'") + kFile + "'"));
  // The content is valid and stays the same below; only the mode changes, so the mode alone
  // decides between refusal and acceptance.
  pubtest::writeConfig(root, "PUBLISHER=M\n" + kLib + kCfg);
  for (mode_t mode : {0666, 0664, 0646}) {  // someone else could name a library for the daemon to load
    chmod(root.file(kFile).c_str(), mode);
    pubtest::clearSysMsgs();
    PubConfig d;
    EXPECT_THROW(d.readFile(0, 0, nullptr), PubError) << mode;
    // A refused file must leave no entry behind.
    EXPECT_EQ(d.getNumberPublisher(), 0);
    EXPECT_TRUE(pubtest::hasSysMsg(PUB_SYSLOG_NOT_FOUND));
  }
  chmod(root.file(kFile).c_str(), 0644);
  PubConfig ok;
  EXPECT_NO_THROW(ok.readFile(0, 0, nullptr));
  EXPECT_EQ(ok.getNumberPublisher(), 1);
}

TEST_F(Config, BlocksParametersAndTheBuiltInPublisher) {
  PubConfig c;
  // Blanks are removed around the = and also inside keys and values, and keys match whatever their
  // case: "LIBRARY PATH = /opt/p/lib x.so" is stored as LIBRARYPATH with "/opt/p/libx.so".
  ASSERT_EQ(load("Publisher = Mox1\nLIBRARY PATH = /opt/p/lib x.so\n" + kCfg + "OPTION=a=b\nOption=second\n", nullptr, &c), 0);
  c.addQuillon();
  ASSERT_EQ(c.getNumberPublisher(), 2);
  PubModule* m = c.getPublisher(0);
  EXPECT_STREQ(m->getPublisherName(), "Mox1");
  EXPECT_STREQ(m->getParam("LIBRARYPATH"), "/opt/p/libx.so");
  // Only the first = separates key from value, so the second one stays in "a=b".
  EXPECT_STREQ(m->getParam("OPTION"), "a=b");  // the first of a key repeated
  EXPECT_STREQ(c.getPublisher(1)->getPublisherName(), "RMC");
  EXPECT_STREQ(c.getPublisher(1)->getParam("LIBRARYPATH"), "libQuillon.so");
  // An index past the last entry gives null, which callers must expect.
  EXPECT_EQ(c.getPublisher(5), nullptr);
}

TEST_F(Config, RepeatsReloadsFullTablesAndRemoval) {
  PubConfig c;
  ASSERT_EQ(load("PUBLISHER=A\n" + kLib + kCfg + "PUBLISHER=A\nLIBRARYPATH=/other.so\n" + kCfg, nullptr, &c), 0);
  EXPECT_EQ(c.getNumberPublisher(), 1);  // the first block of a name wins
  EXPECT_TRUE(pubtest::hasSysMsg(PUB_SYSLOG_SYNTAX, std::string("'") + kFile + "' Line=6"));
  // A reload replaces an entry whose path changed, keeps the rest, adds new names.
  ASSERT_EQ(load("PUBLISHER=A\nLIBRARYPATH=/other.so\n" + kCfg + "PUBLISHER=B\n" + kLib + kCfg, nullptr, &c), 0);
  ASSERT_EQ(c.getNumberPublisher(), 2);
  EXPECT_STREQ(c.getPublisher(0)->getParam("LIBRARYPATH"), "/other.so");
  PubModule* third = new PubModule;
  third->setPublisherName("C");
  third->addParam("LIBRARYPATH", "/c.so");
  third->addParam("CONFIGPATH", "/etc/Brasko/mox/m.conf");
  c.addPublisher(third, 0, 1, 0, nullptr);
  // Removing B from A, B, C closes the gap: C moves from index 2 to index 1, so an index kept from
  // before a removal may name another publisher.
  c.removePublisher(c.getPublisher(1));
  ASSERT_EQ(c.getNumberPublisher(), 2);
  EXPECT_STREQ(c.getPublisher(0)->getPublisherName(), "A");
  EXPECT_STREQ(c.getPublisher(1)->getPublisherName(), "C");

  std::string sixteen;
  // P0 to P15 fill the table exactly. The built-in publisher needs an entry as well, so adding it
  // afterwards fails with 129.
  for (int i = 0; i < 16; ++i) sixteen += "PUBLISHER=P" + std::to_string(i) + "\n" + kLib + kCfg;
  PubConfig full;
  ASSERT_EQ(load(sixteen, nullptr, &full), 0);
  EXPECT_EQ(full.getNumberPublisher(), 16);
  try {
    full.addQuillon();
    FAIL();
  } catch (PubError& e) {
    EXPECT_EQ(e.getRetCodeReason(), 129);
  }
  // Check mode: 15 names at most, "RMC" excused, repeats refused.
  PublisherList list;
  EXPECT_THROW(full.readFile(0, 1, &list), PubError);
  // The names gathered before the exception stay in the list, so the caller has strings to free
  // even when the read throws.
  EXPECT_EQ(list.size(), 16u);
  for (auto* s : list) delete s;
  pubtest::writeConfig(root, "PUBLISHER=A\n" + kLib + kCfg + "PUBLISHER=A\n" + kLib + kCfg);
  PublisherList twice;
  // Load mode accepted a repeated name and only logged it; check mode stops with 128.
  try {
    full.readFile(0, 1, &twice);
    FAIL();
  } catch (PubError& e) {
    EXPECT_EQ(e.getRetCodeReason(), 128);
  }
  for (auto* s : twice) delete s;
}

TEST_F(Config, ListOperations) {
  struct {
    const char* in;
    std::vector<std::string> names;
  } cases[] = {{"A  B", {"A", "", "B"}}, {"A B A", {"A", "B"}}, {"", {}}, {nullptr, {}}, {" A ", {"", "A"}}};
  // A single blank ends a name, so "A  B" has an empty name in the middle and " A " has one in
  // front, but a trailing blank adds none. A repeated name keeps its first position. Null and ""
  // both give an empty list, not a null pointer.
  for (const auto& c : cases) {
    PublisherList* l = PubConfig::createPublisherList(c.in);
    std::vector<std::string> got;
    for (auto* s : *l) got.push_back(*s);
    EXPECT_EQ(got, c.names) << (c.in ? c.in : "null");
    PubConfig::deletePublisherList(l);
  }
}

// ALL absorbs ordinary names but not RMC, so "MOX ALL RMC" becomes "ALL RMC". RMC passes although
// the file lacks it. ALL needs at least one name besides RMC and EKZ to stand for: "RMC EKZ"
// fails, "RMC X" succeeds.
TEST_F(Config, ValidationTable) {
  pubtest::writeConfig(root, "PUBLISHER=MOX\n" + kLib + kCfg);
  struct {
    const char* request;
    const char* valid;  // null: the file
    int rc;
    const char* text;
  } cases[] = {
      {"MOX ALL RMC", nullptr, 0, "ALL RMC"},
      {"MOX MOX", nullptr, 0, "MOX"},
      {"RMC", nullptr, 0, "RMC"},
      {"NOPE", nullptr, 1, "2621-323 NRV.Tavelun publisher configuration file \"/etc/Brasko/mox/velmarPublisher.conf\" does not contain publisher name \"NOPE\"."},
      {"", nullptr, 1, "2621-323 NRV.Tavelun publisher configuration file \"/etc/Brasko/mox/velmarPublisher.conf\" does not contain publisher name \"\"."},
      {"ALL", "RMC EKZ", 1, "2621-325 NRV.Tavelun publisher configuration file \"/etc/Brasko/mox/velmarPublisher.conf\" does not contain a valid publisher name."},
      {"ALL", "RMC X", 0, "ALL"},
  };
  // Nothing is loaded into this object first; with a null valid list, the validation reads the
  // file itself.
  PubConfig c;
  for (const auto& k : cases) {
    char* text = nullptr;
    // On 0 the text is the reduced list, on 1 it is the error message. The caller releases it with
    // free in both cases.
    EXPECT_EQ(c.validatePublisherList(k.request, k.valid, &text), k.rc) << k.request;
    EXPECT_STREQ(text, k.text) << k.request;
    free(text);
  }
  // Without a file, every check but "RMC" alone fails with the reader's message.
  unlink(root.file(kFile).c_str());
  pubtest::clearSysMsgs();
  char* text = nullptr;
  EXPECT_EQ(c.validatePublisherList("MOX", nullptr, &text), 1);
  EXPECT_EQ(std::string(text).rfind("2621-316", 0), 0u);
  EXPECT_TRUE(pubtest::hasSysMsg(PUB_SYSLOG_ALL_DISABLED));
  free(text);
}

}  // namespace
