// The status screen: at most 80 columns whatever the names, colour codes taking none, bytes that
// would steer the terminal shown escaped, and a JSON form that keeps every text as it is.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/domain/zqrmc_status.h"

namespace zq::zqrmc {
namespace {

StatusSnapshot sample() {
  StatusSnapshot s;
  s.cluster = "c1";
  s.quorum = "has quorum";
  s.master = "node1";
  s.activeVersion = "2.2.0.1";
  s.automation = true;
  s.nodes = {{1, "node1", true, false}, {2, "node2", false, true}};
  StatusGroup web{"web", "Online", "Pending online", "Binding Sacrificed", {"Offline (Operator), locked"}, {}};
  web.members.push_back({"app", "Application", "Pending online", {"node1(Pending online)"}});
  web.members.push_back({std::string(90, 'x'), "Test", "Online", {"node1", "node2", "node3", "node4", "node5"}});
  s.groups.push_back(web);
  s.groups.push_back({"evil\033[2J\n", "Offline", "Offline", "", {}, {}});
  return s;
}

// Visible columns of a line: colour codes take none.
size_t columns(const std::string& line) {
  size_t n = 0;
  for (size_t k = 0; k < line.size(); ++k) {
    if (line[k] == '\033') {
      k = line.find('m', k);
      continue;
    }
    ++n;
  }
  return n;
}

TEST(StatusView, FitsEightyColumnsWithOrWithoutColourAndEscapesWhatSteersTheTerminal) {
  for (bool colour : {false, true}) {
    const std::string screen = renderStatus(sample(), colour);
    std::istringstream in(screen);
    size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines) EXPECT_LE(columns(line), 80u) << colour << ": " << line;
    EXPECT_GE(lines, 9u) << screen;
    EXPECT_NE(screen.find("Nodes: node1 up, node2 down excluded"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  why: Binding Sacrificed\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  request: Offline (Operator), locked\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("evil\\x1b[2J\\x0a"), std::string::npos) << screen;
    // The only escape sequences are the colours asked for.
    EXPECT_EQ(screen.find("\033[2J"), std::string::npos);
    EXPECT_EQ(screen.find("\033[") != std::string::npos, colour);
  }
  EXPECT_NE(renderStatus(sample(), true).find("\033[33mPending online\033[0m"), std::string::npos);
}

TEST(StatusView, JsonKeepsEveryTextEscaped) {
  const std::string json = statusJson(sample());
  EXPECT_EQ(json.rfind("{\"cluster\":\"c1\",\"quorum\":\"has quorum\",\"master\":\"node1\"", 0), 0u) << json;
  EXPECT_NE(json.find("{\"number\":2,\"name\":\"node2\",\"up\":false,\"excluded\":true}"), std::string::npos) << json;
  EXPECT_NE(json.find("\"name\":\"evil\\u001b[2J\\u000a\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"nodes\":[\"node1(Pending online)\"]"), std::string::npos) << json;
  EXPECT_EQ(json.back(), '\n');
}

}  // namespace
}  // namespace zq::zqrmc
