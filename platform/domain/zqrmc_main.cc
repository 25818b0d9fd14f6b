// zqrmc: the administrator's RMC command line for the simulated domain.
//
//   zqrmc [-D DIR] [-n K] [--timeout S] list CLASS [-s SELECT] [ATTR ...]
//   zqrmc define CLASS ATTR=VALUE ...          zqrmc undefine CLASS -s SELECT
//   zqrmc define-many CLASS                    (one define per line of standard input, its
//                                               ATTR=VALUE items separated by tabs, all over
//                                               one connection; each answer with its time)
//   zqrmc set CLASS -s SELECT ATTR=VALUE ...   zqrmc set-class CLASS ATTR=VALUE ...
//   zqrmc get-class CLASS [ATTR ...]           (the persistent class attributes; all by default)
//   zqrmc action CLASS -s SELECT NAME [ATTR=VALUE ...] [--node NAME] [--all]
//   zqrmc class-action CLASS NAME [ATTR=VALUE ...]
//   zqrmc online|offline|reset CLASS -s SELECT [--node NAME] [--all] [--failed]
// Commands and actions go to an aggregate rather than to its constituents selected with it, or
// with --node to that node's resources; --all sends them to every resource selected
// (command_targets.h).
//   zqrmc watch CLASS [-s SELECT] [-e EXPR] [--count K] [--follow] [ATTR ...]
//   zqrmc wait CLASS [-s SELECT] EXPR
//   zqrmc classes
//   zqrmc status [--watch] [--json]   (the domain and its automation on one screen: zqrmc_status.h)
//   zqrmc request|cancel|lock|unlock|exclude|include|reset|relate ...   (operator verbs: zqrmc_verbs.h)
// Output: one resource per block, "attribute = value" lines (list -t: a table); errors on
// standard error with the RMC error text and number. A watch without -e prints one
// time-stamped line per OpState change (rmc_output.h). Exit codes: 0 done, 1 failed, 2 bad usage.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/cu/env.h"
#include "platform/cu/program_info.h"
#include "platform/domain/command_targets.h"
#include "platform/domain/domain_config.h"
#include "platform/domain/rmc_output.h"
#include "platform/domain/tool_args.h"
#include "platform/domain/zqrmc_client.h"
#include "platform/domain/zqrmc_status.h"
#include "platform/domain/zqrmc_verbs.h"
#include "platform/expr/expression.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"
#include "platform/rmc/rmc_errors.h"
#include "platform/rmc/wire_value.h"

namespace {

using namespace zq::wire;
using namespace zq::zqrmc;
using zq::domain::ToolOption;

constexpr const char* kUsage =
    "usage: zqrmc [-D DIR] [-n K] [--timeout S] list [-t] CLASS [-s SELECT] [ATTR ...]\n"
    "       zqrmc define CLASS ATTR=VALUE ... | undefine CLASS -s SELECT\n"
    "       zqrmc define-many CLASS   (lines of tab-separated ATTR=VALUE items on standard input)\n"
    "       zqrmc set CLASS -s SELECT ATTR=VALUE ... | set-class CLASS ATTR=VALUE ...\n"
    "       zqrmc get-class CLASS [ATTR ...]\n"
    "       zqrmc action CLASS -s SELECT NAME [ATTR=VALUE ...] [--node NAME] [--all]\n"
    "       zqrmc class-action CLASS NAME [ATTR=VALUE ...]\n"
    "       zqrmc online|offline|reset CLASS -s SELECT [--node NAME] [--all] [--failed]\n"
    "       zqrmc watch CLASS [-s SELECT] [-e EXPR] [--count K] [--follow] [ATTR ...]\n"
    "       zqrmc wait CLASS [-s SELECT] EXPR     (returns once EXPR holds for a resource selected)\n"
    "       zqrmc classes | status [--watch] [--json] | diag GROUP [--history]\n"
    "       zqrmc request GROUP online|offline|move [--to NODE[,NODE...]] [--priority 0|1|2]\n"
    "       zqrmc cancel|lock|unlock GROUP | exclude|include NODE | reset NAME\n"
    "       zqrmc relate SOURCE KIND TARGET[,TARGET...]   (KIND: DependsOn, StartsAfter, ...)\n"
    "-n K: the node to ask (default $ZQ_NODE, else 1); --timeout S: seconds a resource manager may\n"
    "take to answer (default the domain's); list -t: a table; watch without -e: one line per OpState\n"
    "change; without --count it runs until the domain goes away or its node goes down (--follow: it\n"
    "goes on from another node).\n";

struct Args {
  std::string dir, verb, className, select, expr, node;
  uint32_t nodeNumber = 0;
  uint32_t timeout = 0;
  long count = -1;
  bool follow = false;
  bool json = false;
  bool history = false;
  std::string to;
  uint32_t priority = 0;
  bool watchStatus = false;
  bool failed = false;
  bool all = false;
  bool tableForm = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> rest;

