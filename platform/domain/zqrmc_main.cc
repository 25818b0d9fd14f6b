// zqrmc: the administrator's RMC command line for the simulated domain.
//
//   zqrmc [-D DIR] [-n K] list CLASS [-s SELECT] [ATTR ...]
//   zqrmc define CLASS ATTR=VALUE ...          zqrmc undefine CLASS -s SELECT
//   zqrmc set CLASS -s SELECT ATTR=VALUE ...   zqrmc set-class CLASS ATTR=VALUE ...
//   zqrmc action CLASS -s SELECT NAME [ATTR=VALUE ...] [--node NAME] [--all]
//   zqrmc class-action CLASS NAME [ATTR=VALUE ...]
//   zqrmc online|offline|reset CLASS -s SELECT [--node NAME] [--all] [--failed]
// Commands and actions go to an aggregate rather than to its constituents selected with it, or
// with --node to that node's resources; --all sends them to every resource selected
// (command_targets.h).
//   zqrmc watch CLASS [-s SELECT] -e EXPR [--count K] [ATTR ...]
//   zqrmc classes
// Output: one resource per block, "attribute = value" lines; errors on standard error with a
// non-zero exit code.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/domain/command_targets.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"
#include "platform/rmc/wire_value.h"

namespace {

using namespace zq::wire;

struct Args {
  std::string dir, verb, className, select, expr, node, action;
  uint32_t nodeNumber = 0;
  long count = -1;
  bool failed = false;
  bool all = false;
  std::vector<std::string> rest;
};

int usage() {
  std::fprintf(stderr,
               "usage: zqrmc [-D DIR] [-n K] list CLASS [-s SELECT] [ATTR ...]\n"
               "       zqrmc define CLASS ATTR=VALUE ... | undefine CLASS -s SELECT\n"
               "       zqrmc set CLASS -s SELECT ATTR=VALUE ... | set-class CLASS ATTR=VALUE ...\n"
               "       zqrmc action CLASS -s SELECT NAME [ATTR=VALUE ...] [--node NAME] [--all]\n"
               "       zqrmc class-action CLASS NAME [ATTR=VALUE ...]\n"
               "       zqrmc online|offline|reset CLASS -s SELECT [--node NAME] [--all] [--failed]\n"
               "       zqrmc watch CLASS [-s SELECT] -e EXPR [--count K] [ATTR ...]\n"
               "       zqrmc classes\n");
  return 2;
}

class Client {
 public:
  bool open(const Args& a) {
    Hello h;
    h.role = ROLE_TOOL;
    const char* env = std::getenv("ZQ_NODE");
    h.node = a.nodeNumber ? a.nodeNumber : env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 1;
    h.pid = static_cast<uint32_t>(::getpid());
    h.program = "zqrmc";
    HelloAck ack;
    std::string error;
    if (!link_.open(a.dir, FAMILY_RMC, h, &ack, &error)) {
      std::fprintf(stderr, "zqrmc: %s\n", error.c_str());
      return false;
    }
    return true;
  }
  // One request; false (message printed) when it failed as a whole.
  bool call(const Request& req, Response* resp) {
    Frame reply;
    if (!link_.call(FAMILY_RMC, MSG_REQUEST, ++seq_, encode(req), &reply) || !decode(reply.body, resp)) {
      std::fprintf(stderr, "zqrmc: the domain process did not answer\n");
      return false;
    }
    return true;
  }
  DomainLink& link() { return link_; }

 private:
  DomainLink link_;
  uint32_t seq_ = 1;
};

bool failed(const Response& r, bool all = true) {
  bool bad = false;
  for (const Record& rec : r.records) {
    if (rec.errnum == 0) continue;
    std::fprintf(stderr, "zqrmc: %s (error 0x%x)\n", rec.errmsg.c_str(), rec.errnum);
    bad = true;
    if (!all) break;
  }
  return bad;
}

void printAttrs(const std::vector<Attr>& attrs) {
  for (const Attr& a : attrs) std::printf("  %s = %s\n", a.name.c_str(), valueText(a.value).c_str());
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

// Narrows the handles a selection matched to those a command, action or undefine goes to.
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

int list(Client& c, const Args& a) {
  Request q = selectQuery(a.className, a.select, a.rest);
  Response r;
  if (!c.call(q, &r) || failed(r)) return 1;
  for (const Record& rec : r.records) {
    std::printf("Resource Handle = %s\n", formatHandle(rec.handle).c_str());
    printAttrs(rec.attrs);
    std::printf("\n");
  }
  return 0;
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
      if (!rec.sd.empty()) std::printf("  Output = %s\n", valueText(rec.sd).c_str());
    }
    std::printf("\n");
  }
  return rc;
}

