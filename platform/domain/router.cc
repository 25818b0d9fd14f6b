#include "platform/domain/router.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/domain/event_hub.h"
#include "platform/domain/platform_classes.h"
#include "platform/domain/supervisor.h"
#include "platform/expr/expression.h"
#include "platform/rmc/rmc_errors.h"
#include "platform/rmc/wire_value.h"

namespace zq::domain {

using namespace zq::wire;

namespace {

// A call its resource manager did not answer in time, or that was not passed on to it.
bool unanswered(uint32_t errnum) { return errnum == rmc::RMC_ERR_TIMED_OUT || errnum == rmc::RMC_ERR_RM_BUSY; }

Response errorResponse(uint32_t kind, uint32_t errnum, const std::string& text = {}) {
  Response r;
  r.kind = kind;
  Record rec;
  rec.errnum = errnum;
  rec.errmsg = text.empty() ? rmc::rmcErrorText(errnum) : text;
  r.records.push_back(rec);
  return r;
}

const std::vector<AttrDef>* listFor(const ClassDef& d, uint32_t kind) {
  switch (kind) {
    case RQ_QUERY_P: case RQ_SET_P: case RQ_DEFINE: return &d.persResource;
    case RQ_QUERY_D: return &d.dynResource;
    case RQ_QUERY_PCLASS: case RQ_SET_PCLASS: return &d.persClass;
    case RQ_QUERY_DCLASS: return &d.dynClass;
    default: return nullptr;
  }
}

// Names of the client's request to the ids of the class definition; false and *bad when one is
// not defined.
bool toIds(const ClassDef& d, Request& req, std::string* bad) {
  if (req.kind == RQ_RES_ACTION || req.kind == RQ_CLASS_ACTION) {
    const auto& actions = req.kind == RQ_RES_ACTION ? d.resourceActions : d.classActions;
    for (const ActionDef& a : actions) {
      if (a.name == req.action) req.actionIndex = a.index;
    }
    if (req.actionIndex < 0) {
      *bad = "action " + req.action;
      return false;
    }
    return true;
  }
  const std::vector<AttrDef>* list = listFor(d, req.kind);
  if (!list) return true;
  req.ids.clear();
  for (const std::string& n : req.names) {
    const AttrDef* a = findAttr(*list, n);
    if (!a) {
      *bad = "attribute " + n;
      return false;
    }
    req.ids.push_back(a->id);
  }
  for (Attr& v : req.attrs) {
    const AttrDef* a = v.name.empty() ? findAttr(*list, v.id) : findAttr(*list, v.name);
    if (!a) {
      *bad = "attribute " + v.name;
      return false;
    }
    v.id = a->id;
  }
  return true;
}

// The refusal of a name toIds did not find; an unknown action lists the ones there are.
std::string unknownName(const ClassDef& d, const Request& req, const std::string& bad, const std::string& className) {
  std::string text = "the " + bad + " is not defined for " + className;
  if (req.kind != RQ_RES_ACTION && req.kind != RQ_CLASS_ACTION) return text;
  std::string known;
  for (const ActionDef& a : req.kind == RQ_RES_ACTION ? d.resourceActions : d.classActions) {
    known += (known.empty() ? "" : ", ") + a.name;
  }
  return text + (known.empty() ? " (it has none)" : " (its actions: " + known + ")");
}

void toNames(const ClassDef& d, uint32_t kind, std::vector<Record>& records) {
  const std::vector<AttrDef>* list = listFor(d, kind);
  if (!list) return;
  for (Record& r : records) {
    for (Attr& a : r.attrs) {
      const AttrDef* def = a.name.empty() ? findAttr(*list, a.id) : nullptr;
      if (def) a.name = def->name;
    }
  }
}

Response fromCall(uint32_t kind, CallResult r) {
  if (r.errnum != 0) return errorResponse(kind, r.errnum, r.errmsg);
  Response resp;
  resp.kind = kind;
  resp.records = std::move(r.records);
  return resp;
}

}  // namespace

Response Router::serve(const ConnPtr& client, Request& req) {
  uint32_t node = client->node;
  switch (req.kind) {
    case RQ_CLASS_NAME: {
      ClassEntry e;
      if (!iv_server.classes().entry(req.classId, &e)) return errorResponse(req.kind, rmc::RMC_ERR_UNKNOWN_CLASS);
      Response r;
      r.kind = req.kind;
      Record rec;
      rec.classId = e.id;
      rec.className = e.name;
      rec.properties = e.properties;
      r.records.push_back(rec);
      return r;
    }
    case RQ_QDEF_CLASS: return qdefClasses(req);
    case RQ_QDEF_PATTR: case RQ_QDEF_DATTR: return qdefAttrs(req);
    case RQ_ENUMERATE: case RQ_DEFINE: case RQ_QUERY_PCLASS: case RQ_SET_PCLASS: case RQ_CLASS_ACTION:
    case RQ_QUERY_DCLASS: case RQ_ENUMERATE_SELECT:
      return classRequest(node, req);
    case RQ_VALIDATE: case RQ_UNDEFINE: return handleList(node, req);
    case RQ_QUERY_P: case RQ_QUERY_D: case RQ_SET_P: case RQ_RES_ACTION: case RQ_ONLINE: case RQ_OFFLINE:
    case RQ_RESET:
      return handleRequest(node, req);
    case RQ_UNREG: {
      uint32_t err = iv_server.hub().unregister(client, req.regId);
      Response r = errorResponse(req.kind, err, err ? "no such registration" : "");
      r.records[0].regId = req.regId;
      return r;
    }
    case RQ_QUERY_SELECT: return querySelect(node, req);
    case RQ_PEER: return fromCall(req.kind, iv_server.callPeer(client, std::move(req)));
    default: return errorResponse(req.kind, rmc::RMC_ERR_BAD_REQUEST, "unknown request kind " + std::to_string(req.kind));
  }
}

Response Router::classRequest(uint32_t node, Request& req) {
  uint16_t classId = iv_server.classes().idOf(req.className, false);
  if (!classId) return errorResponse(req.kind, rmc::RMC_ERR_UNKNOWN_CLASS, "the resource class " + req.className + " is not defined");
  auto def = iv_server.classes().def(classId);
  if (!def) return errorResponse(req.kind, rmc::RMC_ERR_UNREACHABLE, "no resource manager serves " + req.className);
  std::string bad;
  if (!toIds(*def, req, &bad)) {
    return errorResponse(req.kind, req.kind == RQ_CLASS_ACTION ? rmc::RMC_ERR_UNKNOWN_ACTION : rmc::RMC_ERR_UNKNOWN_ATTR,
                         unknownName(*def, req, bad, req.className));
  }
  if (req.kind == RQ_ENUMERATE_SELECT && !req.select.empty()) {
    std::string error;
    if (!expr::Expression::parse(req.select, &error)) return errorResponse(req.kind, rmc::RMC_ERR_BAD_SELECT, error);
  }
  uint32_t kind = req.kind;
  CallResult r = iv_server.callClass(node, classId, std::move(req));
  toNames(*def, kind, r.records);
  return fromCall(kind, std::move(r));
}

Response Router::handleRequest(uint32_t node, Request& req) {
  if (!req.hasHandle) return errorResponse(req.kind, rmc::RMC_ERR_BAD_REQUEST, "no resource handle");
  uint16_t classId = req.handle.classId();
  auto def = iv_server.classes().def(classId);
  ClassEntry e;
  if (!iv_server.classes().entry(classId, &e)) return errorResponse(req.kind, rmc::RMC_ERR_NO_RESOURCE);
  if (!def) return errorResponse(req.kind, rmc::RMC_ERR_UNREACHABLE, "no resource manager serves " + e.name);
  std::string bad;
  if (!toIds(*def, req, &bad)) {
    return errorResponse(req.kind, req.kind == RQ_RES_ACTION ? rmc::RMC_ERR_UNKNOWN_ACTION : rmc::RMC_ERR_UNKNOWN_ATTR,
                         unknownName(*def, req, bad, e.name));
  }
  uint32_t kind = req.kind;
  HandleBytes h = req.handle;
  CallResult r;
  if (kind == RQ_ONLINE && !req.names.empty()) {
    // A command for one node goes to that node's control point.
    const NodeConfig* target = nullptr;
    DomainConfig cfg = iv_server.config();
    target = cfg.nodeByContact(req.names[0]);
    if (!target) return errorResponse(kind, rmc::RMC_ERR_UNREACHABLE, "no node " + req.names[0]);
    r = iv_server.callClass(target->number, classId, std::move(req));
  } else {
    r = iv_server.callResource(node, h, std::move(req));
  }
  toNames(*def, kind, r.records);
  Response resp = fromCall(kind, std::move(r));
  for (Record& rec : resp.records) {
    if (rec.handle.isNull()) rec.handle = h;
    // A command for a resource its manager does not know: the resource is gone.
    bool command = kind == RQ_ONLINE || kind == RQ_OFFLINE || kind == RQ_RESET;
    if (command && rec.errnum == rmc::RMC_ERR_NO_RESOURCE) {
      rec.errnum = rmc::RMC_ERR_RESOURCE_GONE;
      rec.errmsg = rmc::rmcErrorText(rec.errnum);
    }
  }
  return resp;
}

Response Router::handleList(uint32_t node, Request& req) {
  Response out;
  out.kind = req.kind;
  for (const HandleBytes& h : req.handles) {
    Request one = req;
    one.handles = {h};
    CallResult r = iv_server.callResource(node, h, one);
    if (r.errnum == 0 && r.records.empty()) r.records.emplace_back();
    if (r.errnum != 0) {
      uint32_t err = r.errnum;
      if (req.kind == RQ_VALIDATE) {
        // A handle whose node is down or unreachable is not known to be gone.
        if (err == rmc::RMC_ERR_NODE_DOWN) err = rmc::RMC_ERR_NODE_OFFLINE;
        else if (err == rmc::RMC_ERR_UNREACHABLE) err = rmc::RMC_ERR_NODE_NOT_REACHABLE;
      }
      Record rec;
      rec.errnum = err;
      rec.errmsg = err == r.errnum ? r.errmsg : rmc::rmcErrorText(err);
      r.records = {rec};
    }
    for (Record& rec : r.records) {
      rec.handle = h;
      out.records.push_back(std::move(rec));
    }
  }
  return out;
}

Response Router::qdefClasses(const Request& req) {
  Response r;
  r.kind = req.kind;
  for (const ClassEntry& e : iv_server.classes().all()) {
    if (!req.className.empty() && e.name != req.className) continue;
    Record rec;
    rec.classId = e.id;
    rec.properties = e.properties;
    rec.className = e.name;
    r.records.push_back(rec);
  }
  if (!req.className.empty() && r.records.empty()) return errorResponse(req.kind, rmc::RMC_ERR_UNKNOWN_CLASS);
  return r;
}

Response Router::qdefAttrs(Request& req) {
  uint16_t classId = iv_server.classes().idOf(req.className, false);
  if (!classId) return errorResponse(req.kind, rmc::RMC_ERR_UNKNOWN_CLASS);
  auto def = iv_server.classes().def(classId);
  if (!def) return errorResponse(req.kind, rmc::RMC_ERR_UNREACHABLE, "no resource manager serves " + req.className);
  bool classLevel = (req.options & RQOPT_CLASS_LEVEL) != 0;
  const auto& list = req.kind == RQ_QDEF_PATTR ? (classLevel ? def->persClass : def->persResource)
                                               : (classLevel ? def->dynClass : def->dynResource);
  Response r;
  r.kind = req.kind;
  auto describe = [&](const AttrDef& a) {
    Record rec;
    rec.text = a.name;
    rec.index = a.id;
    rec.dataType = a.dataType;
    rec.properties = a.properties;
    rec.className = req.className;
    for (size_t k = 0; k < a.fields.size(); ++k) {
      rec.attrs.push_back(Attr{a.fields[k], static_cast<int32_t>(k < a.fieldTypes.size() ? a.fieldTypes[k] : 0), encNone()});
    }
    r.records.push_back(rec);
  };
  if (req.names.empty()) {
    for (const AttrDef& a : list) describe(a);
    return r;
  }
  for (const std::string& n : req.names) {
    const AttrDef* a = findAttr(list, n);
    if (a) {
      describe(*a);
      continue;
    }
    Record rec;
    rec.errnum = rmc::RMC_ERR_UNKNOWN_ATTR;
    rec.errmsg = "the attribute " + n + " is not defined for " + req.className;
    rec.text = n;
    r.records.push_back(rec);
  }
  return r;
}

Response Router::querySelect(uint32_t node, Request& req) {
  uint16_t classId = iv_server.classes().idOf(req.className, false);
  if (!classId) return errorResponse(req.kind, rmc::RMC_ERR_UNKNOWN_CLASS, "the resource class " + req.className + " is not defined");
  auto def = iv_server.classes().def(classId);
  if (!def) return errorResponse(req.kind, rmc::RMC_ERR_UNREACHABLE, "no resource manager serves " + req.className);
  std::unique_ptr<expr::Expression> select;
  if (!req.select.empty()) {
    std::string error;
    select = expr::Expression::parse(req.select, &error);
    if (!select) return errorResponse(req.kind, rmc::RMC_ERR_BAD_SELECT, error);
  }
  for (const std::string& n : req.names) {
    if (!findAttr(def->persResource, n) && !findAttr(def->dynResource, n)) {
      return errorResponse(req.kind, rmc::RMC_ERR_UNKNOWN_ATTR, "the attribute " + n + " is not defined for " + req.className);
    }
  }
  std::vector<HandleBytes> handles = iv_server.resourcesOf(classId);
  std::set<HandleKey> seen;
  for (const HandleBytes& h : handles) seen.insert(handleKey(h));
  expr::EqualityProbe probe;
  ClassEntry entry;
  if (select && select->equalityProbe(&probe) && findAttr(def->persResource, probe.attribute) &&
      iv_server.classes().entry(classId, &entry) && !entry.platform) {
    // Only the resources an index of the attribute cannot rule out are read.
    std::set<HandleKey> maybe = iv_server.hub().indexCandidates(node, classId, probe, handles);
    std::erase_if(handles, [&](const HandleBytes& h) { return !maybe.count(handleKey(h)); });
  }
  Request en;
  en.kind = RQ_ENUMERATE;
  en.timeout = req.timeout;
  CallResult listed = iv_server.callClass(node, classId, en);
  // A resource manager that does not answer would keep the caller waiting once per resource; one
  // that has too many calls waiting, or that still starts after the read waited for it, would
  // leave resources out of the list unseen, or answer them without their values.
  if (unanswered(listed.errnum)) return errorResponse(req.kind, listed.errnum, listed.errmsg);
  for (const Record& rec : listed.records) {
    if (rec.errnum == 0 && !rec.handle.isNull() && seen.insert(handleKey(rec.handle)).second) handles.push_back(rec.handle);
  }
  // No manager listed the class and no resource of it is known otherwise (its manager restarts
  // and no other node's tells of it): an empty answer would say the class has none.
  if (listed.errnum != 0 && seen.empty()) return errorResponse(req.kind, listed.errnum, listed.errmsg);
  // Dynamic values come from the resource manager's commands (an application's monitor may run
  // until its time-out): a resource's are asked only when the selection reads one, and then only
  // of the resources the selection keeps or when the names ask for one. A read of one resource
  // thus never waits on another's command.
  auto dynamic = [&](const std::string& n) { return findAttr(def->dynResource, n) != nullptr; };
  bool selectsDynamic = select && std::any_of(select->attributes().begin(), select->attributes().end(), dynamic);
  bool namesDynamic = req.names.empty() || std::any_of(req.names.begin(), req.names.end(), dynamic);
  Response out;
  out.kind = req.kind;
  for (const HandleBytes& h : handles) {
    expr::MapSource source;
    Record rec;
    rec.handle = h;
    std::map<std::string, Attr> named;  // the names asked for, to be given in their order
    bool kept = true;
    bool unreadable = false;
    bool gone = false;
    for (uint32_t kind : {RQ_QUERY_P, RQ_QUERY_D}) {
      if (kind == RQ_QUERY_D && !selectsDynamic) {
        kept = !select || select->evaluate(source);
        if (!kept || !namesDynamic) break;
      }
      Request q;
      q.kind = kind;
      q.timeout = req.timeout;
      CallResult r = iv_server.callResource(node, h, q);
      if (unanswered(r.errnum)) return errorResponse(req.kind, r.errnum, r.errmsg);
      // A handle its manager does not know (yet or any more) names no resource there: listed by
      // another node's control point a moment before (or after) its own manager has it, it is no
      // row of the answer, neither as an error nor without its attributes.
      auto unknown = [](const Record& e) { return e.errnum == rmc::RMC_ERR_NO_RESOURCE; };
      if (kind == RQ_QUERY_P && (r.errnum == rmc::RMC_ERR_NO_RESOURCE ||
                                 (!r.records.empty() && std::all_of(r.records.begin(), r.records.end(), unknown)))) {
        gone = true;
        break;
      }
      if (r.errnum != 0 || r.records.empty()) continue;
      if (kind == RQ_QUERY_P && std::all_of(r.records.begin(), r.records.end(),
                                            [](const Record& e) { return e.errnum != 0; })) {
        // Not one persistent value could be read (its manager's store failed): the resource is
        // answered with that error, not as a row without its attributes.
        rec.errnum = r.records[0].errnum;
        rec.errmsg = r.records[0].errmsg;
        unreadable = true;
        break;
      }
      const auto& list = kind == RQ_QUERY_P ? def->persResource : def->dynResource;
      for (Attr a : r.records[0].attrs) {
        const AttrDef* d = a.name.empty() ? findAttr(list, a.id) : findAttr(list, a.name);
        if (!d) continue;
        a.name = d->name;
        source.setCurrent(a.name, toExpr(a.value, d->fields.empty() ? nullptr : &d->fields));
        if (req.names.empty()) rec.attrs.push_back(std::move(a));
        else named.emplace(a.name, std::move(a));
      }
    }
    if (gone) continue;
    if (unreadable) {
      out.records.push_back(std::move(rec));
      continue;
    }
    for (const std::string& n : req.names) {
      auto it = named.find(n);
      if (it != named.end()) rec.attrs.push_back(it->second);
    }
    if (!kept || (selectsDynamic && !select->evaluate(source))) continue;
    out.records.push_back(std::move(rec));
  }
  return out;
}

std::string Router::status() {
  DomainConfig cfg = iv_server.config();
  std::string why;
  bool ready = iv_server.supervisor().readiness(&why) == Supervisor::Readiness::READY;
  std::string text = "cluster = " + cfg.clusterName + "\n";
  text += ready ? "ready = yes\n" : "ready = no (" + why + ")\n";
  for (const NodeConfig& n : cfg.nodes) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%016llx", static_cast<unsigned long long>(n.id));
    text += "node " + std::to_string(n.number) + " " + n.name + " " + id + " " + (n.removed ? "removed" : n.up ? "up" : "down") + "\n";
    text += iv_server.supervisor().describe(n.number);
  }
  return text;
}

