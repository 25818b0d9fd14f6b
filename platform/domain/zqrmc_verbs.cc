/*
 * Turns an operator's words into requests sent through the Client and prints one line when they
 * succeed. operatorVerb picks the verb's function, which checks its words, turns names into
 * handles or node ids by asking the daemon, and then builds the request that changes something.
 * Lookups come first, so a name that cannot be resolved ends the verb before any change is
 * requested. Bad usage gives exit code 2, and a failed lookup or a refused final request gives 1.
 * No state is kept between verbs.
 */
#include "platform/domain/zqrmc_verbs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "platform/domain/rmc_output.h"
#include "platform/domain/zqrmc_client.h"
#include "platform/rmc/wire_value.h"

namespace zq::zqrmc {

using namespace zq::wire;

namespace {

// Request actions of SubmitRequest.
enum : uint32_t { START = 0, STOP = 1, MOVE = 2, CANCEL = 3, LOCK = 4, UNLOCK = 5, MOVE_CANCEL = 6 };

// The classes of the system's policy and of the platform: what an operator names with reset or
// relate is a resource of another class (an application, a service IP, a test resource).
const std::set<std::string> kNotMembers = {"NRV.PeerNode",          "NRV.PeerDomain",      "NRV.NetworkInterface",
                                           "NRV.AuditLog",          "NRV.DROMAControl",    "NRV.ResourceGroup",
                                           "NRV.ManagedResource",   "NRV.ManagedRelationship", "NRV.Equivalency"};

// Returns the bad-usage exit code, so a caller can write "return usage(...)".
int usage(const std::string& why) {
  std::fprintf(stderr, "zqrmc: %s\n", why.c_str());
  return 2;
}

// Puts a backslash before quotes and backslashes, so that a name holding one cannot end the
// literal early inside a selection: a"b becomes "a\"b".
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char ch : name) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// Goes by the real user id and falls back to its digits when there is no password entry, so the
// request carries some user name either way.
std::string userName() {
  const struct passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : std::to_string(::getuid());
}

// The one handle of the resource of cls named name; false (said why) when there is none.
bool handleNamed(Client& c, const std::string& cls, const std::string& name, HandleBytes* out) {
  Response r;
  if (!c.call(selectQuery(cls, "Name == " + quoted(name), {"Name"}), &r) || failed(r)) return false;
  // An empty answer is a query that worked and matched nothing, so failed() does not cover it and
  // the message is printed here.
  if (r.records.empty()) {
    std::fprintf(stderr, "zqrmc: no %s is named %s\n", cls.c_str(), name.c_str());
    return false;
  }
  *out = r.records[0].handle;
  return true;
}

// The class is kept beside the handle because the messages name it, both after a reset and when a
// name is ambiguous.
struct Named {
  std::string cls;
  HandleBytes handle;
};

// The resource an operator names: of any class but the policy's and the platform's, the
// aggregate of a floating one rather than its constituents.
bool resourceNamed(Client& c, const std::string& name, Named* out) {
  // The list of classes comes first, then one query by name for each class that is not in
  // kNotMembers.
  Request q;
  q.kind = RQ_QDEF_CLASS;
  Response classes;
  if (!c.call(q, &classes) || failed(classes)) return false;
  std::vector<Named> found;
  for (const Record& cls : classes.records) {
    if (kNotMembers.count(cls.className)) continue;
    Response r;
    // A class whose query cannot be made is passed over, so it does not end the search through the
    // others.
    if (!c.call(selectQuery(cls.className, "Name == " + quoted(name), {}), &r)) continue;
    const Record* pick = nullptr;
    for (const Record& rec : r.records) {
      if (rec.errnum != 0) continue;
      // The first usable record is taken and gives way only if it is fixed and a later one is not:
      // of fixed, fixed, floating, the third is picked.
      if (pick == nullptr || (pick->handle.isFixed() && !rec.handle.isFixed())) pick = &rec;
    }
    // pick points into r, which ends with this turn of the loop, so the handle is copied out now.
    if (pick != nullptr) found.push_back({cls.className, pick->handle});
  }
  // Exactly one class may hold the name. With two or more there is no choosing for the operator,
  // and the classes are listed instead.
  if (found.size() != 1) {
    std::string classes;
    for (const Named& n : found) classes += " " + n.cls;
    std::fprintf(stderr, "zqrmc: %s %s\n", name.c_str(),
                 found.empty() ? "names no resource" : ("is the name of resources of several classes:" + classes).c_str());
    return false;
  }
  *out = found[0];
  return true;
}

// The group's SubmitRequest; false when it could not be asked (said why).
bool submitted(Client& c, const std::string& group, uint32_t action, const std::vector<uint64_t>& nodes,
               uint32_t priority, Response* r) {
  // The action is invoked on the group's handle, so the name is looked up first. True means that
  // an answer came back, not that the request was accepted: the caller still has to examine r.
  HandleBytes h;
  if (!handleNamed(c, "NRV.ResourceGroup", group, &h)) return false;
  Request q;
  q.kind = RQ_RES_ACTION;
  q.hasHandle = true;
  q.handle = h;
  q.action = "SubmitRequest";
  // The values carry no names here, so their order is part of the request and must not change.
  q.sd = encStruct({encUint32(priority), encUint32(action), encText("Operator"), encUint64Array(nodes),
                    encText(userName()), encText("zqrmc")});
  return c.call(q, r);
}

// The caller words the success message beforehand, but it is printed only once the call went
// through and failed() found nothing in the answer.
int submit(Client& c, const std::string& group, uint32_t action, const std::vector<uint64_t>& nodes, uint32_t priority,
           const std::string& said) {
  Response r;
  if (!submitted(c, group, action, nodes, priority, &r) || failed(r)) return 1;
  std::printf("%s\n", said.c_str());
  return 0;
}

int request(Client& c, const std::vector<std::string>& words, const VerbOptions& o) {
  if (words.size() != 2) return usage("request GROUP online|offline|move [--to NODE[,NODE...]] [--priority P]");
  const std::string& what = words[1];
  // 99 lies outside the actions 0 to 6 and marks an unknown word, which is turned away before
  // anything is sent.
  const uint32_t action = what == "online"  ? uint32_t{START}
                          : what == "offline" ? uint32_t{STOP}
                          : what == "move"    ? uint32_t{MOVE}
                                              : 99u;
  if (action == 99) return usage("request: \"" + what + "\" is not one of online, offline, move");
  if (o.priority > 2) return usage("--priority: 0, 1 or 2");
  // A move names the nodes the group leaves: none, the node it runs on; with --to, every node
  // but those named.
  std::vector<uint64_t> nodes;
  std::string to;
  if (!o.to.empty()) {
    if (action != MOVE) return usage("--to goes with move");
    std::set<uint64_t> kept;
    std::string item;
    // The added comma closes the last item, so one branch handles them all: "n1,n2" is read as
    // "n1,n2,".
    for (char ch : o.to + ",") {
      if (ch != ',') {
        item += ch;
        continue;
      }
      // An id of 0 means not found. One unknown node drops the whole request, even if the others
      // were found.
      NodeRef n = nodeNamed(c, item);
      if (n.id == 0) {
        std::fprintf(stderr, "zqrmc: no node is named %s\n", item.c_str());
        return 1;
      }
      kept.insert(n.id);
      to += (to.empty() ? " to " : ",") + n.name;
      item.clear();
    }
    // With nodes 1, 2 and 3 and --to naming 2, kept is {2} and the list sent is {1, 3}.
    for (const auto& [id, name] : nodeNames(c)) {
      if (!kept.count(id)) nodes.push_back(id);
    }
  }
  return submit(c, words[0], action, nodes, o.priority,
                "requested " + what + " of " + words[0] + to + " (priority " + std::to_string(o.priority) + ")");
}

// ExcludedNodes of the automation, with node added or taken out.
int exclusion(Client& c, const std::string& nodeName, bool exclude) {
  NodeRef node = nodeNamed(c, nodeName);
  if (node.id == 0) {
    std::fprintf(stderr, "zqrmc: no node is named %s\n", nodeName.c_str());
    return 1;
  }
  Request q;
  q.kind = RQ_QUERY_PCLASS;
  q.className = "NRV.DROMAControl";
  q.names = {"ExcludedNodes"};
  Response r;
  // The write below replaces the whole list, so a failed read has to stop here; going on would
  // write a list without the nodes excluded before.
  if (!c.call(q, &r) || failed(r)) return 1;
  std::vector<HandleBytes> excluded;
  for (const Record& rec : r.records) {
    for (const Attr& a : rec.attrs) {
      // If the attribute is absent from the answer, excluded stays empty and counts as no
      // exclusions.
      if (a.name == "ExcludedNodes") excluded = zq::domain::handlesIn(a.value);
    }
  }
  std::vector<HandleBytes> now;
  for (const HandleBytes& h : excluded) {
    // The node is dropped in both directions, which makes repeating a verb harmless. From {A, B},
    // excluding A gives {B, A} without a duplicate, and including A gives {B}.
    if (!(h == node.handle)) now.push_back(h);
  }
  if (exclude) now.push_back(node.handle);
  Request set;
  set.kind = RQ_SET_PCLASS;
  set.className = "NRV.DROMAControl";
  Attr a;
  a.name = "ExcludedNodes";
  a.value = encHandleArray(now);
  set.attrs.push_back(a);
  Response done;
  if (!c.call(set, &done) || failed(done)) return 1;
  std::printf("%s %s (%zu node%s excluded now)\n", exclude ? "excluded" : "included", node.name.c_str(), now.size(),
              now.size() == 1 ? "" : "s");
  return 0;
}

int reset(Client& c, const std::string& name) {
  Named n;
  if (!resourceNamed(c, name, &n)) return 1;
  Request q;
  q.kind = RQ_RESET;
  q.hasHandle = true;
  q.handle = n.handle;
  Response r;
  if (!c.call(q, &r) || failed(r)) return 1;
  std::printf("reset %s %s\n", n.cls.c_str(), name.c_str());
  return 0;
}

int relate(Client& c, const std::vector<std::string>& words) {
  if (words.size() != 3) return usage("relate SOURCE KIND TARGET[,TARGET...]");
  uint32_t kind = 0;
  // The kind is checked before any name is looked up, so a misspelt one costs no calls and counts
  // as bad usage.
  if (!zq::domain::enumValue("Relationship", words[1], &kind)) {
    return usage("relate: \"" + words[1] + "\" is not a relationship (one of " + zq::domain::enumNames("Relationship") + ")");
  }
  Named source;
  if (!resourceNamed(c, words[0], &source)) return 1;
  std::vector<HandleBytes> targets;
  std::string item;
  for (char ch : words[2] + ",") {
    if (ch != ',') {
      item += ch;
      continue;
    }
    Named t;
    // The first target that cannot be resolved ends the verb; the relationship is defined only
    // when all of them have handles.
    if (!resourceNamed(c, item, &t)) return 1;
    targets.push_back(t.handle);
    item.clear();
  }
  const std::string kindName = zq::domain::withStateName("Relationship", std::to_string(kind));
  // Takes what stands between the "(" and the last character. From a text of the form
  // N(DependsOn), the length is the size less the position of "(" less 2, which leaves DependsOn;
  // A and B,C then give A-DependsOn-B,C.
  const std::string name = words[0] + "-" + kindName.substr(kindName.find('(') + 1, kindName.size() - kindName.find('(') - 2) +
                           "-" + words[2];
  Request q;
  q.kind = RQ_DEFINE;
  q.className = "NRV.ManagedRelationship";
  // Target is encoded as an array even for a single handle.
  for (auto [attr, value] : std::vector<std::pair<std::string, std::string>>{
           {"Name", encText(name)}, {"Source", encHandle(source.handle)}, {"Target", encHandleArray(targets)},
           {"Relationship", encUint32(kind)}}) {
    Attr a;
    a.name = attr;
    a.value = value;
    q.attrs.push_back(a);
  }
  Response r;
  if (!c.call(q, &r) || failed(r)) return 1;
  std::printf("related %s %s %s (NRV.ManagedRelationship %s)\n", words[0].c_str(), words[1].c_str(), words[2].c_str(),
              name.c_str());
  return 0;
}

}  // namespace