  std::vector<ToolOption> options() {
    return {zq::domain::textOption("-D", &dir),
            zq::domain::numberOption("-n", 1, 16383, &nodeNumber),
            zq::domain::numberOption("--timeout", 1, 86400, &timeout),
            zq::domain::textOption("-s", &select),
            zq::domain::textOption("-e", &expr),
            zq::domain::textOption("--node", &node),
            zq::domain::numberOption("--count", 1, 1000000000, &count),
            zq::domain::flagOption("--failed", &failed),
            zq::domain::flagOption("--follow", &follow),
            zq::domain::flagOption("--json", &json),
            zq::domain::flagOption("--history", &history),
            zq::domain::textOption("--to", &to),
            zq::domain::numberOption("--priority", 0, 2, &priority),
            zq::domain::flagOption("--watch", &watchStatus),
            zq::domain::flagOption("--all", &all),
            zq::domain::flagOption("-t", &tableForm),
            zq::domain::flagOption("--help", &help),
            zq::domain::flagOption("--version", &version),
            zq::domain::flagOption("-h", &help)};
  }
};

int usageError(const std::string& why) {
  std::fprintf(stderr, "zqrmc: %s\n%s", why.c_str(), kUsage);
  return 2;
}

void put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void printAttrs(const std::vector<Attr>& attrs) {
  for (const Attr& a : attrs) put("  " + a.name + " = " + zq::domain::displayValue(a.value) + "\n");
}

// Whether word stands right of a comparison in text, as a text meant as a value would.
bool comparedTo(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    size_t k = at;
    while (k > 0 && text[k - 1] == ' ') --k;
    if (k > 0 && std::string("=<>").find(text[k - 1]) != std::string::npos) return true;
  }
  return false;
}

// A selection that cannot be read, or that names an attribute the class does not have, would
// match nothing and look like an empty answer: it is refused before it is sent.
bool checkSelection(Client& c, const Args& a) {
  if (a.select.empty()) return true;
  std::string error;
  auto select = zq::expr::Expression::parse(a.select, &error);
  if (!select) {
    std::fprintf(stderr, "zqrmc: the selection '%s' is not valid: %s\n", a.select.c_str(), error.c_str());
    return false;
  }
  std::map<std::string, uint32_t> types;
  Request q;
  q.kind = RQ_QDEF_DATTR;
  q.className = a.className;
  Response r;
  if (!attrTypes(c, a.className, false, &types) || !c.call(q, &r) || failed(r)) return false;
  for (const Record& rec : r.records) types[rec.text] = rec.dataType;
  for (const std::string& n : select->attributes()) {
    if (types.count(n)) continue;
    std::fprintf(stderr, "zqrmc: the selection '%s' names %s, which is not an attribute of %s%s\n", a.select.c_str(),
                 n.c_str(), a.className.c_str(), comparedTo(a.select, n) ? " (a text is written in double quotes)" : "");
    return false;
  }
  return true;
}