int watch(Client& c, const Args& a) {
  Request q;
  q.kind = RQ_REG_SELECT;
  q.className = a.className;
  q.select = a.select;
  q.expr = a.expr;
  q.names = a.rest;
  q.options = RQOPT_IMMED_EVAL;
  Response r;
  if (!c.call(q, &r) || failed(r)) return 1;
  std::printf("Registration = %llu\n\n", static_cast<unsigned long long>(r.records.empty() ? 0 : r.records[0].regId));
  std::fflush(stdout);
  long seen = 0;
  Frame f;
  while ((a.count < 0 || seen < a.count) && c.link().readNext(&f)) {
    Event ev;
    if (f.type != MSG_EVENT || !decode(f.body, &ev)) continue;
    ++seen;
    std::printf("Event flags = %u\nResource Handle = %s\n", ev.flags, formatHandle(ev.handle).c_str());
    if (ev.errnum) std::printf("  Error = 0x%x %s\n", ev.errnum, ev.errmsg.c_str());
    printAttrs(ev.attrs);
    std::printf("\n");
    std::fflush(stdout);
  }
  return a.count < 0 || seen >= a.count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> words;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& s = args[k];
    bool more = k + 1 < args.size();
    if (s == "-D" && more) a.dir = args[++k];
    else if (s == "-n" && more) a.nodeNumber = static_cast<uint32_t>(std::strtoul(args[++k].c_str(), nullptr, 10));
    else if (s == "-s" && more) a.select = args[++k];
    else if (s == "-e" && more) a.expr = args[++k];
    else if (s == "--node" && more) a.node = args[++k];
    else if (s == "--count" && more) a.count = std::strtol(args[++k].c_str(), nullptr, 10);
    else if (s == "--failed") a.failed = true;
    else if (s == "--all") a.all = true;
    else words.push_back(s);
  }
  if (words.empty()) return usage();
  a.verb = words[0];
  if (a.verb != "classes") {
    if (words.size() < 2) return usage();
    a.className = words[1];
    a.rest.assign(words.begin() + 2, words.end());
  }
  Client c;
  if (!c.open(a)) return 1;
  if (a.verb == "classes") {
    Request q;
    q.kind = RQ_QDEF_CLASS;
    Response r;
    if (!c.call(q, &r) || failed(r)) return 1;
    for (const Record& rec : r.records) std::printf("%u %s 0x%x\n", rec.classId, rec.className.c_str(), rec.properties);
    return 0;
  }
  if (a.verb == "list") return list(c, a);
  if (a.verb == "watch") {
    if (a.expr.empty()) return usage();
    return watch(c, a);
  }
  if (a.verb == "define" || a.verb == "set" || a.verb == "set-class") {
    std::map<std::string, uint32_t> types;
    if (!attrTypes(c, a.className, a.verb == "set-class", &types)) return 1;
    Request q;
    q.kind = a.verb == "define" ? RQ_DEFINE : a.verb == "set" ? RQ_SET_P : RQ_SET_PCLASS;
    q.className = a.className;
    if (!parseAssignments(a.rest, &types, &q.attrs)) return 2;
    if (a.verb == "set") {
      if (a.select.empty()) return usage();
      return perHandle(c, a, q);
    }
    Response r;
    if (!c.call(q, &r) || failed(r)) return 1;
    if (a.verb == "define") {
      for (const Record& rec : r.records) std::printf("Resource Handle = %s\n", formatHandle(rec.handle).c_str());
    }
    return 0;
  }
  if (a.verb == "undefine") {
    if (a.select.empty()) return usage();
    Request q;
    q.kind = RQ_UNDEFINE;
    return perHandle(c, a, q);
  }
  if (a.verb == "action" || a.verb == "class-action") {
    if (a.rest.empty()) return usage();
    Request q;
    q.kind = a.verb == "action" ? RQ_RES_ACTION : RQ_CLASS_ACTION;
    q.className = a.className;
    q.action = a.rest[0];
    std::vector<Attr> items;
    if (!parseAssignments(std::vector<std::string>(a.rest.begin() + 1, a.rest.end()), nullptr, &items)) return 2;
    q.sd = actionInput(items);
    if (q.kind == RQ_RES_ACTION) {
      if (a.select.empty()) return usage();
      return perHandle(c, a, q);
    }
    Response r;
    if (!c.call(q, &r) || failed(r)) return 1;
    for (const Record& rec : r.records) {
      if (!rec.sd.empty()) std::printf("Output = %s\n", valueText(rec.sd).c_str());
    }
    return 0;
  }
  if (a.verb == "online" || a.verb == "offline" || a.verb == "reset") {
    if (a.select.empty()) return usage();
    Request q;
    q.kind = a.verb == "online" ? RQ_ONLINE : a.verb == "offline" ? RQ_OFFLINE : RQ_RESET;
    if (!a.node.empty()) q.names = {a.node};
    if (a.failed) q.options = 1;  // MC_OFFLINE_OPTS_FAILED
    return perHandle(c, a, q);
  }
  return usage();
}
