// Diagnostics reports: the status section of each nature, value names and bit positions, the
// section suffixes and refusals of a name, the report's growth; the reference texts the engine
// keeps (forged, stale), the disconnection marks and the problem record; the Cluster's history
// with the binder's lines of a placement.
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/bridge/tests/tree_fixture.h"
#include "daemon/bridge/zolm_objects.h"
#include "daemon/core/tavelun_daemon.h"
#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource.h"

namespace bridge_test {
namespace {

// Engine names as the reports use them. The fixed resource carries its node as a fourth part; the
// floating one has none, its constituents being ip/Fixed/NRV.Application/n1 and
// ip/Fixed/NRV.Application/n2.
constexpr const char* kTop = "top/ResGroup/NRV.ResourceGroup";
constexpr const char* kApp = "app/Fixed/NRV.Test/n1";
constexpr const char* kIp = "ip/Float/NRV.Application";

// A report as the daemon's request entry gets it (released with free()).
std::string take(char* text) {
  // A std::string cannot be built from a null pointer, so null becomes the visible text "(null)"
  // and a comparison fails with a readable message. free() accepts null.
  std::string s = text != nullptr ? text : "(null)";
  std::free(text);
  return s;
}

// Builds one small tree that the reports are checked against: group top over nodes n1 and n2,
// fixed app on n1, floating ip on both, and app depending on ip. Tests then set engine variables
// by hand to bring a resource into the state a report line needs.
class Diagnostics : public TreeTest {
 protected:
  Diagnostics() {
    n1 = node("n1");
    n2 = node("n2");
    top = group("top", equivalency("both", {n1, n2}), 1, 2);
    app = fixed("app", top, n1, testClass);
    ip = floating("ip", top, {n1, n2}, appClass);
    relate(app, DEPENDSON, IFONLINE, {ip});
    start();
  }
  std::string report(const std::string& name) { return take(bridge_->getDiagnostics(name.c_str(), DIAG_STATUS)); }
  // The report without the lines that say the resource's relationships.
  std::string withoutRelationships(const std::string& text) {
    // Copies the text line by line and drops the lines that begin with an outgoing or incoming
    // arrow; rfind with position 0 is a prefix test. Each kept line gets a newline, so a last line
    // without one gains it.
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      if (line.rfind("      +---", 0) != 0 && line.rfind("      <---", 0) != 0) out += line + "\n";
      at = end + 1;
    }
    return out;
  }
  Node* n1;
  Node* n2;
  RG* top;
  ModelResource* app;
  Resource* ip;
};

TEST_F(Diagnostics, TheStatusSectionOfAFixedResource) {
  QelResource* r = engine(kApp);
  // Set after the start, so these values replace what the declaration left. Variables not set here
  // show how the builder words a missing or zero value, such as Desired as "*null (0x)*".
  r->setVar("status/observed", 0x200, "Online");
  // 0x102 has more than one bit: the loop protection part is named in brackets, while the value as
  // a whole has no name and shows as Unrecognized!.
  r->setVar("status/binding", 0x102, "Loop protection active");
  r->setVar("order/automation/outstanding", 4, "Online order");
  r->setVar("order/automation/progress", 2, "Accepted");
  r->setVar("order/automation/progress/reason", 1024, "Accepted by RM");
  r->setVar("flag/suspended", 1, "Recovery suspended");
  r->setVar("lock/status", 2, "denied");
  r->setVar("correlation/dependency/start", 2, "ok");
  // The whole text is compared, so column widths, blank lines and the order of sections are fixed
  // by it too. Only the relationship lines are taken out; another test checks those.
  EXPECT_EQ(withoutRelationships(report(kApp)),
            "Resource: app/Fixed/NRV.Test/n1\n"
            "    type: Fixed Resource\n"
            "  Status -\n"
            "      Reported: Unrecognized!   - Uninitialized status\n"
            "                Node not Online!\n"
            "      Observed: Online          - Online\n"
            "       Desired: *null (0x)*     - \n"
            "      (Nominal: *null (0x)*     - )\n"
            "    Automation: Idle            - Unknown at Config load\n"
            "     Startable: *null (0x)*     - \n"
            "       Binding: Unrecognized!   (LoopProtection) - Loop protection active\n"
            "      Compound: *null (0x)*     - \n"
            "\nResource Based Quorum: None            - \n"
            "  Groups and Aggregates:\n"
            "  Binding Constraints:\n"
            "  Flags:\n"
            "    Resource recovery is Suspended\n"
            "    Resource is lock down denied!\n"
            "  Orders:\n"
            "    Outstanding Order: Online          - Online order\n"
            "             Progress: Accepted        - Accepted\n"
            "               Reason: Complete        - Accepted by RM\n"
            "  Dependencies:\n"
            "    Start: Satisfied\n"
            "    Stop: Unevaluated\n"
            "  Static Relationships:\n"
            "  Dynamic Relationships:\n");
}

// An order that ended without success keeps its progress and reason in the report once nothing
// is outstanding: they say why it failed. One that was accepted does not.
TEST_F(Diagnostics, TheReasonAnOrderEndedWithStaysOnceNothingIsOutstanding) {
  QelResource* r = engine(kApp);
  // Value 1 has the name None, so nothing is outstanding and the progress value alone decides
  // whether the progress and reason lines appear.
  r->setVar("order/automation/outstanding", 1, "None");
  const std::string orders = "    Outstanding Order: None            - None\n";
  struct Case {
    uint32_t progress;
    const char* shown;  // nullptr: no progress line
  } cases[] = {{2, nullptr}, {0, nullptr}, {1, "Rejected       "}, {4, "Timed Out      "}, {8, "Failed         "}};
  for (const Case& c : cases) {
    r->setVar("order/automation/progress", c.progress, "Maximum time out reached. cannot run");
    r->setVar("order/automation/progress/reason", 2048, "Maximum time out reached. cannot run");
    const std::string text = report(kApp);
    // For a hidden progress the expected text runs straight on to the Dependencies heading, which
    // proves that no line stands between. Names are padded to 15 characters, as in "Rejected" plus
    // seven blanks.
    const std::string lines = c.shown == nullptr ? orders + "  Dependencies:"
                                                 : orders + "             Progress: " + c.shown +
                                                       " - Maximum time out reached. cannot run\n"
                                                       "               Reason: Timeout         - Maximum time out reached. cannot run\n";
    EXPECT_NE(text.find(lines), std::string::npos) << c.progress << "\n" << text;
  }
}

TEST_F(Diagnostics, RelationshipsAreListedByWhatTheySay) {
  const std::string text = report(kApp);
  // Collects the lines indented by six blanks that follow a heading and stops at the first other
  // line. A missing heading gives npos, and npos + 1 wraps to 0, where the report's own first line
  // is not indented, so the body is empty.
  auto section = [&](const std::string& head) {
    const size_t at = text.find(head);
    const size_t end = text.find("\n  ", text.find('\n', at) + 1);
    std::string body;
    for (size_t p = text.find('\n', at) + 1; p < text.size() && text.compare(p, 6, "      ") == 0;) {
      const size_t e = text.find('\n', p);
      body += text.substr(p, e - p + 1);
      p = e + 1;
    }
    (void)end;
    return body;
  };
  char line[200];
  // The relationship name is padded to 32 columns: "bind/DependsOn/IfOnline" has 23 characters, so
  // nine blanks follow before the arrow.
  std::snprintf(line, sizeof(line), "      +---%-32s---> %s\n", "bind/DependsOn/IfOnline", kIp);
  EXPECT_NE(section("  Dynamic Relationships:").find(line), std::string::npos);
  EXPECT_EQ(section("  Static Relationships:").find(line), std::string::npos);
  std::snprintf(line, sizeof(line), "      +---%-32s---> %s\n", "RunsOn", "n1/Node/NRV.PeerNode");
  EXPECT_NE(section("  Static Relationships:").find(line), std::string::npos);
  std::snprintf(line, sizeof(line), "      +---%-32s---> %s\n", "Collocated/IfOnline", kIp);
  EXPECT_NE(section("  Binding Constraints:").find(line), std::string::npos);
  // An incoming link is drawn with the arrow turned round: the group holds app as a member, so
  // app's report names the group at the far end.
  std::snprintf(line, sizeof(line), "      <---%-32s---- %s\n", "bind/HasMember", kTop);
  EXPECT_NE(section("  Groups and Aggregates:").find(line), std::string::npos);
  // A constituent's selection is a membership of the aggregate.
  const std::string ipText = report(kIp);
  std::snprintf(line, sizeof(line), "      +---%-32s---> %s\n", "Selects/2", "ip/Fixed/NRV.Application/n2");
  const size_t memberships = ipText.find("  Constituents and Memberships:");
  EXPECT_NE(ipText.find(line, memberships), std::string::npos);
  // Found after the memberships heading and before the binding constraints, the line must stand
  // between the two.
  EXPECT_LT(ipText.find(line, memberships), ipText.find("  Binding Constraints:"));
}

TEST_F(Diagnostics, EveryNatureHasItsBuilder) {
  engine(kTop)->setVar("%fd:membersUnbound", 2, "unbound");
  const std::string group = withoutRelationships(report(kTop));
  EXPECT_NE(group.find("    type: DROMA Resource Group\n  Status -\n      Observed:"), std::string::npos) << group;
  EXPECT_NE(group.find("  Group Constraint: AntiCollocated\n  Binding Constraints:\n  Flags:\n    None\n"),
            std::string::npos) << group;
  EXPECT_NE(group.find("  Binding exceptions:\n    There are unbound members.\n"), std::string::npos) << group;
  EXPECT_EQ(group.find("Reported:"), std::string::npos);

  const std::string node = report("n1/Node/NRV.PeerNode");
  EXPECT_NE(node.find("    type: Node\n  Status -\n      Reported: Online          - Online\n"), std::string::npos);
  EXPECT_NE(node.find("  Flags:\n    Node is empty (no active resources)\n"), std::string::npos) << node;
  EXPECT_EQ(node.find("Binding:"), std::string::npos);
  // A node excluded because it ran nothing is excluded too.
  engine("n1/Node/NRV.PeerNode")->setVar("node/excluded", 0x80000001u, "Excluded");
  EXPECT_NE(report("n1/Node/NRV.PeerNode").find("  Flags:\n    Node is excluded\n"), std::string::npos);

  const std::string aggregate = report(kIp);
  EXPECT_NE(aggregate.find("    type: Floating Aggregate\n"), std::string::npos);
  EXPECT_NE(aggregate.find("  Binding exceptions:\n    None\n"), std::string::npos) << aggregate;

  const std::string cluster = report("Cluster");
  EXPECT_NE(cluster.find("    type: Cluster\n\nCLuster is:\n  Out of quorum!\n  Out of session with RMC!\n"
                         "  Automated\n  Empty (no active resources)\n\nCluster members:\n"),
            std::string::npos) << cluster;
  EXPECT_NE(cluster.find("Logic Deck\n       Compiled:  \n   Last Defect: \n       Version: \n"), std::string::npos);

  // 128 matches no builder; the message prints it in hexadecimal, hence 80. The status section is
  // then left out altogether.
  engine(kTop)->setVar("resource/nature", 128, "odd");
  const std::string odd = report(kTop);
  EXPECT_NE(odd.find("\n  Unrecognized resource nature (80)!\n"), std::string::npos);
  EXPECT_EQ(odd.find("Status -"), std::string::npos);
  // A move in progress is said in every report.
  droma_.setMoveInProgressForTest(app);
  // The group still has the odd nature at this point, so the move line does not depend on a
  // builder.
  EXPECT_NE(report(kTop).find("\n Resource app is being moved.\n"), std::string::npos);
  droma_.setMoveInProgressForTest(nullptr);
}

TEST_F(Diagnostics, ValueNamesByBitPosition) {
  QelResource* r = engine(kTop);
  // The text after the dash comes from the variable itself; only the name is derived from the
  // number. 0x200 and 0x4000 have names, 0x8000 and 0x80000001 have none, and 0x600, with two bits
  // set, is named Stuck_Online.
  struct Case {
    uint32_t observed;
    const char* shown;
  } cases[] = {{0x200, "Online         "}, {0x600, "Stuck_Online   "}, {0x8000, "Unrecognized!  "},
               {0, "*null (0x)*    "},    {0x4000, "Ineligible     "}, {0x80000001u, "Unrecognized!  "}};
  for (const Case& c : cases) {
    r->setVar("status/observed", c.observed, "x");
    EXPECT_NE(report(kTop).find(std::string("      Observed: ") + c.shown + " - x\n"), std::string::npos) << c.observed;
  }
  r->setVar("order/automation/outstanding", 2, "prep");
  const std::string prep = report(kTop);
  EXPECT_NE(prep.find("    Outstanding Order: Prep Online     - prep\n  Dependencies:"), std::string::npos) << prep;
}

TEST_F(Diagnostics, BitPositions) {
  // For a positive value the cases give the smallest k with value <= 2 to the power k - 1. So 4
  // gives 3, but 5 needs 8 and gives 4; 0x80000001 is just over 2 to the power 31 and gives 33.
  // Zero gives 0, and -1 gives 33 as well.
  struct Case {
    long value;
    int32_t index;
  } cases[] = {{0, 0},           {1, 1},           {2, 2},           {3, 3},          {4, 3},
               {5, 4},           {0x8000, 16},     {0x80000000L, 32}, {0x80000001L, 33}, {-1, 33},
               {0x100000000L, 33}};
  for (const Case& c : cases) EXPECT_EQ(DROMA_ZOLM::bitmapping(c.value), c.index) << c.value;
}

TEST_F(Diagnostics, SectionSuffixes) {
  engine(kApp)->setVar("test/text", 7, "seven");
  const std::string vars = report(std::string(kApp) + "/vars");
  // The suffix selects the section and is cut off, so the heading names the resource alone.
  EXPECT_EQ(vars.rfind(std::string("Resource: ") + kApp + "\n", 0), 0u);
  EXPECT_NE(vars.find("Variables:\n\n"), std::string::npos);
  EXPECT_NE(vars.find("         7X  test/text  (seven)\n"), std::string::npos);
  EXPECT_EQ(vars.find("Requests:"), std::string::npos);

  const std::string all = report(std::string(kTop) + "/all");
  const size_t status = all.find("  Status -"), requests = all.find("Requests:\n\n"),
               votes = all.find("Votes:\n\n"), variables = all.find("Variables:\n\n"), history = all.find("History:\n\n");
  EXPECT_LT(status, requests);
  EXPECT_LT(requests, votes);
  EXPECT_LT(votes, variables);
  EXPECT_LT(variables, history);
  EXPECT_NE(all.find("     Type: desiredStatus\n   Source: droma\n   Action:        8X  (Online)\n "
                     "Priority:  7602176X\n"),
            std::string::npos) << all;

  // Only an exact suffix is cut: "varsx" stays part of the name. "/vars" leaves an empty name,
  // which is reported as not loaded, unlike the empty string, which is refused outright.
  EXPECT_EQ(report("app/x/varsx"), "Resource: app/x/varsx\n\n  Not loaded into the ZOLME.\n");
  EXPECT_EQ(report("nothing"), "Resource: nothing\n\n  Not loaded into the ZOLME.\n");
  EXPECT_EQ(report("/vars"), "Resource: \n\n  Not loaded into the ZOLME.\n");
  EXPECT_EQ(bridge_->getRc(), RC_SNO);
}

TEST_F(Diagnostics, TheClustersHistoryAlsoListsTheWorkItemsOwnLines) {
  inSequence([] {
    // A history record that names no resource, as the binder writes its lines.
    QelStructure::current->recordHistory(nullptr, "BINDER: a line of the binder");
    return RC_OK;
  });
  const std::string text = report("Cluster/hist");
  const size_t cluster = text.find("\nCluster History:\n\n");
  ASSERT_NE(cluster, std::string::npos) << text;
  EXPECT_NE(text.find("BINDER: a line of the binder\n", cluster), std::string::npos) << text;
  EXPECT_NE(text.find("\nEnd of Cluster History.\n", cluster), std::string::npos);
  // Other resources have no cluster section.
  EXPECT_EQ(report(std::string(kApp) + "/hist").find("Cluster History:"), std::string::npos);
}

TEST_F(Diagnostics, TheClustersHistoryExplainsAPlacementWithTheBindersLines) {
  // The bridge made the engine with the binder as its bind step: a placement run in a work
  // item writes the binder's lines, which the Cluster's history section lists.
  inSequence([this] {
    // 512 is Online, the same value as 0x200 in the tests above. The nodes must be online, and the
    // members offline but wanted, before the binder has something to place.
    for (const char* n : {"n1/Node/NRV.PeerNode", "n2/Node/NRV.PeerNode"}) engine(n)->setVarInt("status/observed", 512);
    for (const char* n : {kTop, kApp, kIp, "ip/Fixed/NRV.Application/n1", "ip/Fixed/NRV.Application/n2"}) {
      engine(n)->setVarInt("status/observed", 4);  // offline
      engine(n)->setVarInt("status/desired", 1);
    }
    // Only app is queued. The evaluation comes at the end of the sequence, so the results are read
    // after it; ip, on which app depends, is expected to be placed along with it.
    QelStructure::current->addForBinding(engine(kApp));
    return RC_OK;
  });
  EXPECT_EQ(engine(kApp)->getVarInt("status/binding"), 2u);  // Bound
  // The floating resource on one of its nodes, the other constituent unwanted.
  const unsigned ip1 = engine("ip/Fixed/NRV.Application/n1")->getVarInt("status/binding"),
                 ip2 = engine("ip/Fixed/NRV.Application/n2")->getVarInt("status/binding");
  // Either node will do for ip, but exactly one constituent may be bound (2), and the other must
  // have 4.
  EXPECT_TRUE((ip1 == 2 && ip2 == 4) || (ip1 == 4 && ip2 == 2)) << ip1 << " " << ip2;
  const std::string text = report("Cluster/hist");
  const size_t cluster = text.find("\nCluster History:\n\n");
  ASSERT_NE(cluster, std::string::npos) << text;
  for (const std::string& line : {std::string("BINDER: Bind ") + kApp,
                                 std::string(", bind ") + kApp + " to n1/Node/NRV.PeerNode]"}) {
    EXPECT_NE(text.find(line + "\n", cluster), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(Diagnostics, NamesRefused) {
  // The cast picks the overload for names; a bare nullptr would fit the one for objects just as
  // well and not compile.
  EXPECT_EQ(take(bridge_->getDiagnostics(static_cast<const char*>(nullptr), DIAG_STATUS)),
            "Null resource name passed as a parameter!\n");
  EXPECT_EQ(report(""), "Empty resource name passed as a parameter!\n");
  // 255 characters is the longest name that is looked up; one more is refused with a message of
  // its own.
  EXPECT_EQ(report(std::string(255, 'a')), "Resource: " + std::string(255, 'a') + "\n\n  Not loaded into the ZOLME.\n");
  EXPECT_EQ(report(std::string(256, 'a')), "Resource name longer than 255 charcaters!\n");
  EXPECT_EQ(take(bridge_->getDiagnostics(static_cast<ResBase*>(nullptr), DIAG_STATUS)),
            "Null resource passed as a parameter!\n");
  // By object: its full engine name.
  EXPECT_EQ(take(bridge_->getDiagnostics(app, DIAG_STATUS)).rfind(std::string("Resource: ") + kApp + "\n", 0), 0u);
}

TEST_F(Diagnostics, AReportGrowsPastItsFirstCapacity) {
  DROMA_ZOLM::Report r;
  // Capacities are 4096 and its doublings, less one: 5 pieces make 5000 characters, past 4095, so
  // 8191; 9 pieces make 9000, past 8191, so 16383.
  EXPECT_EQ(r.capacity(), 4095u);
  const std::string piece(1000, 'x');
  for (int i = 0; i < 5; ++i) r.append(piece);
  EXPECT_EQ(r.capacity(), 8191u);
  for (int i = 0; i < 4; ++i) r.append(piece);
  EXPECT_EQ(r.capacity(), 16383u);
  EXPECT_EQ(r.length(), 9000u);
  // read(false) gives a copy and leaves the report as it was, so the second read still finds 9000
  // characters. read(true) hands the text over, and the report starts again at length 0 and the
  // first capacity. Both results belong to the caller.
  std::unique_ptr<char[]> copy(r.read(false));
  EXPECT_EQ(std::strlen(copy.get()), 9000u);
  std::unique_ptr<char[]> own(r.read(true));
  EXPECT_EQ(std::strlen(own.get()), 9000u);
  EXPECT_EQ(r.length(), 0u);
  EXPECT_EQ(r.capacity(), 4095u);
  // A whole report past the first capacity comes back whole.
  QelResource* app = engine(kApp);
  // The local app is the engine resource and hides the fixture's model object. 300 lines of about
  // 35 characters come to more than 10,000, past two growth steps.
  for (int i = 0; i < 300; ++i) app->setVar(("test/v" + std::to_string(i)).c_str(), i + 1, "some text");
  const std::string text = report(std::string(kApp) + "/vars");
  EXPECT_GT(text.size(), 8191u);
  EXPECT_NE(text.find("\nEnd of Variables.\n"), std::string::npos);
}

TEST_F(Diagnostics, TheTraceSegmentFormatsTheDaemonsTraceIntoAPrivateFile) {
  // Without the formatter the report is still answered; the segment selects no section.
  EXPECT_EQ(report("cluster/trace"), "Resource: cluster/trace\n\n  Not loaded into the ZOLME.\n");
  const std::string bin = root_.file("/usr/sbin/qopl/bin");
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(ZQ_TRACE_FORMATTER, bin + "/zqtrfmt");
  root_.write("/var/zq/TestCluster/log/mc/NRV.Tavelun/trace", "a daemon trace line\n");
  // An old output, even one that is a link elsewhere, is replaced and never written through.
  root_.write("/var/zq/elsewhere", "kept");
  std::filesystem::create_directories(root_.file("/var/zq/diag"));
  ::chmod(root_.file("/var/zq/diag").c_str(), 0700);
  // create_symlink fails when the path exists, so a leftover file has to go first.
  std::filesystem::remove(root_.file("/var/zq/diag/TavRM.trace"));
  std::filesystem::create_symlink(root_.file("/var/zq/elsewhere"), root_.file("/var/zq/diag/TavRM.trace"));
  EXPECT_EQ(report("cluster/trace"), "Resource: cluster/trace\n\n  Not loaded into the ZOLME.\n");
  const std::string out = root_.file("/var/zq/diag/TavRM.trace");
  EXPECT_NE(root_.read("/var/zq/diag/TavRM.trace").find("a daemon trace line"), std::string::npos);
  EXPECT_FALSE(std::filesystem::is_symlink(out));
  EXPECT_EQ(root_.read("/var/zq/elsewhere"), "kept");
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The platform RMC daemon's trace, named after that daemon.
  root_.write("/var/zq/IW/log/mc/trace", "an rmc trace line\n");
  report("x/rtrace");
  EXPECT_NE(root_.read("/var/zq/diag/rmcd.trace").find("an rmc trace line"), std::string::npos);
}

TEST_F(Diagnostics, TheDaemonsRequestEntryAnswersAGroupsName) {
  droma_.setGroupStateForTest(true, true, 1);
  daemonContext().gZOLMQ = true;
  const std::string answer = TavelunDaemon::diagnosticsReport(&droma_, kTop);
  EXPECT_EQ(answer.rfind(std::string("Query resource [") + kTop + "]\nResource: " + kTop +
                             "\n    type: DROMA Resource Group\n  Status -\n",
                         0),
            0u)
      << answer;
  char line[200];
  const size_t members = answer.find("  Members and Memberships:\n");
  for (const char* member : {kApp, kIp}) {
    std::snprintf(line, sizeof(line), "      +---%-32s---> %s\n", "bind/HasMember", member);
    EXPECT_NE(answer.find(line, members), std::string::npos) << member;
  }
  std::snprintf(line, sizeof(line), "      +---%-32s---> %s\n", "InCluster", "Cluster");
  EXPECT_NE(answer.find(line, answer.find("  Static Relationships:\n")), std::string::npos);
  // By the group's resource handle, the same report.
  const zq_resource_handle_t* h = top->getRsrcHndl();
  char handle[96];
  // A handle is given as six hexadecimal numbers, two header fields and four words, separated by
  // blanks.
  std::snprintf(handle, sizeof(handle), "%x %x %x %x %x %x", h->header[0], h->header[1], h->word[0], h->word[1],
                h->word[2], h->word[3]);
  const std::string byHandle = TavelunDaemon::diagnosticsReport(&droma_, handle);
  // The first lines differ, since each quotes the request as it was given, so the comparison
  // starts at the first line end.
  EXPECT_EQ(byHandle.substr(byHandle.find('\n')), answer.substr(answer.find('\n')));
}

// Reports are read on request threads while the engine thread runs its batches.
TEST_F(Diagnostics, AReportWaitsForTheEngineLockOfABatch) {
  std::atomic<bool> done{false};
  // Reads without pause while the batches change the resource. A report without its type line
  // would mean that a read met a half-done state; ADD_FAILURE records it and lets the loop go on.
  std::thread reader([&] {
    while (!done) {
      const std::string text = report(kApp);
      if (text.find("type: Fixed Resource") == std::string::npos) ADD_FAILURE() << text;
    }
  });
  for (int i = 0; i < 200; ++i) {
    // Odd passes set ONLINE and even ones OFFLINE, so the last pass, 199, leaves Online, which the
    // final check expects.
    app->setStateForTest(i % 2 != 0 ? RMC_OPSTATE_ONLINE : RMC_OPSTATE_OFFLINE);
    queue_.enqueue(new ResWork(app, REPORT_STATE), false);
    queue_.runBatchForTest();
  }
  // Must come before join(), or the reader would never leave its loop.
  done = true;
  reader.join();
  EXPECT_EQ(text(kApp, "status/reported"), "Online");
}

// ---- reference texts ----

TEST_F(Diagnostics, AForgedOrStaleReferenceResolvesToNothing) {
  // The genuine text is an object id followed by five words; the forged ones are built from its
  // parsed parts, so that exactly one part is wrong in each.
  const char* kept = engine(kApp)->getVarStr("config/pointer");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(zolm::ObjectIds::resolve(kept), app);
  uint64_t id = 0;
  uint32_t words[5];
  ASSERT_TRUE(zolm::parseObjectText(kept, id, words, true));
  char forged[128];
  // Flipping the lowest bit of the first word makes it differ whatever its value, while the id
  // stays valid.
  std::snprintf(forged, sizeof(forged), "0x%lx %x %x %x %x %x", static_cast<unsigned long>(id), words[0] ^ 1, words[1],
                words[2], words[3], words[4]);
  EXPECT_EQ(zolm::ObjectIds::resolve(forged), nullptr);  // the handle does not match
  std::snprintf(forged, sizeof(forged), "0x%lx %x %x %x %x %x", static_cast<unsigned long>(id + 1000), words[0],
                words[1], words[2], words[3], words[4]);
  EXPECT_EQ(zolm::ObjectIds::resolve(forged), nullptr);  // no such id
  // A work item writes a text of its own into the engine: it names no object.
  std::vector<char> item = workItem(std::string(R"(
    main {
      AddByName string[ 1 ]={ ")") + kApp + R"(" };
      SetTxtVariable txtVar[ 1 ]={ ( "config/pointer", "0x7fffdeadbeef 4001 2 3 4 5" ) };
    })");
  // The text is well formed, an id and five words, so it gets through the parser and it is the
  // lookup that has to refuse it.
  ASSERT_EQ(bridge_->executeWorkitem(item.data(), long(item.size()), nullptr, nullptr, nullptr), RC_OK);
  EXPECT_EQ(zolm::ObjectIds::resolve(engine(kApp)->getVarStr("config/pointer")), nullptr);
  // An object that went leaves its id behind: its text resolves to nothing.
  std::string stale;
  {
    // The inner scope ends the object's life, while its text is kept in a string outside.
    Object gone("gone", RESOURCE);
    stale = zolm::ObjectIds::pointerText(&gone);
    EXPECT_EQ(zolm::ObjectIds::resolve(stale.c_str()), &gone);
  }
  EXPECT_EQ(zolm::ObjectIds::resolve(stale.c_str()), nullptr);
}

TEST(ReferenceTexts, ParsedStrictly) {
  uint64_t id = 0;
  uint32_t w[5];
  // The id is hexadecimal, with or without 0x, and must not be zero. With words set, exactly five
  // hexadecimal words follow; without it, nothing may. Blanks and tabs around the parts are
  // accepted. 100000000 needs 33 bits and is too big for a word; 0x10000000000000000 needs 65 and
  // is too big for an id.
  struct Case {
    const char* text;
    bool words;
    bool ok;
  } cases[] = {
      {"0x1 4001 5 0 2a 7", true, true},   {"1 0 0 0 0 0", true, true},       {" 0x1f\t1 2 3 4 5 ", true, true},
      {"0x0 1 2 3 4 5", true, false},      {"(nil) 1 2 3 4 5", true, false},  {"0x1 1 2 3 4", true, false},
      {"0x1 1 2 3 4 5 6", true, false},    {"0x1 100000000 2 3 4 5", true, false}, {"0x1 1 2 3 4 5x", true, false},
      {"0x10000000000000000 1 2 3 4 5", true, false}, {"", true, false},  {"0x1", false, true},
      {"0x1 2", false, false},             {"0x", false, false},          {"-1", false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(zolm::parseObjectText(c.text, id, w, c.words), c.ok) << c.text;
  EXPECT_FALSE(zolm::parseObjectText(nullptr, id, w, true));
}

// ---- disconnection marks and problems ----

TEST_F(Diagnostics, DisconnectionMarksLastOneCollectionOfOrders) {
  bridge_->markDisconnected(app);
  bridge_->markDisconnected(app);
  EXPECT_TRUE(bridge_->isDisconnected(app));
  EXPECT_FALSE(bridge_->isDisconnected(top));
  inSequence([] { return RC_OK; });  // the next collection of orders starts afresh
  EXPECT_FALSE(bridge_->isDisconnected(app));
}

TEST(Problems, ARecordOwnsNothing) {
  Object res("r", RESOURCE);
  {
    // The inner scope destroys the record first; the resource's name can still be read afterwards,
    // so the record does not free what it points to.
    Problem p(PROB_DEPENDENCY_LOOP, &res);
    EXPECT_EQ(p.resource, &res);
    EXPECT_EQ(p.relationship, nullptr);
    EXPECT_EQ(p.nextResource, nullptr);
  }
  EXPECT_STREQ(res.getName(true), "r");
  EXPECT_EQ(Problem().nature, PROB_NONE);
}

}  // namespace
}  // namespace bridge_test