// Node names where an attribute holds nodes: "NodeIDs={node1,node2}" and
// "ExcludedNodes={node2}" as the node ids or the NRV.PeerNode handles they name. False when the
// value is not such a list of names (it is then parsed as it stands); *bad when a name is no node.
bool nodeList(Client& c, const std::string& attr, uint32_t type, const std::string& text, std::string* out,
              std::string* bad) {
  const bool ids = type == DT_UINT64_ARRAY && attr == "NodeIDs";
  const bool handles = type == DT_RSRC_HANDLE_PTR_ARRAY && (attr == "ExcludedNodes" || attr == "ExcludedList");
  if ((!ids && !handles) || text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
  std::vector<std::string> names;
  std::string item;
  for (char ch : text.substr(1, text.size() - 2) + ",") {
    if (ch != ',') {
      if (ch != ' ' && ch != '"') item += ch;
      continue;
    }
    if (!item.empty()) names.push_back(item);
    item.clear();
  }
  // Numbers stay what the parser makes of them (ids, or handles in their text form).
  const bool allNames = std::all_of(names.begin(), names.end(), [](const std::string& n) {
    return !n.empty() && !std::isdigit(static_cast<unsigned char>(n[0]));
  });
  if (names.empty() || !allNames) return false;
  std::vector<uint64_t> idList;
  std::vector<HandleBytes> handleList;
  for (const std::string& n : names) {
    NodeRef node = nodeNamed(c, n);
    if (node.id == 0) {
      *bad = n;
      return true;
    }
    idList.push_back(node.id);
    handleList.push_back(node.handle);
  }
  *out = ids ? encUint64Array(idList) : encHandleArray(handleList);
  return true;
}

// An enumerated attribute's value given by its name ("Relationship=DependsOn") as its number.
bool enumText(const std::string& attr, uint32_t type, std::string* text) {
  if (type != DT_UINT32 || text->empty() || std::isdigit(static_cast<unsigned char>((*text)[0]))) return true;
  uint32_t v = 0;
  if (zq::domain::enumValue(attr, *text, &v)) {
    *text = std::to_string(v);
    return true;
  }
  const std::string names = zq::domain::enumNames(attr);
  if (names.empty()) return true;  // the parser says what is wrong
  std::fprintf(stderr, "zqrmc: \"%s\" is not a value of %s (one of %s, or a number)\n", text->c_str(), attr.c_str(),
               names.c_str());
  return false;
}

bool parseAssignments(Client& c, const std::string& cls, const std::vector<std::string>& items,
                      const std::map<std::string, uint32_t>* types, std::vector<Attr>* out) {
  for (const std::string& item : items) {
    size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "zqrmc: \"%s\" is not ATTR=VALUE\n", item.c_str());
      return false;
    }
    Attr a;
    a.name = item.substr(0, eq);
    std::string text = item.substr(eq + 1), error;
    uint32_t type = DT_SD_PTR;  // action input: one structured-data element per item
    if (types) {
      auto it = types->find(a.name);
      if (it == types->end()) {
        std::fprintf(stderr, "zqrmc: the attribute %s is not defined for %s\n", a.name.c_str(), cls.c_str());
        return false;
      }
      type = it->second;
      std::string bad;
      if (nodeList(c, a.name, type, text, &a.value, &bad)) {
        if (!bad.empty()) {
          std::fprintf(stderr, "zqrmc: %s: no node is named %s\n", a.name.c_str(), bad.c_str());
          return false;
        }
        out->push_back(std::move(a));
        continue;
      }
      if (!enumText(a.name, type, &text)) return false;
    } else {
      text = "{" + text + "}";
    }
    if (!parseValueText(type, text, &a.value, &error)) {
      std::fprintf(stderr, "zqrmc: %s\n", error.c_str());
      return false;
    }
    out->push_back(std::move(a));
  }
  return true;
}

// Action input: the values of the items, in order, as one structured-data value.
std::string actionInput(const std::vector<Attr>& items) {
  std::vector<std::string> elements;
  for (const Attr& a : items) {
    Reader r(a.value);
    r.u32();           // DT_SD_PTR
    r.u32();           // one element
    elements.emplace_back(r.rest());
  }
  return elements.empty() ? std::string() : encStruct(elements);
}