bool isOperatorVerb(const std::string& verb, const std::vector<std::string>& words) {
  static const std::set<std::string> kVerbs = {"request", "cancel", "lock", "unlock", "exclude", "include", "relate"};
  // A dot marks a class name, so "reset db" is claimed here and "reset NRV.Equivalency" is not.
  // The other verbs are claimed whatever their words, so that a wrong count reaches the usage
  // message.
  if (verb == "reset") return words.size() == 1 && words[0].find('.') == std::string::npos;
  return kVerbs.count(verb) != 0;
}

int operatorVerb(Client& c, const std::string& verb, const std::vector<std::string>& words, const VerbOptions& o) {
  if (verb == "request") return request(c, words, o);
  if (verb == "relate") return relate(c, words);
  // request and relate check their own word counts and therefore come before this test. A verb
  // that matches nothing below is handled as cancel, so callers should ask isOperatorVerb first.
  if (words.size() != 1) return usage(verb + " takes one name");
  const std::string& name = words[0];
  if (verb == "exclude" || verb == "include") return exclusion(c, name, verb == "exclude");
  if (verb == "reset") return reset(c, name);
  if (verb == "lock") return submit(c, name, LOCK, {}, o.priority, "locked " + name);
  if (verb == "unlock") return submit(c, name, UNLOCK, {}, o.priority, "unlocked " + name);
  // cancel: the group's online or offline request, else its move.
  Response r;
  // submitted is used instead of submit because one particular refusal has to be recognised before
  // failed() is asked.
  if (!submitted(c, name, CANCEL, {}, o.priority, &r)) return 1;
  // This message number leads to a second attempt, MOVE_CANCEL; any other refusal ends the verb.
  const bool none = !r.records.empty() && r.records[0].errmsg.find("2621-027") != std::string::npos;
  if (!none) {
    if (failed(r)) return 1;
    std::printf("cancelled the request on %s\n", name.c_str());
    return 0;
  }
  return submit(c, name, MOVE_CANCEL, {}, o.priority, "cancelled the move of " + name);
}

}  // namespace zq::zqrmc
