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
//   zqrmc watch CLASS [-s SELECT] [-e EXPR] [--count K] [ATTR ...]
//   zqrmc classes
// Output: one resource per block, "attribute = value" lines (list -t: a table); errors on
// standard error with the RMC error text and number. A watch without -e prints one
// time-stamped line per OpState change (rmc_output.h). Exit codes: 0 done, 1 failed, 2 bad usage.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/cu/env.h"
#include "platform/domain/command_targets.h"
#include "platform/domain/domain_config.h"
#include "platform/domain/rmc_output.h"
#include "platform/domain/tool_args.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"
#include "platform/rmc/rmc_errors.h"
#include "platform/rmc/wire_value.h"

namespace {

using namespace zq::wire;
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
    "       zqrmc watch CLASS [-s SELECT] [-e EXPR] [--count K] [ATTR ...]\n"
    "       zqrmc classes\n"
    "-n K: the node to ask (default $ZQ_NODE, else 1); --timeout S: seconds a resource manager may\n"
    "take to answer (default the domain's); list -t: a table; watch without -e: one line per OpState\n"
    "change; without --count it runs until the domain goes away.\n";

struct Args {
  std::string dir, verb, className, select, expr, node;
  uint32_t nodeNumber = 0;
  uint32_t timeout = 0;
  long count = -1;
  bool failed = false;
  bool all = false;
  bool tableForm = false;
  bool help = false;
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
            zq::domain::flagOption("--all", &all),
            zq::domain::flagOption("-t", &tableForm),
            zq::domain::flagOption("--help", &help),
            zq::domain::flagOption("-h", &help)};
  }
};