bool selectHandles(Client& c, const Args& a, std::vector<HandleBytes>* out) {
  // One persistent attribute is asked for, Name where the class has one (NRV.ManagedResource has
  // none): a dynamic one would run the monitors of resources nobody watches.
  std::map<std::string, uint32_t> types;
  if (!attrTypes(c, a.className, false, &types)) return false;
  Request q = selectQuery(a.className, a.select, {types.count("Name") || types.empty() ? "Name" : types.begin()->first});
  Response r;
  if (!c.call(q, &r) || failed(r)) return false;
  for (const Record& rec : r.records) out->push_back(rec.handle);
  if (out->empty()) std::fprintf(stderr, "zqrmc: no resource of %s matches\n", a.className.c_str());
  return !out->empty();
}

// Keeps the handles of the resources of the node --node names. A change of an aggregate would
// reach every node, so with --node only that node's own (fixed) resources change.
bool onlyOfNode(Client& c, const Args& a, std::vector<HandleBytes>* handles) {
  uint64_t node = nodeNamed(c, a.node).id;
  if (node == 0) {
    std::fprintf(stderr, "zqrmc: no node is named %s\n", a.node.c_str());
    return false;
  }
  std::erase_if(*handles, [&](const HandleBytes& h) { return !h.isFixed() || h.nodeId() != node; });
  if (handles->empty()) {
    std::fprintf(stderr, "zqrmc: no resource of %s on node %s matches\n", a.className.c_str(), a.node.c_str());
  }
  return !handles->empty();
}

// Narrows the handles a selection matched to those a command, action or undefine goes to. A
// class without aggregates (no AggregateResource attribute) keeps them all.
bool chooseTargets(Client& c, const Args& a, std::vector<HandleBytes>* handles) {
  bool undefine = a.verb == "undefine";
  if (a.verb == "set") return a.node.empty() || onlyOfNode(c, a, handles);
  if (!undefine && a.verb != "online" && a.verb != "offline" && a.verb != "reset" && a.verb != "action") return true;
  uint64_t node = 0;
  if (!undefine && !a.node.empty() && (node = nodeNamed(c, a.node).id) == 0) {
    std::fprintf(stderr, "zqrmc: no node is named %s\n", a.node.c_str());
    return false;
  }
  Request q = selectQuery(a.className, a.select, {"AggregateResource"});
  Response r;
  if (!c.call(q, &r)) return false;
  if (r.records.size() == 1 && r.records[0].errnum == zq::rmc::RMC_ERR_UNKNOWN_ATTR) return true;
  if (failed(r)) return false;
  std::vector<zq::domain::SelectedResource> selected;
  for (const Record& rec : r.records) {
    zq::domain::SelectedResource s{rec.handle, {}};
    for (const Attr& at : rec.attrs) {
      Reader v(at.value);
      if (at.name == "AggregateResource" && v.u32() == DT_RSRC_HANDLE_PTR) s.aggregate = v.handle();
    }
    selected.push_back(s);
  }
  *handles = undefine ? zq::domain::undefineTargets(selected) : zq::domain::commandTargets(selected, node, a.all);
  if (handles->empty()) {
    std::fprintf(stderr, "zqrmc: no resource of %s on node %s matches\n", a.className.c_str(), a.node.c_str());
  }
  return !handles->empty();
}

int perHandle(Client& c, const Args& a, Request base) {
  std::vector<HandleBytes> handles;
  if (!selectHandles(c, a, &handles) || !chooseTargets(c, a, &handles)) return 1;
  int rc = 0;
  for (const HandleBytes& h : handles) {
    Request q = base;
    q.hasHandle = true;
    q.handle = h;
    if (q.kind == RQ_UNDEFINE) q.handles = {h};
    Response r;
    if (!c.call(q, &r) || failed(r)) {
      rc = 1;
      continue;
    }
    std::printf("Resource Handle = %s\n", formatHandle(h).c_str());
    for (const Record& rec : r.records) {
      printAttrs(rec.attrs);
      if (!rec.sd.empty()) put("  Output = " + zq::domain::displayValue(rec.sd) + "\n");
    }
    std::printf("\n");
  }
  return rc;
}

