// zqrmc status: reading the snapshot from the domain, and the command with its watch.
#include "platform/domain/zqrmc_status.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "platform/cu/env.h"
#include "platform/domain/rmc_output.h"
#include "platform/domain/zqrmc_client.h"
#include "platform/rmc/wire_value.h"

namespace zq::zqrmc {

using namespace zq::wire;

namespace {

// Groups past this many are listed without their diagnostics (one request each).
constexpr size_t kDiagnosedGroups = 64;

// The text form of a handle is the key shared by nodeByHandle, the resources map and a
// constituent's aggregate field. Lookups between them work only because they all go through here.
// It is also the name shown for a member that cannot be resolved.
std::string keyOf(const HandleBytes& h) { return formatHandle(h); }

// Returns the first attribute of that name, or nullptr when the record has none. The pointer
// points into r, so it must not outlive the record.
const Attr* find(const Record& r, const std::string& name) {
  for (const Attr& a : r.attrs) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// A value starts with its type tag and the data follows. The first read must therefore be the tag,
// and the second, made only when the tag matches, takes the number. A missing attribute and one of
// another type both give the caller's default.
uint32_t numberOf(const Record& r, const std::string& name, uint32_t otherwise = 0) {
  const Attr* a = find(r, name);
  if (a == nullptr) return otherwise;
  Reader v(a->value);
  return v.u32() == DT_UINT32 ? v.u32() : otherwise;
}

// An absent attribute, one of another type and an empty text all come back as "", so callers
// cannot tell them apart.
std::string textOf(const Record& r, const std::string& name) {
  const Attr* a = find(r, name);
  if (a == nullptr) return "";
  Reader v(a->value);
  return v.u32() == DT_CHAR_PTR ? v.str() : "";
}

// The array value is a type tag, a count, then that many 64-bit ids. An absent or differently
// typed attribute gives an empty list.
std::vector<uint64_t> idsOf(const Record& r) {
  std::vector<uint64_t> ids;
  const Attr* a = find(r, "NodeIDs");
  if (a == nullptr) return ids;
  Reader v(a->value);
  if (v.u32() != DT_UINT64_ARRAY) return ids;
  // The loop also ends once the reader is no longer ok, so the count read from the value does not
  // alone decide how long it runs.
  for (uint32_t n = v.u32(); v.ok() && n > 0; --n) ids.push_back(v.u64());
  return ids;
}

// "Online" for an OpState value; the number for one without a name.
std::string stateName(uint32_t v) {
  const char* name = zq::domain::opStateName(v);
  return name != nullptr ? name : std::to_string(v);
}

// Selects the named attributes of a class with no filter expression. On failure *out keeps what it
// held, so a caller that ignores the result, as readGroups does for the members, goes on with its
// empty vector.
bool query(Client& c, const std::string& cls, std::vector<std::string> names, std::vector<Record>* out) {
  Response r;
  if (!c.call(selectQuery(cls, "", std::move(names)), &r) || failed(r)) return false;
  *out = std::move(r.records);
  return true;
}

// The master as the daemons of the domain report it in their status.
std::string masterOf(const std::string& dir) {
  // Uses a control link of its own, not the Client the rest of the snapshot is read through. A
  // failure at this point only leaves the master unknown, it does not fail the status.
  DomainLink link;
  std::string error;
  if (!link.openControl(dir, "zqrmc", &error)) return "";
  CtlRequest req;
  req.verb = "status";
  Frame reply;
  CtlResponse resp;
  if (!link.call(FAMILY_CTL, MSG_CTL_REQUEST, 2, encode(req), &reply, std::chrono::milliseconds(5000)) ||
      !decode(reply.body, &resp)) {
    return "";
  }
  // The blanks before the colon are part of the key, so this must match the daemon's status text
  // to the character. The name then runs up to the next space or newline: "Master Node Name     :
  // alpha (1)" gives "alpha".
  const std::string key = "Master Node Name     : ";
  size_t at = resp.text.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  // When neither a space nor a newline follows, the subtraction from npos still gives a length
  // past the end, and substr stops at the end of the text.
  return resp.text.substr(at, resp.text.find_first_of(" \n", at) - at);
}

// nodeByHandle: a node's name by its NRV.PeerNode handle; nodeNames: by its id.
bool readDomain(Client& c, StatusSnapshot* s, std::map<std::string, std::string>* nodeByHandle,
                std::map<uint64_t, std::string>* nodeNames) {
  std::vector<Record> records;
  // The domain and node queries are the two that decide whether readStatus succeeds. An empty
  // answer for the domain is not a failure: cluster and quorum then stay empty.
  if (!query(c, "NRV.PeerDomain", {"Name", "OpQuorumState"}, &records)) return false;
  if (!records.empty()) {
    s->cluster = textOf(records[0], "Name");
    // The default 3 is outside the three known values, so a missing attribute reads as "quorum
    // unknown" and not as 0, which would claim quorum.
    const uint32_t q = numberOf(records[0], "OpQuorumState", 3);
    s->quorum = q == 0 ? "has quorum" : q == 1 ? "pending quorum" : q == 2 ? "no quorum" : "quorum unknown";
  }
  if (!query(c, "NRV.PeerNode", {"Name", "NodeList", "NodeIDs", "OpState"}, &records)) return false;
  for (const Record& r : records) {
    StatusNode n;
    n.name = textOf(r, "Name");
    const Attr* list = find(r, "NodeList");
    Reader v(list != nullptr ? std::string_view(list->value) : std::string_view());
    // The reads happen in order inside the condition: tag, then count, and only with at least one
    // element the first element, which becomes the node's number. Otherwise the number stays 0 and
    // the node sorts to the front.
    if (list != nullptr && v.u32() == DT_UINT32_ARRAY && v.u32() >= 1) n.number = v.u32();
    n.up = numberOf(r, "OpState") == 1;
    // A node may carry several ids, and each of them maps to the same name, so a resource's id
    // finds the node whichever one it uses.
    for (uint64_t id : idsOf(r)) (*nodeNames)[id] = n.name;
    (*nodeByHandle)[keyOf(r.handle)] = n.name;
    s->nodes.push_back(n);
  }
  std::sort(s->nodes.begin(), s->nodes.end(), [](const StatusNode& a, const StatusNode& b) { return a.number < b.number; });
  return true;
}

// Automation, the active version and the excluded nodes, from the automation manager's class.
void readAutomation(Client& c, StatusSnapshot* s, const std::map<std::string, std::string>& nodeByHandle) {
  Request q;
  q.kind = RQ_QUERY_PCLASS;
  q.className = "NRV.DROMAControl";
  q.names = {"Automation", "ActiveVersion", "ExcludedNodes"};
  Response r;
  // On failure the snapshot keeps its defaults: automation off, no active version and no node
  // excluded.
  if (!c.call(q, &r) || failed(r)) return;
  std::set<std::string> excluded;
  for (const Record& rec : r.records) {
    for (const Attr& a : rec.attrs) {
      Reader v(a.value);
      const uint32_t type = v.u32();
      if (a.name == "Automation" && type == DT_UINT32) s->automation = v.u32() != 0;
      // The && chain walks the structure as it tests it: element count, type of the first element,
      // then its text. Reordering the tests would read the wrong words.
      if (a.name == "ActiveVersion" && type == DT_SD_PTR && v.u32() >= 1 && v.u32() == DT_CHAR_PTR) s->activeVersion = v.str();
      if (a.name != "ExcludedNodes") continue;
      for (const HandleBytes& h : zq::domain::handlesIn(a.value)) {
        // A handle that matches no node read by readDomain is dropped, which is why that map has
        // to be filled before this runs.
        auto n = nodeByHandle.find(keyOf(h));
        if (n != nodeByHandle.end()) excluded.insert(n->second);
      }
    }
  }
  for (StatusNode& n : s->nodes) n.excluded = excluded.count(n.name) != 0;
}

// What memberOf needs of a resource, kept under its handle's text so that members and aggregates
// can be looked up without further requests.
struct Resource {
  std::string name, cls;
  uint32_t opState = 0;
  std::vector<uint64_t> ids;
  std::string aggregate;  // its aggregate's handle, for a constituent
};

// Every resource of the classes the members belong to, by handle.
std::map<std::string, Resource> readMembersClasses(Client& c, const std::set<uint16_t>& classIds) {
  // Asks for the class definitions first, because the members' handles carry only class ids while
  // a query needs the class name. A class whose query fails is skipped, and its members then show
  // as "Unknown".
  std::map<std::string, Resource> out;
  Request q;
  q.kind = RQ_QDEF_CLASS;
  Response classes;
  if (!c.call(q, &classes)) return out;
  for (const Record& cls : classes.records) {
    if (!classIds.count(static_cast<uint16_t>(cls.classId))) continue;
    std::vector<Record> records;
    // Every attribute: the classes of members differ in which they have.
    if (!query(c, cls.className, {}, &records)) continue;
    for (const Record& r : records) {
      Resource res;
      res.name = textOf(r, "Name");
      // rfind with position 0 tests for a prefix only, so "NRV.Application" is stored as
      // "Application" and a name without that prefix stays whole. watchStates puts the prefix
      // back.
      res.cls = cls.className.rfind("NRV.", 0) == 0 ? cls.className.substr(4) : cls.className;
      res.opState = numberOf(r, "OpState");
      res.ids = idsOf(r);
      if (const Attr* a = find(r, "AggregateResource")) {
        Reader v(a->value);
        if (v.u32() == DT_RSRC_HANDLE_PTR) {
          HandleBytes h = v.handle();
          // A null handle leaves aggregate empty, which marks the resource as nobody's constituent
          // in memberOf.
          if (!h.isNull()) res.aggregate = keyOf(h);
        }
      }
      out[keyOf(r.handle)] = res;
    }
  }
  return out;
}

// Builds one member line from the resources already read. A handle that was not found gives a
// member named by the handle, with state "Unknown" and an empty className, which watchStates
// relies on to skip it.
StatusMember memberOf(const std::string& handle, const std::map<std::string, Resource>& resources,
                      const std::map<uint64_t, std::string>& nodeNames) {
  StatusMember m;
  auto it = resources.find(handle);
  if (it == resources.end()) {
    m.name = handle;
    m.state = "Unknown";
    return m;
  }
  const Resource& r = it->second;
  m.name = r.name;
  m.className = r.cls;
  m.state = stateName(r.opState);
  // An id without a known node is shown as its number, so the place is not lost from the list.
  auto nodeName = [&](uint64_t id) {
    auto n = nodeNames.find(id);
    return n != nodeNames.end() ? n->second : std::to_string(id);
  };
  bool constituents = false;
  // An aggregate runs where its constituents run, so the whole map is scanned for resources that
  // point back to this handle. With constituents in state 1 on node a and state 5 on node b, the
  // list is "a" and "b(...)", with the name of state 5 in the brackets.
  for (const auto& [key, other] : resources) {
    if (other.aggregate != handle) continue;
    constituents = true;
    const uint32_t st = other.opState & 0x7f;
    if ((st == 1 || st == 5 || st == 6 || st == 4) && !other.ids.empty()) {
      m.nodes.push_back(nodeName(other.ids[0]) + (st == 1 ? "" : "(" + stateName(st) + ")"));
    }
  }
  // Tests whether constituents exist, not whether the list is empty: an aggregate whose
  // constituents are all in other states shows no nodes and does not fall back to its own ids.
  if (!constituents) {
    for (uint64_t id : r.ids) m.nodes.push_back(nodeName(id));
  }
  return m;
}

// The diagnostics' report of a resource of the engine ("web/ResGroup/NRV.ResourceGroup/reqs").
std::string diagnosis(Client& c, const std::string& resource) {
  // Runs the class action "velmardiag" with the resource path as its single text argument, and
  // takes the text from the first record of the answer. An empty result stands for a failed call,
  // an error in that record or an unexpected type.
  Request q;
  q.kind = RQ_CLASS_ACTION;
  q.className = "NRV.DROMAControl";
  q.action = "velmardiag";
  q.sd = encStruct({encText(resource)});
  Response r;
  if (!c.call(q, &r) || r.records.empty() || r.records[0].errnum != 0) return "";
  Reader v(r.records[0].sd);
  if (v.u32() != DT_SD_PTR || v.u32() < 1 || v.u32() != DT_CHAR_PTR) return "";
  return v.str();
}

// "Automation: Idle - Unknown at Config load" -> "Idle (Unknown at Config load)".
std::string statusLine(const std::string& report, const std::string& label) {
  size_t at = report.find(label + ": ");
  if (at == std::string::npos) return "";
  at += label.size() + 2;
  // Only the rest of the label's own line is taken. The first " - " in it divides value from
  // reason, and without one the whole line is the value.
  std::string line = report.substr(at, report.find('\n', at) - at);
  size_t dash = line.find(" - ");
  std::string value = line.substr(0, dash), reason = dash == std::string::npos ? "" : line.substr(dash + 3);
  auto trim = [](std::string t) {
    t.erase(0, t.find_first_not_of(' '));
    // For a text of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // everything is erased.
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
  };
  value = trim(value);
  reason = trim(reason);
  // A reason that only repeats the value is dropped: "Online - Online" gives "Online".
  return reason.empty() || reason == value ? value : value + " (" + reason + ")";
}

// The requests of the report other than the nominal state's own, one line each.
std::vector<std::string> requestsIn(const std::string& report) {
  std::vector<std::string> out;
  for (size_t at = report.find("     Type: "); at != std::string::npos; at = report.find("     Type: ", at + 1)) {
    // A request's block runs from its "Type: " line to the end of its " Priority:" line. Without a
    // priority line after it the block has no known end, so the scan stops there.
    size_t end = report.find("\n Priority:", at);
    if (end == std::string::npos) break;
    // The search starts at end + 1 because end itself is the newline before " Priority:". Starting
    // at end would cut the block off ahead of that line.
    const std::string block = report.substr(at, report.find('\n', end + 1) - at);
    auto field = [&](const std::string& label) {
      size_t f = block.find(label);
      if (f == std::string::npos) return std::string();
      f += label.size();
      std::string t = block.substr(f, block.find('\n', f) - f);
      t.erase(0, t.find_first_not_of(' '));
      return t;
    };
    const std::string type = field("Type: "), source = field("Source: "), action = field("Action: ");
    const bool locked = report.compare(report.find('\n', end + 1) + 1, 25, "     REQUEST IS LOCKED") == 0;
    // The automation's own request for the nominal state is not an operator's.
    if (type == "desiredStatus" && source == "droma" && !locked) continue;
    // For a nominal state request the text in the action's brackets says more than the type: an
    // action "Set (Offline)" from source "oper" is listed as "Offline (oper)". Without both
    // brackets the type is shown.
    const size_t open = action.find('('), close = action.find(')', open);
    const std::string what = type == "desiredStatus" && open != std::string::npos && close != std::string::npos
                                 ? action.substr(open + 1, close - open - 1)
                                 : type;
    out.push_back(what + " (" + source + ")" + (locked ? ", locked" : ""));
  }
  return out;
}

// The reason of the status section in one line: the automation's, start and binding states
// with the reasons the engine gives, and the reason a resource's last order ended with.
std::string whyOf(const std::string& report) {
  std::string why;
  for (const char* label : {"Automation", "Startable", "Binding", "Reason"}) {
    std::string line = statusLine(report, label);
    // Labels that are absent, or whose text contains "*null", add nothing. The others are joined
    // in the fixed order of the list, as in "Automation Idle; Binding Bound".
    if (!line.empty() && line.find("*null") == std::string::npos) why += (why.empty() ? "" : "; ") + std::string(label) + " " + line;
  }
  return why;
}

void readGroups(Client& c, StatusSnapshot* s, const std::map<uint64_t, std::string>& nodeNames) {
  std::vector<Record> groups, members;
  if (!query(c, "NRV.ResourceGroup", {"Name", "NominalState", "OpState"}, &groups)) return;
  // The result is not checked: if the members cannot be read, the groups are still listed, without
  // members.
  query(c, "NRV.ManagedResource", {"ManagedResource", "MemberOf"}, &members);
  std::map<std::string, std::vector<std::string>> memberHandles;
  std::set<uint16_t> classIds;
  for (const Record& m : members) {
    const Attr* a = find(m, "ManagedResource");
    if (a == nullptr) continue;
    Reader v(a->value);
    if (v.u32() != DT_RSRC_HANDLE_PTR) continue;
    HandleBytes h = v.handle();
    classIds.insert(h.classId());
    // Members are tied to their group by name, the text of MemberOf, and keep the order in which
    // the query returned them.
    memberHandles[textOf(m, "MemberOf")].push_back(keyOf(h));
  }
  // Read once for all groups, so the number of requests grows with the classes in use and not with
  // the members.
  const std::map<std::string, Resource> resources = readMembersClasses(c, classIds);
  for (const Record& g : groups) {
    StatusGroup out;
    out.name = textOf(g, "Name");
    // Only 0 counts as "Online". A missing attribute defaults to 1 and so reads as "Offline".
    out.nominal = numberOf(g, "NominalState", 1) == 0 ? "Online" : "Offline";
    out.state = stateName(numberOf(g, "OpState"));
    for (const std::string& h : memberHandles[out.name]) out.members.push_back(memberOf(h, resources, nodeNames));
    s->groups.push_back(std::move(out));
  }
  std::sort(s->groups.begin(), s->groups.end(), [](const StatusGroup& a, const StatusGroup& b) { return a.name < b.name; });
  // Runs after the sort, so the groups that get diagnostics are the first ones by name, the same
  // on each redraw while the groups stay the same.
  for (size_t k = 0; k < s->groups.size() && k < kDiagnosedGroups; ++k) {
    StatusGroup& g = s->groups[k];
    const std::string report = diagnosis(c, g.name + "/ResGroup/NRV.ResourceGroup/reqs");
    g.requests = requestsIn(report);
    // The two are compared as texts, so state names must be spelled like the nominal words.
    // "Pending online" differs from "Online" and gets a reason.
    if (g.state != g.nominal) g.why = whyOf(report);
  }
}

// A history header "  %8uX%8uX%8uX footprint" (work item, date, time) with its date and time
// readable; other lines as they are.
std::string readableHistory(const std::string& report) {
  std::string out;
  size_t at = 0;
  const size_t start = report.find("History:\n");
  while (at < report.size()) {
    size_t end = report.find('\n', at);
    std::string line = report.substr(at, end == std::string::npos ? std::string::npos : end - at);
    unsigned token = 0, date = 0, time = 0;
    char x1 = 0, x2 = 0, x3 = 0;
    int used = 0;
    // Only lines after the "History:" heading are tried, and all three numbers must be followed by
    // an X. The %n count is not part of sscanf's result, hence 6, and used marks where the
    // footprint begins.
    if (start != std::string::npos && at > start && line.size() >= 27 && line.rfind("  ", 0) == 0 && line.back() != ':' &&
        std::sscanf(line.c_str(), "%u%c%u%c%u%c%n", &token, &x1, &date, &x2, &time, &x3, &used) == 6 && x1 == 'X' &&
        x2 == 'X' && x3 == 'X') {
      char stamp[64];
      if (date != 0) {
        // The date packs year, month and day as 16, 8 and 8 bits, the time hour, minute and
        // milliseconds of the minute as 8, 8 and 16. Date 132645637 is 0x07E80305, so 2024-03-05,
        // and low time bits of 9250 give 09.250 seconds.
        std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u UTC", date >> 16, (date >> 8) & 0xFF,
                      date & 0xFF, time >> 24, (time >> 16) & 0xFF, (time & 0xFFFF) / 1000, (time & 0xFFFF) % 1000);
      } else {
        std::snprintf(stamp, sizeof stamp, "(no time)");
      }
      line = "  " + std::string(stamp) + "  work item " + std::to_string(token) + line.substr(static_cast<size_t>(used));
    }
    out += line + (end == std::string::npos ? "" : "\n");
    // A last line without a newline is copied without adding one, so the text keeps its ending.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

}  // namespace

bool readStatus(Client& c, const std::string& dir, StatusSnapshot* out) {
  *out = StatusSnapshot{};
  std::map<std::string, std::string> nodeByHandle;
  std::map<uint64_t, std::string> nodeNames;
  // Must come first: it fills the two node maps that readAutomation and readGroups look names up
  // in. The steps after it report no failure and just leave their part of the snapshot at its
  // defaults.
  if (!readDomain(c, out, &nodeByHandle, &nodeNames)) return false;
  out->master = masterOf(dir);
  readAutomation(c, out, nodeByHandle);
  readGroups(c, out, nodeNames);
  return true;
}

}  // namespace zq::zqrmc

namespace zq::zqrmc {

namespace {

// Registers, on its own session, for every change of a state the screen shows.
bool watchStates(Client& events, const StatusSnapshot& s) {
  // Groups and nodes are watched even when there are no members. The members' classes come from
  // the snapshot, which therefore has to be read before this is called, and the set keeps a class
  // shared by many members to one registration.
  std::set<std::string> classes{"NRV.ResourceGroup", "NRV.PeerNode"};
  for (const StatusGroup& g : s.groups) {
    for (const StatusMember& m : g.members) {
      if (!m.className.empty()) classes.insert(m.className.find('.') == std::string::npos ? "NRV." + m.className : m.className);
    }
  }
  for (const std::string& cls : classes) {
    Request q;
    q.kind = RQ_REG_SELECT;
    q.className = cls;
    q.expr = cls == "NRV.ResourceGroup" ? "OpState != OpState@P || NominalState != NominalState@P" : "OpState != OpState@P";
    q.names = {"OpState"};
    Response r;
    if (!events.call(q, &r) || failed(r)) return false;
  }
  return true;
}

// Colours on a terminal, unless its user asked for none.
bool colours(bool screen) {
  return screen && std::getenv("NO_COLOR") == nullptr;  // env-ok: the terminal user's own setting
}

// Reads a fresh snapshot and writes it in one piece, returning the exit code. On a terminal the
// screen is cleared first, text going elsewhere gets a dated separator line, and JSON is left bare
// so that scripts can parse it.
int draw(Client& c, const std::string& dir, bool json, bool screen, StatusSnapshot* s) {
  if (!readStatus(c, dir, s)) return 1;
  const bool colour = colours(screen);
  std::string text = json ? statusJson(*s) : renderStatus(*s, colour);
  if (screen) text = "\033[H\033[2J" + text;
  else if (!json) text = "---- " + zq::domain::timeStamp(zq::env::wallNow()) + "\n" + text;
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The watch goes on without ending the process, so output to a pipe or file would otherwise sit
  // in the buffer between redraws.
  std::fflush(stdout);
  return 0;
}

}  // namespace

int diagCommand(Client& c, const std::string& name, bool history) {
  // A plain name is taken as a group: "web" becomes "web/ResGroup/NRV.ResourceGroup". A name with
  // a "/" is passed on as it is.
  const std::string resource = name.find('/') != std::string::npos ? name : name + "/ResGroup/NRV.ResourceGroup";
  const std::string report = diagnosis(c, resource + (history ? "/hist" : ""));
  if (report.empty()) {
    std::fprintf(stderr, "zqrmc: no diagnostics of %s\n", resource.c_str());
    return 1;
  }
  const std::string observed = statusLine(report, "Observed");
  std::string nominal = statusLine(report, "(Nominal");
  // The nominal state stands in brackets in the report, so its text ends with the closing one:
  // "(Nominal: Online)" yields "Online)". It is removed only when closing brackets outnumber
  // opening ones, which keeps the bracket of a reason added by statusLine.
  if (!nominal.empty() && nominal.back() == ')' && std::count(nominal.begin(), nominal.end(), ')') >
                                                       std::count(nominal.begin(), nominal.end(), '(')) {
    nominal.pop_back();
  }
  if (!observed.empty()) {
    std::printf("%s: %s%s\n", name.c_str(), observed.c_str(), nominal.empty() ? "" : (", nominal " + nominal).c_str());
    const std::string why = whyOf(report);
    const auto first = [](const std::string& t) { return t.substr(0, t.find(' ')); };
    // Compares first words only, so a reason in brackets does not count as a difference: "Online
    // (x)" against "Online" prints no reason.
    if (!why.empty() && first(observed) != first(nominal)) std::printf("why: %s\n", why.c_str());
    std::printf("\n");
  }
  const std::string text = readableHistory(report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int statusCommand(Client& c, const std::string& dir, bool json, bool watch) {
  const bool screen = !json && ::isatty(STDOUT_FILENO) == 1;
  StatusSnapshot s;
  if (!watch) {
    if (!readStatus(c, dir, &s)) return 1;
    std::string text = json ? statusJson(s) : renderStatus(s, colours(screen));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (draw(c, dir, json, screen, &s) != 0) return 1;
  Client events(0);
  // Events come over a second client opened to the same node as c, so the requests of draw and the
  // stream of events do not share a session.
  if (!events.open(dir, c.node()) || !watchStates(events, s)) return 1;
  std::atomic<bool> changed{false}, closed{false};
  events.link().startReader([&](Frame& f) { changed = changed || f.type == MSG_EVENT; }, [&] { closed = true; });
  for (;;) {
    while (!changed && !closed) zq::env::realSleepFor(std::chrono::milliseconds(50));
    // Tested before redrawing, so a lost connection ends the command even when a change is waiting
    // too.
    if (closed) {
      std::fprintf(stderr, "zqrmc: node %u went down or the domain went away\n", c.node());
      return 1;
    }
    // A failover changes several states at once: one screen for them.
    zq::env::realSleepFor(std::chrono::milliseconds(150));
    // Cleared after the pause and before the read: events during the pause are covered by this
    // redraw, while one that arrives during the read sets the flag again and causes another.
    changed = false;
    if (draw(c, dir, json, screen, &s) != 0) return 1;
  }
}

}  // namespace zq::zqrmc