int usageError(const std::string& why) {
  std::fprintf(stderr, "zqrmc: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// Message texts from catalogs end with a newline; the error number follows on the same line.
std::string oneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class Client {
 public:
  explicit Client(const Args& a) : iv_timeout(a.timeout) {}
  bool open(const Args& a) {
    Hello h;
    h.role = ROLE_TOOL;
    h.node = a.nodeNumber ? a.nodeNumber : zq::env::nodeNumber();
    h.pid = static_cast<uint32_t>(::getpid());
    h.program = "zqrmc";
    HelloAck ack;
    std::string error;
    if (!iv_link.open(a.dir, FAMILY_RMC, h, &ack, &error)) {
      std::fprintf(stderr, "zqrmc: %s\n", error.c_str());
      return false;
    }
    return true;
  }
  // One request; false (message printed) when it failed as a whole.
  bool call(Request req, Response* resp) {
    req.timeout = iv_timeout;
    Frame reply;
    if (!iv_link.call(FAMILY_RMC, MSG_REQUEST, ++iv_seq, encode(req), &reply) || !decode(reply.body, resp)) {
      std::fprintf(stderr, "zqrmc: the domain process did not answer\n");
      return false;
    }
    return true;
  }
  DomainLink& link() { return iv_link; }

 private:
  DomainLink iv_link;
  uint32_t iv_seq = 1;
  uint32_t iv_timeout;
};

bool failed(const Response& r) {
  bool bad = false;
  for (const Record& rec : r.records) {
    if (rec.errnum == 0) continue;
    std::fprintf(stderr, "zqrmc: %s (error 0x%x)\n", oneLine(rec.errmsg).c_str(), rec.errnum);
    bad = true;
  }
  return bad;
}

void put(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void printAttrs(const std::vector<Attr>& attrs) {
  for (const Attr& a : attrs) put("  " + a.name + " = " + zq::domain::displayValue(a.value) + "\n");
}

// Types of the attributes of a class (class or resource level).
bool attrTypes(Client& c, const std::string& cls, bool classLevel, std::map<std::string, uint32_t>* out) {
  Request q;
  q.kind = RQ_QDEF_PATTR;
  q.className = cls;
  q.options = classLevel ? RQOPT_CLASS_LEVEL : 0;
  Response r;
  if (!c.call(q, &r) || failed(r)) return false;
  for (const Record& rec : r.records) (*out)[rec.text] = rec.dataType;
  return true;
}

bool parseAssignments(const std::vector<std::string>& items, const std::map<std::string, uint32_t>* types,
                      std::vector<Attr>* out) {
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
        std::fprintf(stderr, "zqrmc: the attribute %s is not defined for the class\n", a.name.c_str());
        return false;
      }
      type = it->second;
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

// A query of the attributes named of the resources of cls that select matches.
Request selectQuery(const std::string& cls, const std::string& select, std::vector<std::string> names) {
  Request q;
  q.kind = RQ_QUERY_SELECT;
  q.className = cls;
  q.select = select;
  q.names = std::move(names);
  return q;
}

bool selectHandles(Client& c, const Args& a, std::vector<HandleBytes>* out) {
  Request q = selectQuery(a.className, a.select, {"Name"});
  Response r;
  if (!c.call(q, &r) || failed(r)) return false;
  for (const Record& rec : r.records) out->push_back(rec.handle);
  if (out->empty()) std::fprintf(stderr, "zqrmc: no resource of %s matches\n", a.className.c_str());
  return !out->empty();
}

// The id of the node named name (its NRV.PeerNode), 0 when there is none.
uint64_t nodeIdNamed(Client& c, const std::string& name) {
  Request q = selectQuery("NRV.PeerNode", "Name == \"" + name + "\"", {"NodeIDs"});
  Response r;
  if (!c.call(q, &r) || r.records.size() != 1) return 0;
  for (const Attr& at : r.records[0].attrs) {
    Reader v(at.value);
    if (at.name != "NodeIDs" || v.u32() != DT_UINT64_ARRAY || v.u32() < 1) continue;
    uint64_t id = v.u64();
    return v.ok() ? id : 0;
  }
  return 0;
}

// Narrows the handles a selection matched to those a command, action or undefine goes to. A
// class without aggregates (no AggregateResource attribute) keeps them all.
bool chooseTargets(Client& c, const Args& a, std::vector<HandleBytes>* handles) {
  bool undefine = a.verb == "undefine";
  if (!undefine && a.verb != "online" && a.verb != "offline" && a.verb != "reset" && a.verb != "action") return true;
  uint64_t node = 0;
  if (!undefine && !a.node.empty() && (node = nodeIdNamed(c, a.node)) == 0) {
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

// Node id -> node name, from NRV.PeerNode (empty when the class cannot be read).
std::map<uint64_t, std::string> nodeNames(Client& c) {
  std::map<uint64_t, std::string> names;
  Response r;
  if (!c.call(selectQuery("NRV.PeerNode", "", {"Name", "NodeIDs"}), &r)) return names;
  for (const Record& rec : r.records) {
    std::string name;
    uint64_t id = 0;
    for (const Attr& at : rec.attrs) {
      Reader v(at.value);
      if (at.name == "Name") name = zq::domain::displayValue(at.value);
      if (at.name == "NodeIDs" && v.u32() == DT_UINT64_ARRAY && v.u32() >= 1) id = v.u64();
    }
    if (id != 0) names[id] = name;
  }
  return names;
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

int watch(Client& c, const Args& a) {
  const bool states = a.expr.empty();
  Request q;
  q.kind = RQ_REG_SELECT;
  q.className = a.className;
  q.select = a.select;
  q.expr = states ? "OpState != OpState@P" : a.expr;
  q.names = a.rest;
  q.options = RQOPT_IMMED_EVAL;
  std::map<uint64_t, std::string> nodes;
  if (states) {
    if (!a.rest.empty()) return usageError("watch names attributes only with -e EXPR");
    std::map<std::string, uint32_t> types;
    if (!attrTypes(c, a.className, false, &types)) return 1;
    q.names = {"Name", "OpState"};
    if (types.count("NodeIDs")) q.names.push_back("NodeIDs");
    nodes = nodeNames(c);
  }
  Response r;
  if (!c.call(q, &r) || failed(r)) return 1;
  if (!states) {
    std::printf("Registration = %llu\n\n", static_cast<unsigned long long>(r.records.empty() ? 0 : r.records[0].regId));
  }
  std::fflush(stdout);
  long seen = 0;
  Frame f;
  while ((a.count < 0 || seen < a.count) && c.link().readNext(&f)) {
    Event ev;
    if (f.type != MSG_EVENT || !decode(f.body, &ev)) continue;
    ++seen;
    const zq::env::WallTime now = zq::env::wallNow();
    if (states) {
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
  if (a.count >= 0 && seen >= a.count) return 0;
  std::fprintf(stderr, "zqrmc: the domain process went away after %ld events\n", seen);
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
  if (!parseAssignments(a.rest, &types, &q.attrs)) return 2;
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
    if (!parseAssignments(items, &types, &q.attrs)) return 2;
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
  Response r;
  if (!c.call(q, &r) || failed(r)) return 1;
  for (const Record& rec : r.records) printAttrs(rec.attrs);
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
  if (!parseAssignments(std::vector<std::string>(a.rest.begin() + 1, a.rest.end()), nullptr, &items)) return 2;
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
  if (!a.node.empty()) q.names = {a.node};
  if (a.failed) q.options = 1;  // MC_OFFLINE_OPTS_FAILED
  return perHandle(c, a, q);
}

struct Command {
  const char* verb;
  bool needsClass;
  int (*run)(Client& c, const Args& a);
};

const Command kCommands[] = {
    {"classes", false, classes},   {"list", true, list},       {"watch", true, watch},
    {"define", true, defineOrSet}, {"set", true, defineOrSet}, {"set-class", true, defineOrSet},
    {"define-many", true, defineMany},
    {"get-class", true, getClass},
    {"undefine", true, undefine},  {"action", true, action},   {"class-action", true, action},
    {"online", true, command},     {"offline", true, command}, {"reset", true, command},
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
  if (words.empty()) return usageError("no command");
  const Command* cmd = nullptr;
  for (const Command& c : kCommands) {
    if (words[0] == c.verb) cmd = &c;
  }
  if (!cmd) return usageError("unknown command \"" + words[0] + "\"");
  a.verb = words[0];
  if (cmd->needsClass) {
    if (words.size() < 2) return usageError(a.verb + " needs a CLASS");
    a.className = words[1];
    a.rest.assign(words.begin() + 2, words.end());
  } else if (words.size() > 1) {
    return usageError(a.verb + ": unexpected \"" + words[1] + "\"");
  }
  Client c(a);
  if (!c.open(a)) return 1;
  return cmd->run(c, a);
}