// ---- commands ----

int classes(Client& c, const Args&) {
  Request q;
  q.kind = RQ_QDEF_CLASS;
  Response r;
  if (!c.call(q, &r) || failed(r)) return 1;
  for (const Record& rec : r.records) std::printf("%u %s 0x%x\n", rec.classId, rec.className.c_str(), rec.properties);
  return 0;
}

// Names of the resources whose handles the records hold (beside their own), from the Name
// attribute of their classes, a constituent's with "@" and its node; a class that cannot be
// read names none.
zq::domain::HandleNames handleNames(Client& c, const std::vector<Record>& records) {
  std::set<uint16_t> classIds;
  for (const Record& rec : records) {
    for (const Attr& at : rec.attrs) {
      if (at.name == "ResourceHandle") continue;
      for (const HandleBytes& h : zq::domain::handlesIn(at.value)) classIds.insert(h.classId());
    }
  }
  zq::domain::HandleNames names;
  Request q;
  q.kind = RQ_QDEF_CLASS;
  Response classes;
  if (classIds.empty() || !c.call(q, &classes)) return names;
  const std::map<uint64_t, std::string> nodes = nodeNames(c);
  for (const Record& cls : classes.records) {
    Response r;
    if (!classIds.count(static_cast<uint16_t>(cls.classId)) || !c.call(selectQuery(cls.className, "", {"Name"}), &r)) continue;
    for (const Record& rec : r.records) {
      for (const Attr& at : rec.attrs) {
        if (at.name != "Name" || rec.errnum != 0) continue;
        std::string name = zq::domain::displayValue(at.value);
        auto node = rec.handle.isFixed() ? nodes.find(rec.handle.nodeId()) : nodes.end();
        if (node != nodes.end() && node->second != name) name += "@" + node->second;
        names[formatHandle(rec.handle)] = name;
      }
    }
  }
  return names;
}

int list(Client& c, const Args& a) {
  Request q = selectQuery(a.className, a.select, a.rest);
  Response r;
  if (!c.call(q, &r) || failed(r)) return 1;
  if (a.tableForm) {
    std::vector<std::string> names = a.rest;
    std::vector<std::vector<Attr>> rows;
    for (const Record& rec : r.records) {
      if (names.empty()) {
        for (const Attr& at : rec.attrs) names.push_back(at.name);
      }
      rows.push_back(rec.attrs);
    }
    if (!names.empty()) put(zq::domain::table(names, rows, handleNames(c, r.records)));
    return 0;
  }
  for (const Record& rec : r.records) {
    std::printf("Resource Handle = %s\n", formatHandle(rec.handle).c_str());
    printAttrs(rec.attrs);
    std::printf("\n");
  }
  return 0;
}

// Registers the watch of a on the client's node; false (message printed) when it failed.
bool registerWatch(Client& c, const Args& a, std::map<uint64_t, std::string>* nodes) {
  const bool states = a.expr.empty();
  Request q;
  q.kind = RQ_REG_SELECT;
  q.className = a.className;
  q.select = a.select;
  q.expr = states ? "OpState != OpState@P" : a.expr;
  q.names = a.rest;
  q.options = RQOPT_IMMED_EVAL;
  if (states) {
    std::map<std::string, uint32_t> types;
    if (!attrTypes(c, a.className, false, &types)) return false;
    q.names = {"Name", "OpState"};
    if (types.count("NodeIDs")) q.names.push_back("NodeIDs");
    *nodes = nodeNames(c);
  }
  Response r;
  if (!c.call(q, &r) || failed(r)) return false;
  if (!states) {
    std::printf("Registration = %llu\n\n", static_cast<unsigned long long>(r.records.empty() ? 0 : r.records[0].regId));
  }
  std::fflush(stdout);
  return true;
}