namespace {

// A decimal number within bounds, or false.
bool number(const std::string& text, long min, long max, long* out) {
  if (text.empty() || text.size() > 9) return false;
  size_t k = text[0] == '-' ? 1 : 0;
  if (k == text.size()) return false;
  for (size_t j = k; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return false;
  }
  *out = std::strtol(text.c_str(), nullptr, 10);
  return *out >= min && *out <= max;
}

CtlResponse refused(const std::string& text) {
  CtlResponse r;
  r.rc = CTL_RC_REFUSED;
  r.text = text + "\n";
  return r;
}

}  // namespace

CtlResponse Router::control(const CtlRequest& req) {
  CtlResponse r;
  if (req.verb == "status") {
    r.text = status();
  } else if (req.verb == "ready") {
    Supervisor::Readiness ready = iv_server.supervisor().readiness(&r.text);
    r.rc = ready == Supervisor::Readiness::READY ? 0 : ready == Supervisor::Readiness::NOT_YET ? 1 : 3;
    r.text = r.rc == 0 ? "ready\n" : r.text + "\n";
  } else if (req.verb == "stop") {
    r.text = "stopping\n";
  } else if (req.verb == "node" && req.args.size() == 1 && (req.args[0] == "up" || req.args[0] == "down")) {
    r.text = iv_server.setNodeUp(req.node, req.args[0] == "up");
    r.rc = r.text.empty() ? 0 : 1;
  } else if (req.verb == "node" && req.args.size() == 1 && (req.args[0] == "remove" || req.args[0] == "add")) {
    r.text = iv_server.setNodeRemoved(req.node, req.args[0] == "remove");
    r.rc = r.text.empty() ? 0 : 1;
  } else if (req.verb == "quorum" && req.args.size() == 1) {
    long q = -1;
    if (req.args[0] != "auto" && !number(req.args[0], 0, 255, &q)) return refused("quorum: \"" + req.args[0] + "\" is neither auto nor a state");
    iv_server.platform().forceQuorum(static_cast<int>(q));
  } else if (req.verb == "partition" && req.args.size() == 2) {
    std::vector<uint32_t> sides[2];
    for (int k = 0; k < 2; ++k) {
      size_t from = 0;
      for (;;) {
        size_t comma = req.args[k].find(',', from);
        long n = 0;
        std::string word = req.args[k].substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!number(word, 1, 16383, &n)) return refused("partition: \"" + word + "\" is not a node number");
        sides[k].push_back(static_cast<uint32_t>(n));
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    }
    r.text = iv_server.partition(sides[0], sides[1]);
    r.rc = r.text.empty() ? 0 : 1;
  } else if (req.verb == "heal" && req.args.empty()) {
    r.text = iv_server.heal();
    r.rc = r.text.empty() ? 0 : 1;
  } else if (req.verb == "daemon" && req.args.size() >= 4) {
    long parts[3];
    for (int k = 0; k < 3; ++k) {
      if (!number(req.args[k + 1], -32768, 32767, &parts[k])) return refused("daemon: \"" + req.args[k + 1] + "\" is not a number");
    }
    uint32_t pid = iv_server.supervisor().pidOf(req.node, req.args[0]);
    DaemonRequest d;
    d.request = static_cast<int16_t>(parts[0]);
    d.parm1 = static_cast<int16_t>(parts[1]);
    d.parm2 = static_cast<int16_t>(parts[2]);
    if (req.args.size() > 4) d.text = req.args[4];
    bool gone = true;
    std::string failed = pid ? iv_server.daemonRequest(pid, d, &r.text, &gone) : "not running";
    if (!failed.empty()) {
      r.rc = gone ? CTL_RC_NO_DAEMON : CTL_RC_FAILED;
      r.text = "resource manager " + req.args[0] + " on node " + std::to_string(req.node) + ": " + failed + "\n";
    }
  } else {
    r = refused("unknown or incomplete domain request \"" + req.verb + "\"");
  }
  return r;
}

}  // namespace zq::domain
