// The status section of a diagnostics report: the kind of the engine resource, its status
// values by name and text, flags, orders, dependencies and relationships, chosen by its
// "resource/nature".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/core/model_store.h"
#include "engine/model/qel_resource.h"

using namespace zolm;

namespace {

using Report = DROMA_ZOLM::Report;

// Value names by bit index; every name is shown padded to 15 characters.
template <size_t N>
struct Names {
  // The initializer has to supply exactly N names. An entry left out would be a null pointer, and
  // nameOf builds a std::string from whatever it finds at the index.
  const char* entries[N];
};
// Entry 0 stands for the value 0 and entry n for the bit 1 << (n - 1). observed::Starting is 256,
// bit 8, and lands on entry 9, "Pending_Online"; observed::Available is 512, bit 9, and lands on
// entry 10, "Online". The "*unused" entries hold the places of 0x10 to 0x80, which zolm::observed
// does not name; removing one would shift the later names onto the wrong bits.
constexpr Names<16> kObserved{{"*null (0x)*", "Unknown", "NodeGone", "Offline", "Failed_Offline", "*unused (10x)*",
                               "*unused (20x)*", "*unused (40x)*", "*unused (80x)*", "Pending_Online", "Online",
                               "Degraded", "Stuck_Online", "Pending_Offline", "Was_Online", "Ineligible"}};
constexpr Names<4> kDesired{{"*null (0x)*", "Online", "Offline", "Force_Offline"}};
// binding::Bound is 2 and lands on entry 2, binding::LoopProtection is 0x100, bit 8, and lands on
// entry 9. "Check" fills the place of 0x80 between Waiting and that bit.
constexpr Names<10> kBinding{{"*null (0x)*", "Unbound", "Bound", "Unwanted", "Unbindable", "Sacrificed", "Sacrificial",
                              "Waiting", "Check", "LoopProtection"}};
constexpr Names<9> kAutomation{
    {"*null (0x)*", "Unknown", "NodeGone", "Idle", "Ordered", "Busy", "Denied", "Problem", "Internal"}};
constexpr Names<5> kStartable{{"*null (0x)*", "Yes", "No", "Inhibited", "Denied"}};
constexpr Names<8> kCompound{
    {"*null (0x)*", "Problem", "Denied", "Inhibited", "Awaiting", "InAutomation", "Degraded", "Satisfactory"}};
constexpr Names<6> kQuorum{{"None", "Unknown", "Not Supported", "No Quroum", "Quorum Pending", "In Quroum"}};
constexpr Names<5> kConstraint{{"None", "Collocated", "Affinity", "AntiAffinity", "AntiCollocated"}};
// orderDetails compares positions in this table with 2, so inserting or moving one of the first
// entries also changes which orders show their progress.
constexpr Names<11> kOutstanding{{"*null (0x)*", "None", "Prep Online", "Online", "Prep Offline", "Offline",
                                  "Cancel Online", "Cancel Offline", "Online Prep.d", "Offline Prep.d", "Reset"}};
// "Rejected", "Timed Out" and "Failed" are entries 1, 3 and 4, that is the bits 1, 4 and 8.
// Together they form the mask 0x0D in orderDetails, which leaves out "Accepted", 2.
constexpr Names<5> kProgress{{"None", "Rejected", "Accepted", "Timed Out", "Failed"}};
constexpr Names<21> kReason{{"None", "Inv. Resp.", "Inv. Action", "Bad RC", "Lost Quorum", "Lost Session",
                             "Lost Node", "Unreachable", "Retries Excd.", "Bad Action", "Already Busy", "Complete",
                             "Timeout", "RM Error", "Not Supported", "Inv. by State", "Const. Act.",
                             "Off. Ret. Excd.", "Rst. Ret. Excd.", "Online Sent", "Offline Sent"}};

// The index is checked at both ends before the table is read, so a value beyond the table gives
// "Unrecognized!" instead of a read past its end. The result has at least 15 characters: "Online"
// gets nine blanks, which keeps the texts after it in one column. A name longer than 15 would not
// be cut.
template <size_t N>
std::string nameOf(const Names<N>& names, uint32_t value) {
  const int32_t index = DROMA_ZOLM::bitmapping(value);
  std::string name = index >= 0 && static_cast<size_t>(index) < N ? names.entries[index] : "Unrecognized!  ";
  if (name.size() < 15) name.resize(15, ' ');
  return name;
}

uint32_t num(QelResource* r, const char* variable) { return r->getVarInt(variable); }
// A null text becomes an empty string because statusLine and clusterStatus join the result with
// std::string, which must not be given a null pointer.
std::string text(QelResource* r, const char* variable) {
  const char* t = r->getVarStr(variable);
  return t != nullptr ? t : "";
}

// Joins label, padded name, extra, " - ", the variable's text and end in one append. Both halves
// of the variable are shown, so the text still explains a number that has no name in the table.
// extra follows the padding; nominal replaces end, since its label opens a parenthesis that has to
// be closed before the newline.
template <size_t N>
void statusLine(Report& report, const char* label, QelResource* r, const char* variable, const Names<N>& names,
                const char* extra = "", const char* end = "\n") {
  report.append(std::string(label) + nameOf(names, num(r, variable)) + extra + " - " + text(r, variable) + end);
}

void reported(Report& report, QelResource* r) {
  statusLine(report, "      Reported: ", r, var::StatusReported, kObserved);
  if (num(r, var::ReportedUnknown) == 1) report.append("                Reported Unknown!\n");
  if (num(r, var::NodeAvailable) != 1) report.append("                Node not Online!\n");
}
void observedLine(Report& report, QelResource* r) { statusLine(report, "      Observed: ", r, var::StatusObserved, kObserved); }
void desired(Report& report, QelResource* r) { statusLine(report, "       Desired: ", r, var::StatusDesired, kDesired); }
void nominal(Report& report, QelResource* r) {
  statusLine(report, "      (Nominal: ", r, var::DesiredDefault, kDesired, "", ")\n");
}
void automationLine(Report& report, QelResource* r) {
  statusLine(report, "    Automation: ", r, var::StatusAutomation, kAutomation);
}
void startable(Report& report, QelResource* r) { statusLine(report, "     Startable: ", r, var::StatusStartable, kStartable); }
void bindingLine(Report& report, QelResource* r) {
  // The bit is tested with a mask, so the mark does not depend on which single name the table
  // gives for a value with several bits. 0x102, Bound with loop protection, gets the suffix in
  // either case.
  const bool loop = (num(r, var::StatusBinding) & binding::LoopProtection) != 0;
  statusLine(report, "       Binding: ", r, var::StatusBinding, kBinding, loop ? " (LoopProtection)" : "");
}
void compound(Report& report, QelResource* r) { statusLine(report, "      Compound: ", r, var::StatusCompound, kCompound); }
// The label brings its own leading newline, so a blank line sets this entry off from the status
// lines that statusLines writes before it.
void rbQuorum(Report& report, QelResource* r) {
  statusLine(report, "\nResource Based Quorum: ", r, var::ResourceQuorum, kQuorum);
}

void orderDetails(Report& report, QelResource* r) {
  report.append("  Orders:\n");
  statusLine(report, "    Outstanding Order: ", r, var::OrderOutstanding, kOutstanding);
  // An order that ended refused, timed out or failed keeps its progress and reason in the
  // report: they are the reason for the failure (a start command that cannot run says why).
  const bool ended = (num(r, var::OrderProgress) & 0x0D) != 0;
  // Positions 0 to 2 are "*null", "None" and "Prep Online"; for these only the outstanding line is
  // shown unless the order ended badly. With progress 4, "Timed Out", 4 & 0x0D is 4 and the
  // progress and reason follow even if the outstanding order is back to "None". With progress 2,
  // "Accepted", the mask gives 0 and the function returns here.
  if (DROMA_ZOLM::bitmapping(num(r, var::OrderOutstanding)) <= 2 && !ended) return;
  statusLine(report, "             Progress: ", r, var::OrderProgress, kProgress);
  statusLine(report, "               Reason: ", r, var::OrderProgressReason, kReason);
}

// ---- relationships ----

struct Selector {
  // Prefixes, not full names. An initializer_list only points to its array, which lives as long as
  // the Selector because the braces stand in the Selector's own definition. Filling one by
  // assignment from a temporary would leave the lists pointing to arrays that are gone.
  std::initializer_list<const char*> forward;
  std::initializer_list<const char*> backward;
};

// Maps the section number given to addRelated to its prefixes. An empty list admits nothing, so 2
// yields forward lines only and 3 backward lines only, while a null result admits everything; the
// two must not be confused. The selectors are static, so the returned pointer stays valid and
// nobody frees it.
const Selector* selectorOf(long selector) {
  // "Select" covers both "Selectable" and the numbered "Selects/%d" names. "bind/HasMember" needs
  // its own entry because "HasMember" is not its beginning; it also begins with "bind/", so such a
  // relationship appears again under the dynamic ones.
  static const Selector kMembership{{"HasMember", "bind/HasMember", "Select"}, {"HasMember", "bind/HasMember", "Select"}};
  static const Selector kStart{{"StartsAfter", "DependsOn", "RunsOn", "InCluster"}, {}};
  static const Selector kStop{{}, {"HasMember", "DependsOn"}};
  static const Selector kDynamic{{"bind/"}, {"bind/"}};
  static const Selector kStatic{
      {"StartsAfter", "StopsAfter", "ForceDown", "DependsOn", "RunsOn", "InCluster", "Shadow", "MakesWay"},
      {"StartsAfter", "StopsAfter", "ForceDown", "DependsOn", "RunsOn", "InCluster", "Shadow", "MakesWay"}};
  static const Selector kConstraints{{"Collocated", "AntiCollocated", "Affinity", "AntiAffinity", "IsStartable"},
                                     {"Collocated", "AntiCollocated", "Affinity", "AntiAffinity", "IsStartable"}};
  static const Selector kCluster{{"InCluster"}, {"InCluster"}};
  switch (selector) {
    case 1: return &kMembership;
    case 2: return &kStart;
    case 3: return &kStop;
    case 4: return &kDynamic;
    case 5: return &kStatic;
    case 6: return &kConstraints;
    case 7: return &kCluster;
    default: return nullptr;  // every relationship
  }
}

// The state relatedLine needs, passed through the engine's void pointer. The pointers are borrowed
// from addRelated's caller, and forward selects both the prefix list and the shape of the arrow.
struct RelatedWalk {
  DROMA_ZOLM* bridge;
  Report* report;
  const Selector* selector;
  bool forward;
};

// rfind with position 0 can match only at the start of the name, which makes it a prefix test:
// "Selects/3" passes for "Select", but "bind/HasMember" does not pass for "HasMember".
bool admitted(const RelatedWalk& w, const char* relationship) {
  if (w.selector == nullptr) return true;
  for (const char* prefix : w.forward ? w.selector->forward : w.selector->backward) {
    if (std::string(relationship).rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Callback for one relationship of the walk. A null name is skipped before admitted() builds a
// string from it, and a null partner is printed as empty text. The result is 1 whether or not a
// line was written, so filtering does not influence what the engine is told.
int relatedLine(const char* relationship, const char* partner, void* param) {
  auto* w = static_cast<RelatedWalk*>(param);
  w->bridge->log(w->forward ? "Entering droma_zolm.diagForwardRelationship"
                            : "Entering droma_zolm.diagBackwardRelationship");
  if (relationship != nullptr && admitted(*w, relationship)) {
    // snprintf keeps the line within the buffer whatever the length of the names; %-32s pads a
    // short relationship name so that the arrow heads line up, and a longer one pushes its arrow
    // to the right.
    char line[600];
    std::snprintf(line, sizeof(line), w->forward ? "      +---%-32s---> %s\n" : "      <---%-32s---- %s\n",
                  relationship, partner != nullptr ? partner : "");
    w->report->append(line);
  }
  w->bridge->log(w->forward ? "Leaving droma_zolm.diagForwardRelationship"
                            : "Leaving droma_zolm.diagBackwardRelationship");
  return 1;
}

// Runs relatedLine over the forward relationships first and then over the backward ones, each with
// its own RelatedWalk. When the selector admits nothing, the section heading written by the caller
// simply stands without lines below it.
void addRelated(DROMA_ZOLM& bridge, QelResource* r, Report& report, long selector) {
  bridge.log("Entering droma_zolm.addRelated()");
  bridge.log("AddRelated: Making callbacks");
  RelatedWalk forward{&bridge, &report, selectorOf(selector), true};
  r->forEachRelationshipPartner(QelRelationship::FORWARD, &relatedLine, &forward);
  RelatedWalk backward{&bridge, &report, selectorOf(selector), false};
  r->forEachRelationshipPartner(QelRelationship::BACKWARD, &relatedLine, &backward);
  bridge.log("Leaving droma_zolm.addRelated()");
}

void dependencies(DROMA_ZOLM& bridge, QelResource* r, Report& report) {
  report.append("  Dependencies:\n");
  static const char* const kStart[] = {"    Start: Unevaluated\n", "    Start: Unsatisfied\n", "    Start: Satisfied\n"};
  static const char* const kStop[] = {"    Stop: Unevaluated\n", "    Stop: Unsatisfied\n", "    Stop: Satisfied\n"};
  // Correlation values are 1 for false and 2 for true, which picks "Unsatisfied" and "Satisfied".
  // Any other number is turned into index 0, "Unevaluated", and this also keeps the index inside
  // the three-entry array.
  const uint32_t start = num(r, var::DependencyStart);
  report.append(kStart[start == 1 || start == 2 ? start : 0]);
  addRelated(bridge, r, report, 2);
  const uint32_t stop = num(r, var::DependencyStop);
  report.append(kStop[stop == 1 || stop == 2 ? stop : 0]);
  addRelated(bridge, r, report, 3);
}

// The flags of a builder; the fixed and group builders say "None" when none holds.
enum Builder { FIXED_FLAGS, GROUP_FLAGS, NODE_FLAGS };

// Walks one table for the three builders: a row counts when the builder's column is set and the
// masked variable equals the row's value. Several rows can hold at once. LockStatus has two rows
// because 1 and 2 lead to different lines, and at most one of them can match.
void flags(QelResource* r, Report& report, Builder b) {
  report.append("  Flags:\n");
  struct Flag {
    const char* variable;
    uint32_t value;
    const char* line;
    bool fixed, group, node;
    // The default compares the whole number. A row that sets fewer bits ignores the rest: with
    // bits 1, 0x80000001 & 1 is 1 and matches the value 1, while a comparison of the full number
    // would miss it.
    uint32_t bits = 0xFFFFFFFFu;  // the bits of the variable compared with value
  };
  static const Flag kFlags[] = {
      {var::FlagAutomation, 1, "    Resource is in Manual mode\n", true, false, true},
      {var::FlagExcluded, 1, "    Resources Node is excluded\n", true, true, false},
      // Also with the mark of a node excluded because it ran nothing (0x80000001).
      {var::NodeExcluded, 1, "    Node is excluded\n", false, false, true, 1},
      {var::FlagSuspended, 1, "    Resource recovery is Suspended\n", true, true, true},
      {var::LockStatus, 1, "    Resource is locked down\n", true, true, true},
      {var::LockStatus, 2, "    Resource is lock down denied!\n", true, true, true},
      {var::ForceDown, 1, "    Force Down in effect for this resource\n", true, true, true},
      {var::ResourceDisallowed, 1, "    Resource disallowed by group membership\n", true, false, false},
      {var::ResourceOrphaned, 1, "    Resource is an orphan (not in a group)\n", true, false, false},
  };
  bool any = false;
  for (const Flag& f : kFlags) {
    const bool mine = b == FIXED_FLAGS ? f.fixed : b == GROUP_FLAGS ? f.group : f.node;
    if (!mine || (num(r, f.variable) & f.bits) != f.value) continue;
    report.append(f.line);
    any = true;
  }
  // A node gets no "None" because nodeStatus always adds a line about active resources under the
  // same heading, so the section is never empty.
  if (!any && b != NODE_FLAGS) report.append("    None\n");
}

// Prints the line of each case whose variable equals value, or "None" when no case holds. The one
// value serves all cases, so they must share a convention; groupStatus passes 2, which is true for
// the "%fd:" and "%bd:" variables it lists.
void exceptions(QelResource* r, Report& report, std::initializer_list<std::pair<const char*, const char*>> cases,
                uint32_t value) {
  report.append("  Binding exceptions:\n");
  bool any = false;
  for (const auto& [variable, line] : cases) {
    if (num(r, variable) != value) continue;
    report.append(line);
    any = true;
  }
  if (!any) report.append("    None\n");
}

// The block shared by all natures except the cluster. Groups leave out the reported status and
// nodes the binding. nominal has to follow desired directly, since its line reads as a parenthesis
// to the one above.
void statusLines(Report& report, QelResource* r, bool withReported, bool withBinding) {
  report.append("  Status -\n");
  if (withReported) reported(report, r);
  observedLine(report, r);
  desired(report, r);
  nominal(report, r);
  automationLine(report, r);
  startable(report, r);
  if (withBinding) bindingLine(report, r);
  compound(report, r);
  rbQuorum(report, r);
}

void fixedStatus(DROMA_ZOLM& bridge, QelResource* r, Report& report) {
  statusLines(report, r, true, true);
  report.append("  Groups and Aggregates:\n");
  addRelated(bridge, r, report, 1);
  report.append("  Binding Constraints:\n");
  addRelated(bridge, r, report, 6);
  flags(r, report, FIXED_FLAGS);
  orderDetails(report, r);
  dependencies(bridge, r, report);
  report.append("  Static Relationships:\n");
  addRelated(bridge, r, report, 5);
  report.append("  Dynamic Relationships:\n");
  addRelated(bridge, r, report, 4);
}

void aggregateStatus(DROMA_ZOLM& bridge, QelResource* r, Report& report) {
  statusLines(report, r, true, true);
  report.append("  Constituents and Memberships:\n");
  addRelated(bridge, r, report, 1);
  report.append("  Binding Constraints:\n");
  addRelated(bridge, r, report, 6);
  report.append("  Binding exceptions:\n");
  bool any = false;
  // "%fd:" variables hold 2 for true and 1 for false, so testing for nonzero would also report the
  // exception when it is known not to hold.
  if (num(r, var::MembersUnbindable) == 2) {
    report.append("    None of the groups members are bindable!\n");
    any = true;
  }
  if (num(r, var::ResourceOrphaned) == 1) {
    report.append("    Resource is an orphan (not in a group)\n");
    any = true;
  }
  if (!any) report.append("    None\n");
  report.append("  Dynamic Relationships:\n");
  addRelated(bridge, r, report, 4);
  report.append("  Static Relationships:\n");
  addRelated(bridge, r, report, 5);
}

void groupStatus(DROMA_ZOLM& bridge, QelResource* r, Report& report) {
  statusLines(report, r, false, true);
  report.append("  Members and Memberships:\n");
  addRelated(bridge, r, report, 1);
  std::string constraint = nameOf(kConstraint, num(r, var::GroupConstraint));
  // Removes the blanks nameOf added, as nothing follows on this line. "Affinity" comes back as 15
  // characters with its last letter at index 7, and erase(8) leaves the eight letters.
  constraint.erase(constraint.find_last_not_of(' ') + 1);
  report.append("  Group Constraint: " + constraint);
  // The leading newline ends the constraint line above, which was appended without one.
  report.append("\n  Binding Constraints:\n");
  addRelated(bridge, r, report, 6);
  flags(r, report, GROUP_FLAGS);
  orderDetails(report, r);
  dependencies(bridge, r, report);
  exceptions(r, report,
             {{var::MembersUnbound, "    There are unbound members.\n"},
              {var::MembersForcedDown, "    There are members being forced down.\n"},
              {var::PeersForcedDown, "    There are peers being forced down.\n"},
              {var::MembersUnbindable, "    None of the groups members are bindable!\n"}},
             2);
  report.append("  Static Relationships:\n");
  addRelated(bridge, r, report, 5);
  report.append("  Dynamic Relationships:\n");
  addRelated(bridge, r, report, 4);
}

void nodeStatus(QelResource* r, Report& report) {
  statusLines(report, r, true, false);
  flags(r, report, NODE_FLAGS);
  // 1 means false here, so it is the value that says the node still has active resources. Every
  // other number, 0 included, prints the empty line.
  report.append(num(r, var::NodeEmpty) == 1 ? "    Node is not empty (there are active resources)\n"
                                            : "    Node is empty (no active resources)\n");
}

void clusterStatus(DROMA_ZOLM& bridge, QelResource* r, Report& report) {
  report.append("\nCLuster is:\n");
  // Only quorum::Achieved, 0, counts as in quorum; Lost, 1, and Pending, 3, both print the first
  // line.
  report.append(num(r, var::FlagQuorum) != 0 ? "  Out of quorum!\n" : "  In quorum\n");
  report.append(num(r, var::FlagSession) != 0 ? "  Out of session with RMC!\n" : "  In session with RMC\n");
  const uint32_t flagMode = num(r, var::FlagMode);
  report.append(flagMode == 1 ? "  Automated\n" : flagMode == 2 ? "  Being brought Offline\n" : "  Not being automated!\n");
  report.append(num(r, var::ClusterEmpty) == 1 ? "  Not empty (there are active resources)\n"
                                               : "  Empty (no active resources)\n");
  report.append("\nCluster members:\n");
  addRelated(bridge, r, report, 7);
  // The deck's particulars are taken from the text half of the variables; their numbers are not
  // shown.
  report.append("Logic Deck\n       Compiled: " + text(r, var::DeckDate) + " " + text(r, var::DeckTime) +
                "\n   Last Defect: " + text(r, var::DeckLastFix) + "\n       Version: " + text(r, var::DeckVersion) +
                "\n");
}

}  // namespace

// Writes the type line and hands over to the builder for the nature. The nature is compared as a
// whole number, so a value combining two natures ends in the default branch. resource must not be
// null, and getDiagnostics calls this with the engine lock held, which the walks over variables
// and relationships rely on.
void DROMA_ZOLM::getDiagStatus(QelResource* resource, Report& report) {
  const uint32_t kind = resource->getVarInt(var::ResourceNature);
  switch (kind) {
    case nature::Fixed:
      report.append("    type: Fixed Resource\n");
      fixedStatus(*this, resource, report);
      break;
    case nature::Floating:
    case nature::Concurrent:
    case nature::Equivalency:
      report.append(kind == nature::Floating     ? "    type: Floating Aggregate\n"
                    : kind == nature::Concurrent ? "    type: Concurrent Aggregate\n"
                                                 : "    type: Equivalency\n");
      aggregateStatus(*this, resource, report);
      break;
    case nature::ResourceGroup:
      report.append("    type: DROMA Resource Group\n");
      groupStatus(*this, resource, report);
      break;
    case nature::Node:
      report.append("    type: Node\n");
      nodeStatus(resource, report);
      break;
    case nature::Cluster:
      report.append("    type: Cluster\n");
      clusterStatus(*this, resource, report);
      break;
    default: {
      char line[64];
      // The cast makes the argument fit %lx, since unsigned long may be wider than uint32_t. Eight
      // hex digits at most give 44 characters, well within the buffer.
      std::snprintf(line, sizeof(line), "\n  Unrecognized resource nature (%lx)!\n", static_cast<unsigned long>(kind));
      report.append(line);
      break;
    }
  }
  // Asked of the store and not of this resource: while a move runs, the line ends the report of
  // every resource, whichever one is moving.
  if (my_store != nullptr) {
    if (ResBase* moving = my_store->getMoveInProgress()) {
      // The name is a separate allocation that has to be released with free(), also when only this
      // one line uses it.
      char* name = moving->getName(false);
      report.append(std::string("\n Resource ") + (name != nullptr ? name : "") + " is being moved.\n");
      std::free(name);
    }
  }
}