void printEvent(const Args& a, const Event& ev, const std::map<uint64_t, std::string>& nodes) {
  const zq::env::WallTime now = zq::env::wallNow();
  if (a.expr.empty()) {
    put(zq::domain::watchLine(now, ev.attrs, nodes) + (ev.errnum ? "  (error " + oneLine(ev.errmsg) + ")" : "") + "\n");
  } else {
    std::printf("Event flags = %u\nTime = %s\nResource Handle = %s\n", ev.flags, zq::domain::timeStamp(now).c_str(),
                formatHandle(ev.handle).c_str());
    if (ev.errnum) std::printf("  Error = 0x%x %s\n", ev.errnum, oneLine(ev.errmsg).c_str());
    printAttrs(ev.attrs);
    std::printf("\n");
  }
  std::fflush(stdout);
}

// After the session was lost: whether its node went down (the domain still answers) and, with
// --follow, a session on another node that is up, the watch registered there again.
bool watchElsewhere(Client& c, const Args& a, long seen, std::map<uint64_t, std::string>* nodes) {
  const uint32_t lost = c.node();
  std::string error;
  if (c.openNode(a.dir, lost, &error) != Client::Opened::REFUSED) {
    std::fprintf(stderr, "zqrmc: the domain process went away after %ld events\n", seen);
    return false;
  }
  std::fprintf(stderr, "zqrmc: node %u went down after %ld events\n", lost, seen);
  if (!a.follow) return false;
  zq::domain::DomainConfig config;
  if (!config.load(a.dir.empty() ? zq::env::domainFolder() : a.dir, &error)) return false;
  for (const auto& n : config.nodes) {
    if (n.number == lost || c.openNode(a.dir, n.number, &error) != Client::Opened::YES) continue;
    std::fprintf(stderr, "zqrmc: watching from node %u\n", n.number);
    return registerWatch(c, a, nodes);
  }
  std::fprintf(stderr, "zqrmc: no other node is up\n");
  return false;
}

int watch(Client& c, const Args& a) {
  if (a.expr.empty() && !a.rest.empty()) return usageError("watch names attributes only with -e EXPR");
  std::map<uint64_t, std::string> nodes;
  if (!registerWatch(c, a, &nodes)) return 1;
  long seen = 0;
  for (;;) {
    Frame f;
    while ((a.count < 0 || seen < a.count) && c.link().readNext(&f)) {
      Event ev;
      if (f.type != MSG_EVENT || !decode(f.body, &ev)) continue;
      ++seen;
      printEvent(a, ev, nodes);
    }
    if (a.count >= 0 && seen >= a.count) return 0;
    if (!watchElsewhere(c, a, seen, &nodes)) return 1;
  }
}

// Returns once the expression holds for a resource the selection matches: for one already, or
// at its next change. An immediate evaluation reports the current values whatever they are, so
// each event is judged again here.
int waitFor(Client& c, const Args& a) {
  if (a.rest.size() != 1) return usageError("wait CLASS [-s SELECT] EXPR");
  std::string error;
  auto expr = zq::expr::Expression::parse(a.rest[0], &error);
  if (!expr) {
    std::fprintf(stderr, "zqrmc: the expression '%s' is not valid: %s\n", a.rest[0].c_str(), error.c_str());
    return 1;
  }
  Request q;
  q.kind = RQ_REG_SELECT;
  q.className = a.className;
  q.select = a.select;
  q.expr = a.rest[0];
  q.names = expr->attributes();
  q.options = RQOPT_IMMED_EVAL;
  Response r;
  if (!c.call(q, &r) || failed(r)) return 1;
  Frame f;
  while (c.link().readNext(&f)) {
    Event ev;
    if (f.type != MSG_EVENT || !decode(f.body, &ev) || ev.errnum != 0) continue;
    zq::expr::MapSource values;
    for (const Attr& at : ev.attrs) values.setCurrent(at.name, toExpr(at.value));
    if (expr->evaluate(values)) return 0;
  }
  std::fprintf(stderr, "zqrmc: the domain process or node %u went away before %s held\n", c.node(), a.rest[0].c_str());
  return 1;
}

int defineOrSet(Client& c, const Args& a) {
  bool classLevel = a.verb == "set-class";
  if (a.verb == "set" && a.select.empty()) return usageError("set needs -s SELECT");
  std::map<std::string, uint32_t> types;
  if (!attrTypes(c, a.className, classLevel, &types)) return 1;
  Request q;
  q.kind = a.verb == "define" ? RQ_DEFINE : a.verb == "set" ? RQ_SET_P : RQ_SET_PCLASS;
  q.className = a.className;
  if (!parseAssignments(c, a.className, a.rest, &types, &q.attrs)) return 2;
  if (a.verb == "set") return perHandle(c, a, q);
  Response r;
  if (!c.call(q, &r) || failed(r)) return 1;
  if (a.verb == "define") {
    for (const Record& rec : r.records) std::printf("Resource Handle = %s\n", formatHandle(rec.handle).c_str());
  }
  return 0;
}

// Items of one line of define-many: separated by tabs, so that values may hold blanks.
std::vector<std::string> tabItems(const std::string& line) {
  std::vector<std::string> items;
  size_t from = 0;
  while (from <= line.size()) {
    size_t tab = line.find('\t', from);
    if (tab == std::string::npos) tab = line.size();
    if (tab > from) items.push_back(line.substr(from, tab - from));
    from = tab + 1;
  }
  return items;
}

// Many defines over one connection, in the order of the lines; the first refused one ends the
// run. Each answer line carries the milliseconds the define took, so that a caller can see how
// the cost of a define grows with the policy.
int defineMany(Client& c, const Args& a) {
  if (!a.rest.empty()) return usageError("define-many reads its definitions from standard input");
  std::map<std::string, uint32_t> types;
  if (!attrTypes(c, a.className, false, &types)) return 1;
  std::string line;
  for (int ch = 0; ch != EOF;) {
    ch = std::getchar();
    if (ch != EOF && ch != '\n') {
      line.push_back(static_cast<char>(ch));
      continue;
    }
    const std::vector<std::string> items = tabItems(line);
    line.clear();
    if (items.empty()) continue;
    Request q;
    q.kind = RQ_DEFINE;
    q.className = a.className;
    if (!parseAssignments(c, a.className, items, &types, &q.attrs)) return 2;
    const auto began = zq::env::monoNow();
    Response r;
    if (!c.call(q, &r) || failed(r)) return 1;
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(zq::env::monoNow() - began).count();
    for (const Record& rec : r.records) {
      std::printf("Resource Handle = %s took %lld.%03lld ms\n", formatHandle(rec.handle).c_str(),
                  static_cast<long long>(took / 1000), static_cast<long long>(took % 1000));
    }
  }
  return 0;
}

// The persistent class attributes named (all of the class when none is), one line each.
int getClass(Client& c, const Args& a) {
  Request q;
  q.kind = RQ_QUERY_PCLASS;
  q.className = a.className;
  q.names = a.rest;
  if (q.names.empty()) {
    std::map<std::string, uint32_t> types;
    if (!attrTypes(c, a.className, true, &types)) return 1;
    for (const auto& t : types) q.names.push_back(t.first);
  }
  if (q.names.empty()) {
    std::fprintf(stderr, "zqrmc: %s has no persistent class attributes\n", a.className.c_str());
    return 0;
  }
  Response r;
  if (!c.call(q, &r) || failed(r)) return 1;
  std::set<std::string> answered;
  for (const Record& rec : r.records) {
    printAttrs(rec.attrs);
    for (const Attr& at : rec.attrs) answered.insert(at.name);
  }
  // The resource manager answers nothing for an attribute that holds no value.
  for (const std::string& n : q.names) {
    if (!answered.count(n)) put("  " + n + " = (no value)\n");
  }
  return 0;
}

int undefine(Client& c, const Args& a) {
  if (a.select.empty()) return usageError("undefine needs -s SELECT");
  Request q;
  q.kind = RQ_UNDEFINE;
  return perHandle(c, a, q);
}

int action(Client& c, const Args& a) {
  if (a.rest.empty()) return usageError(a.verb + " needs the action's NAME");
  bool resource = a.verb == "action";
  if (resource && a.select.empty()) return usageError("action needs -s SELECT");
  Request q;
  q.kind = resource ? RQ_RES_ACTION : RQ_CLASS_ACTION;
  q.className = a.className;
  q.action = a.rest[0];
  std::vector<Attr> items;
  if (!parseAssignments(c, a.className, std::vector<std::string>(a.rest.begin() + 1, a.rest.end()), nullptr, &items)) {
    return 2;
  }
  q.sd = actionInput(items);
  if (resource) return perHandle(c, a, q);
  Response r;
  if (!c.call(q, &r) || failed(r)) return 1;
  for (const Record& rec : r.records) {
    if (!rec.sd.empty()) put("Output = " + zq::domain::displayValue(rec.sd) + "\n");
  }
  return 0;
}

int command(Client& c, const Args& a) {
  if (a.select.empty()) return usageError(a.verb + " needs -s SELECT");
  if (!a.rest.empty()) return usageError(a.verb + ": unexpected \"" + a.rest[0] + "\"");
  Request q;
  q.kind = a.verb == "online" ? RQ_ONLINE : a.verb == "offline" ? RQ_OFFLINE : RQ_RESET;
  if (!a.node.empty()) q.names = {nodeNamed(c, a.node).name};
  if (a.failed) q.options = 1;  // MC_OFFLINE_OPTS_FAILED
  return perHandle(c, a, q);
}

int status(Client& c, const Args& a) { return statusCommand(c, a.dir, a.json, a.watchStatus); }
int diag(Client& c, const Args& a) { return diagCommand(c, a.className, a.history); }

struct Command {
  const char* verb;
  bool needsClass;
  bool takesNode;  // --node narrows it to one node's resources
  int (*run)(Client& c, const Args& a);
};

const Command kCommands[] = {
    {"classes", false, false, classes},   {"status", false, false, status},
    {"diag", true, false, diag},
    {"list", true, false, list},
    {"watch", true, false, watch},        {"wait", true, false, waitFor},
    {"define", true, false, defineOrSet}, {"define-many", true, false, defineMany},
    {"set", true, true, defineOrSet},     {"set-class", true, false, defineOrSet},
    {"get-class", true, false, getClass}, {"undefine", true, false, undefine},
    {"action", true, true, action},       {"class-action", true, false, action},
    {"online", true, true, command},      {"offline", true, true, command},
    {"reset", true, true, command},
};

}  // namespace

int main(int argc, char** argv) {
  Args a;
  std::vector<std::string> words;
  std::string error;
  if (!zq::domain::parseToolOptions(std::vector<std::string>(argv + 1, argv + argc), a.options(), &words, &error)) {
    return usageError(error);
  }
  if (a.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (a.version) {
    std::printf("zqrmc %s\n", zq::cu::kReleaseVersion);
    return 0;
  }
  if (words.empty()) return usageError("no command");
  if (isOperatorVerb(words[0], std::vector<std::string>(words.begin() + 1, words.end()))) {
    if (!a.node.empty()) return usageError(words[0] + " does not take --node");
    Client c(a.timeout);
    if (!c.open(a.dir, a.nodeNumber)) return 1;
    return operatorVerb(c, words[0], std::vector<std::string>(words.begin() + 1, words.end()), {a.to, a.priority});
  }
  const Command* cmd = nullptr;
  for (const Command& c : kCommands) {
    if (words[0] == c.verb) cmd = &c;
  }
  if (!cmd) return usageError("unknown command \"" + words[0] + "\"");
  a.verb = words[0];
  if (!a.node.empty() && !cmd->takesNode) return usageError(a.verb + " does not take --node");
  if (cmd->needsClass) {
    if (words.size() < 2) return usageError(a.verb + " needs a CLASS");
    a.className = words[1];
    a.rest.assign(words.begin() + 2, words.end());
  } else if (words.size() > 1) {
    return usageError(a.verb + ": unexpected \"" + words[1] + "\"");
  }
  Client c(a.timeout);
  if (!c.open(a.dir, a.nodeNumber)) return 1;
  if (cmd->needsClass && !checkSelection(c, a)) return 1;
  return cmd->run(c, a);
}
