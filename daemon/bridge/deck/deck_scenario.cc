/*
 * Runs a scenario script against a DeckDriver, line by line. A line loses its comment, is split
 * into words, and then edits the driver's Model, calls the driver, or compares results. After a
 * command, the driver's events, actions and observations go into buffers that later expectations
 * compare. Definitions touch the model alone; start and define are separate commands that call the
 * driver. Problems are gathered as text with line numbers and returned, while an option that
 * cannot be parsed as a number raises the standard conversion exception to the caller.
 */
#include "daemon/bridge/deck/deck_scenario.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace zq::deck {

namespace {

// Splits on runs of whitespace. A list read through option() must therefore be one word: "nodes
// n1,n2" gives both names, "nodes n1, n2" gives just n1.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  // Without this return a blank string would reach substr with npos as its start, which throws.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// "a b, c d" -> {"a b", "c d"}; "none" -> {}.
std::vector<std::string> items(const std::string& list) {
  std::vector<std::string> out;
  // "none" counts when it is the whole list; in "none, A" it is an ordinary item.
  if (trim(list) == "none") return out;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    if (!trim(item).empty()) out.push_back(trim(item));
  }
  return out;
}

// Writes a list as items() reads it, so a failure text can be compared directly with the script
// line.
std::string joined(const std::vector<std::string>& v) {
  if (v.empty()) return "none";
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Leaves *s untouched when the word is no state. The resource definition depends on this, as it
// offers all its words here.
bool opState(const std::string& w, OpState* s) {
  static const std::map<std::string, OpState> kStates = {
      {"online", OpState::Online},          {"offline", OpState::Offline},
      {"failed", OpState::FailedOffline},   {"stuck", OpState::StuckOnline},
      {"pending-online", OpState::PendingOnline}, {"pending-offline", OpState::PendingOffline},
      {"ineligible", OpState::Ineligible},  {"unknown", OpState::Unknown}};
  auto it = kStates.find(w);
  if (it == kStates.end()) return false;
  *s = it->second;
  return true;
}

bool nodeState(const std::string& w, NodeState* s) {
  static const std::map<std::string, NodeState> kStates = {
      {"up", NodeState::Up}, {"down", NodeState::Down}, {"gone", NodeState::Gone}, {"unknown", NodeState::Unknown}};
  auto it = kStates.find(w);
  if (it == kStates.end()) return false;
  *s = it->second;
  return true;
}

// The value after a keyword ("source Operator"), or the fallback.
std::string option(const std::vector<std::string>& w, const std::string& key, const std::string& fallback = "") {
  // The first match in the whole line wins, command word and object name included, so an object
  // named like a keyword is taken for the keyword. A keyword that ends the line yields the
  // fallback.
  auto it = std::find(w.begin(), w.end(), key);
  return it != w.end() && it + 1 != w.end() ? *(it + 1) : fallback;
}
bool flag(const std::vector<std::string>& w, const std::string& key) {
  return std::find(w.begin(), w.end(), key) != w.end();
}

// An observed status by name, as events are written in the scenarios.
std::string statusName(unsigned observed) {
  static const std::map<unsigned, std::string> kNames = {
      {0, "None"},          {1, "Unknown"},      {2, "SysGone"},   {4, "SoftDown"},   {8, "HardDown"},
      {256, "Starting"},    {512, "Available"},  {1024, "Degraded"}, {2048, "Problem"}, {4096, "Stopping"},
      {8192, "WasAvailable"}, {16384, "StandBy"}};
  // The lookup is for the exact number, so a value without an entry, such as 768, appears in
  // decimal and must be expected that way.
  auto it = kNames.find(observed);
  return it == kNames.end() ? std::to_string(observed) : it->second;
}

// Holds the state of one run. run() does not clear the buffers when it begins, so a Runner serves
// a single script. The driver is held by reference and must outlive it.
class Runner {
 public:
  explicit Runner(DeckDriver& d) : d(d) {}

  std::vector<std::string> run(const std::string& script) {
    std::istringstream in(script);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      ++n;
      // Without a '#', find gives npos and the whole line is kept. A '#' cuts the line wherever it
      // stands, even inside an expected text.
      line = trim(line.substr(0, line.find('#')));
      if (line.empty()) continue;
      // Set for commands only, though n also counts blank and comment lines. Failures found after
      // the loop thus name the last command that ran.
      iv_line = n;
      const std::size_t before = iv_failures.size();
      const bool ok = command(line);
      // Collecting follows the command, so an expectation compares what earlier commands produced.
      collect();
      for (const std::string& v : d.violations()) {
        // A violation text is reported once per run; iv_seen keeps a repeat from failing later
        // commands again.
        if (std::find(iv_seen.begin(), iv_seen.end(), v) == iv_seen.end()) {
          iv_seen.push_back(v);
          fail("the daemon would not take this: " + v);
        }
      }
      // A false result stops the run, even for an expectation that cannot be read. A command that
      // returns true but added a failure, such as a lock that was refused instead of granted,
      // stops it too. A failed comparison in an expectation lets the run go on.
      if (!ok || (iv_failures.size() > before && !iv_expectation)) break;
    }
    collect();
    // Actions and node-empty or cluster-empty notes left over fail the run, also after an early
    // stop. Leftover reports, events and replications are not checked.
    if (!iv_actions.empty()) fail("actions nobody expected: " + joined(iv_actions));
    if (!iv_notes.empty()) fail("observations nobody expected: " + joined(iv_notes));
    return iv_failures;
  }

 private:
  void fail(const std::string& text) { iv_failures.push_back("line " + std::to_string(iv_line) + ": " + text); }

  // Appends without looking for duplicates, so it counts on the take calls handing over an item
  // once.
  void collect() {
    for (const StatusEvent& e : d.takeEvents()) {
      // An event from 4 to 256 is stored as "SoftDown>Starting".
      iv_events[e.object].push_back(statusName(e.observedOld) + ">" + statusName(e.observed));
    }
    for (const Action& a : d.takeActions()) {
      // Replications have their own list, so they do not disturb the order that "expect actions:"
      // compares. Other actions read "offline A", or "offline-failed A" when failedOffline is set.
      if (a.kind == "replicate") iv_replicated.push_back(a.object);
      else iv_actions.push_back(a.kind + (a.failedOffline ? "-failed " : " ") + a.object);
    }
    for (const Observation& o : d.takeObservations()) {
      if (o.id == 2) iv_notes.push_back("node-empty " + o.object);
      if (o.id == 4) iv_notes.push_back("cluster-empty");
      // An id 1 observation with an empty state is dropped, so iv_latest keeps the state before
      // it.
      if (o.id != 1 || o.state.empty()) continue;
      iv_reports[o.object].push_back(o.state);
      iv_latest[o.object] = o.state;
    }
  }

  // Returns false when a line cannot be read or names something unknown; an outcome that differs
  // from the script calls fail() and still returns true. Most branches test the word count, so a
  // known command with the wrong count ends at "unknown command".
  bool command(const std::string& line) {
    const std::vector<std::string> w = words(line);
    // Set before any dispatch, because run() reads it afterwards to decide whether a failure stops
    // the script.
    iv_expectation = w[0] == "expect";
    if (w[0] == "expect") return expect(line, w);
    if (w[0] == "node" || w[0] == "group" || w[0] == "resource" || w[0] == "floating" || w[0] == "equivalency" ||
        w[0] == "relation" || w[0] == "remove") {
      return define(w);
    }
    // "subscribe G families 3" stores "SubscribeEvent/Test/3" under G. The value is copied as
    // written, with no check that it is a number.
    if (w[0] == "subscribe" && w.size() >= 2) {
      // subscribe G [families N] [changed]: the consumer "Test"; taken at the next configuration
      // pass, or at once as a change of the object's attributes.
      d.model().subscriptions[w[1]] = "SubscribeEvent/Test/" + option(w, "families", "2");
      if (w.back() == "changed") d.subscriptionChanged(w[1]);
      return true;
    }
    // The comma form makes the call and then yields true, so the command itself reports no
    // failure; a violation can still stop the run.
    if (w[0] == "start") return d.start(), true;
    if (w[0] == "define") return d.defineTrees(), true;
    if (w[0] == "report" && w.size() >= 3) return report(w);
    // The model gets the new value before the driver is called. Words other than "online" set 2,
    // and an unknown group falls through to "unknown command".
    if (w[0] == "nominal" && w.size() == 3 && d.model().group(w[1])) {
      d.model().group(w[1])->nominal = w[2] == "online" ? 1 : 2;
      d.nominal(w[1]);
      return true;
    }
    if ((w[0] == "request" || w[0] == "withdraw") && w.size() >= 3) return request(w);
    if (w[0] == "lock" && w.size() == 4 && w[2] == "=>") {
      const int rc = d.lock(w[1]);
      // A result of 0 means granted; other values count as refused and are shown in the failure.
      if ((rc == 0) != (w[3] == "granted")) fail("lock of " + w[1] + " gave " + std::to_string(rc));
      return true;
    }
    if (w[0] == "unlock" && w.size() == 2) return d.unlock(w[1]), true;
    if (w[0] == "reset" && w.size() == 4) return d.reset(w[1], w[3]), true;
    if (w[0] == "test" && w.size() == 4) {
      const bool active = d.active(w[1]);
      if (active != (w[3] == "active")) fail("the tree " + w[1] + (active ? " is active" : " is not active"));
      return true;
    }
    // The arrow is looked for from the end because "if empty" is optional. Just the word "empty"
    // sets the flag; "if" is there for the reader.
    if (w[0] == "exclude" && w.size() >= 4 && w[w.size() - 2] == "=>") {
      const bool excluded = d.exclude(w[1], flag(w, "empty"));
      if (excluded != (w.back() == "excluded")) fail("node " + w[1] + (excluded ? " was excluded" : " was not excluded"));
      return true;
    }
    if (w[0] == "include" && w.size() == 2) return d.include(w[1]), true;
    if (w[0] == "progress" && w.size() >= 3) return progress(w);
    if ((w[0] == "health" || w[0] == "resource-quorum") && w.size() == 3) return reportValue(w);
    if ((w[0] == "suspend" || w[0] == "resume") && w.size() == 2) return d.suspend(w[1], w[0] == "suspend"), true;
    // "ok" passes true, false; "pending" passes false, true; "lost" or another word passes false,
    // false.
    if (w[0] == "quorum" && w.size() == 2) return d.quorum(w[1] == "ok", w[1] == "pending"), true;
    if (w[0] == "session" && w.size() == 2) return d.session(w[1] == "ok"), true;
    if (w[0] == "automation" && w.size() == 2) return d.automation(w[1] == "on"), true;
    if (w[0] == "shutdown" && w.size() == 1) return d.shutdown(), true;
    fail("unknown command: " + line);
    return false;
  }

  // Adds to or removes from the Model without telling the driver.
  bool define(const std::vector<std::string>& w) {
    Model& m = d.model();
    if (w[0] == "node" && w.size() >= 2) {
      Node n;
      n.name = w[1];
      for (std::size_t i = 2; i < w.size(); ++i) {
        if (w[i] == "excluded") n.excluded = true;
        else if (!nodeState(w[i], &n.state)) return fail("unknown node option " + w[i]), false;
      }
      // The node is added after all its options were read, so a bad option leaves no half-built
      // node behind.
      m.nodes.push_back(n);
      return true;
    }
    if (w[0] == "group" && w.size() >= 2) {
      Group g;
      g.name = w[1];
      g.nominal = flag(w, "offline") ? 2 : 1;
      g.memberLocation = std::stoi(option(w, "location", "0"));
      g.priority = std::stoi(option(w, "priority", "0"));
      g.allowedNodes = items(option(w, "nodes"));
      // Replaces a group of the same name, its member list included. The parent named by "in" must
      // already exist, so parents are defined before children.
      m.groups[g.name] = g;
      if (const std::string parent = option(w, "in"); !parent.empty()) return addMember(parent, g.name);
      return true;
    }
    if (w[0] == "resource" && w.size() >= 4) {
      Resource r;
      r.name = w[1];
      r.node = option(w, "on");
      r.className = option(w, "class", r.className);
      r.mandatory = !flag(w, "nonmandatory");
      r.controllable = !flag(w, "uncontrollable");
      r.manual = flag(w, "manual");
      // Base 0 accepts hexadecimal: both 16 and 0x10 give 16. Location and priority of a group are
      // read as decimal.
      r.replicated = unsigned(std::stoul(option(w, "replicated", "0"), nullptr, 0));
      // Words that are no state are ignored here, and the last state word wins. A resource or
      // group named like a state would therefore set the state as well.
      for (const std::string& each : w) opState(each, &r.state);
      m.resources[r.name] = r;
      return addMember(option(w, "in"), r.name);
    }
    if (w[0] == "floating" && w.size() >= 4) {
      // floating F in G on n1,n2: a constituent "F.n1" per node.
      Aggregate a;
      a.name = w[1];
      a.className = option(w, "class", a.className);
      // "floating F on n1,n2" creates resources F.n1 and F.n2 that point back to F, with parts in
      // the order of the list.
      for (const std::string& n : items(option(w, "on"))) {
        Resource c;
        c.name = a.name + "." + n, c.node = n, c.aggregate = a.name, c.className = a.className;
        m.resources[c.name] = c;
        a.parts.push_back(c.name);
      }
      // n1=STATE: the constituent's state as the daemon learns it when it declares it.
      for (const std::string& each : w) {
        const size_t eq = each.find('=');
        if (eq == std::string::npos) continue;
        auto c = m.resources.find(a.name + "." + each.substr(0, eq));
        if (c == m.resources.end() || !opState(each.substr(eq + 1), &c->second.state)) return fail("bad " + each), false;
      }
      m.aggregates[a.name] = a;
      return addMember(option(w, "in"), a.name);
    }
    if (w[0] == "equivalency" && w.size() >= 4) {
      Aggregate a;
      a.name = w[1], a.equivalency = true, a.parts = items(option(w, "of"));
      // "policy ordered" gives 1; a missing or different policy gives 0.
      a.policy = option(w, "policy") == "ordered" ? 1 : 0;
      a.className = "NRV.Equivalency";
      m.aggregates[a.name] = a;
      return addMember(option(w, "in"), a.name);
    }
    if (w[0] == "relation" && w.size() >= 4) {
      Relation rel;
      // Kind, condition and targets are stored as written, without checking that the targets
      // exist.
      rel.source = w[1], rel.kind = w[2], rel.condition = option(w, "if"), rel.targets = items(w[3]);
      m.relations.push_back(rel);
      return true;
    }
    if (w[0] == "remove" && w.size() == 2) {
      // Erasing an absent name does nothing, so one command serves resources, groups and
      // aggregates. Members of a removed group stay in the model.
      for (auto& [name, g] : m.groups) std::erase(g.members, w[1]);
      m.resources.erase(w[1]);
      m.groups.erase(w[1]);
      m.aggregates.erase(w[1]);
      std::erase_if(m.relations, [&](const Relation& r) { return r.source == w[1]; });
      return true;
    }
    fail("cannot read the definition");
    return false;
  }

  // A resource without "in G" belongs to no group (a member of an equivalency, say).
  bool addMember(const std::string& group, const std::string& member) {
    if (group.empty()) return true;
    Group* g = d.model().group(group);
    if (!g) return fail("no group " + group), false;
    // Members keep the order in which the script defines them.
    g->members.push_back(member);
    return true;
  }

  bool report(const std::vector<std::string>& w) {
    Model& m = d.model();
    // Nodes are searched first, so a name shared with a resource means the node.
    if (Node* n = m.node(w[1])) {
      if (!nodeState(w[2], &n->state)) return fail("unknown node state " + w[2]), false;
    } else if (Resource* r = m.resource(w[1])) {
      if (!opState(w[2], &r->state)) return fail("unknown state " + w[2]), false;
      // Rewritten on each report: one without "manual" clears the mark.
      r->manual = flag(w, "manual");
    } else {
      return fail("nothing named " + w[1]), false;
    }
    // The driver is passed just the name, so the state has to be in the model by now.
    d.report(w[1]);
    return true;
  }

  // health A fatal|...|none, resource-quorum A held|...|unknown: as the bridge writes them.
  bool reportValue(const std::vector<std::string>& w) {
    struct Value {
      unsigned number;
      const char* text;
    };
    static const std::map<std::string, Value> kHealth = {
        {"gone", {2, "System Gone"}},  {"unknown", {4, "Unknown"}},    {"normal", {16, "Normal"}},
        {"warning", {32, "Warning"}},  {"minor", {64, "Minor"}},       {"critical", {128, "Critical"}},
        {"fatal", {256, "Fatal"}},     {"none", {1, "Not applicable"}}};
    static const std::map<std::string, Value> kQuorum = {
        {"held", {16, "Resource has Quorum"}},        {"pending", {8, "Resource Quorum is Pending"}},
        {"lost", {4, "Resource is not in Quorum"}},   {"unsupported", {2, "Resource Based Quorum Not Supported"}},
        {"unknown", {1, "Resource Based Quorum is Unknown"}}};
    const bool health = w[0] == "health";
    // The tables stay separate because they share words: "unknown" is 4 for health and 1 for
    // quorum.
    const auto& table = health ? kHealth : kQuorum;
    auto it = table.find(w[2]);
    if (it == table.end()) return fail("unknown value " + w[2]), false;
    d.reportValue(w[1], health ? "resource/health" : "resource/quorum", it->second.number, it->second.text);
    return true;
  }

  // progress A none|timed-out|failed|accepted|rejected [reason N]
  bool progress(const std::vector<std::string>& w) {
    static const std::map<std::string, unsigned> kProgress = {
        {"none", 0}, {"rejected", 1}, {"accepted", 2}, {"timed-out", 4}, {"failed", 8}};
    auto it = kProgress.find(w[2]);
    if (it == kProgress.end()) return fail("unknown progress " + w[2]), false;
    d.progress(w[1], it->second, unsigned(std::stoul(option(w, "reason", "0"), nullptr, 0)));
    return true;
  }

  // Request and withdraw share one action table; they differ in the withdraw mark. Without
  // "source" the default of OperatorRequest stays.
  bool request(const std::vector<std::string>& w) {
    static const std::map<std::string, unsigned> kActions = {
        {"online", 0}, {"offline", 1}, {"move", 2}, {"lock", 4}, {"online-override", 7}, {"offline-override", 8}};
    auto it = kActions.find(w[2]);
    if (it == kActions.end()) return fail("unknown request " + w[2]), false;
    OperatorRequest r;
    r.target = w[1];
    r.action = it->second;
    r.withdraw = w[0] == "withdraw";
    r.source = option(w, "source", r.source);
    r.priority = unsigned(std::stoul(option(w, "priority", "0")));
    r.user = option(w, "user");
    r.nodes = items(option(w, "away"));
    r.token = option(w, "token");
    // An option is a single word, so the token is written 1,2,3,4 and becomes "1 2 3 4" here.
    std::replace(r.token.begin(), r.token.end(), ',', ' ');
    d.request(r);
    return true;
  }

  // List comparisons are exact and in order. A buffer is cleared even after a mismatch, so one
  // wrong list does not spoil the next expectation.
  bool expect(const std::string& line, const std::vector<std::string>& w) {
    // Without a colon the rest is empty, which expects an empty list just as "none" does.
    const std::string rest = line.find(':') == std::string::npos ? "" : line.substr(line.find(':') + 1);
    if (w.size() >= 2 && w[1] == "actions:") {
      const std::vector<std::string> want = items(rest);
      if (want != iv_actions) fail("actions: " + joined(iv_actions) + "; expected " + joined(want));
      iv_actions.clear();
      return true;
    }
    if (w.size() >= 2 && w[1] == "replications:") {
      const std::vector<std::string> want = items(rest);
      if (want != iv_replicated) fail("replications: " + joined(iv_replicated) + "; expected " + joined(want));
      iv_replicated.clear();
      return true;
    }
    if (w.size() >= 2 && w[1] == "observations:") {
      const std::vector<std::string> want = items(rest);
      if (want != iv_notes) fail("observations: " + joined(iv_notes) + "; expected " + joined(want));
      iv_notes.clear();
      return true;
    }
    if (w.size() >= 3 && (w[1] == "reports" || w[1] == "events")) {
      std::string g = w[2];
      if (!g.empty() && g.back() == ':') g.pop_back();
      // Indexing creates an empty list for an object not seen so far, so "none" holds for it.
      std::vector<std::string>& seen = (w[1] == "reports" ? iv_reports : iv_events)[g];
      const std::vector<std::string> want = items(rest);
      if (want != seen) fail(w[1] + " of " + g + ": " + joined(seen) + "; expected " + joined(want));
      seen.clear();
      return true;
    }
    if (w.size() == 4 && w[1] == "group") {
      // Reads the latest state without clearing it, so it can be asked repeatedly, even after
      // "expect reports" emptied the list.
      if (iv_latest[w[2]] != w[3]) fail("group " + w[2] + " is " + (iv_latest[w[2]].empty() ? "unreported" : iv_latest[w[2]]));
      return true;
    }
    if (w.size() >= 3 && w[1] == "history" && w[2].back() == ':') {
      // expect history A: L1, L2: A's history lines, all of them.
      const std::string object = w[2].substr(0, w[2].size() - 1);
      // items() splits at commas, so a history line that holds one cannot match here; the "has"
      // form takes its text whole.
      const std::vector<std::string> want = items(rest), lines = d.history(object);
      if (want != lines) fail("history of " + object + ": " + joined(lines) + "; expected " + joined(want));
      return true;
    }
    if (w.size() >= 5 && w[1] == "history" && w[3] == "has") {
      // expect history A has TEXT: a history line of A holds the text.
      const std::string want = trim(line.substr(line.find(" has ") + 5));
      const std::vector<std::string> lines = d.history(w[2]);
      if (std::none_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(want) != std::string::npos; })) {
        fail("no history line of " + w[2] + " has '" + want + "'; the lines: " + joined(lines));
      }
      return true;
    }
    if (w.size() >= 5 && w[3] == "is") {
      // expect A VAR is TEXT: the variable's text.
      const std::string want = trim(line.substr(line.find(" is ") + 4));
      const std::optional<std::string> t = d.text(w[1], w[2]);
      // A missing text compares as "(none)", so "is (none)" states that there is none.
      if (t.value_or("(none)") != want) fail(w[1] + " " + w[2] + " is '" + t.value_or("(none)") + "'; expected '" + want + "'");
      return true;
    }
    if (w.size() == 5 && w[3] == "=") {
      const std::optional<unsigned> v = d.variable(w[1], w[2]);
      const std::string got = v ? std::to_string(*v) : "no such resource";
      // Both sides become decimal text: 0x200 and 512 match. "absent" means 0, which a missing
      // resource does not satisfy, as it yields "no such resource".
      const std::string want = w[4] == "absent" ? "0" : std::to_string(std::stoul(w[4], nullptr, 0));
      if (got != want) fail(w[1] + " " + w[2] + " is " + got + "; expected " + want);
      return true;
    }
    fail("cannot read the expectation");
    return false;
  }

  DeckDriver& d;
  int iv_line = 0;
  bool iv_expectation = false;
  // iv_failures and iv_seen grow through the whole run; the other three are emptied by their
  // expectations.
  std::vector<std::string> iv_failures, iv_seen, iv_actions, iv_notes, iv_replicated;
  std::map<std::string, std::vector<std::string>> iv_reports, iv_events;
  std::map<std::string, std::string> iv_latest;
};

}  // namespace

// The Runner is new for each call, but the driver keeps its state, so a second script continues
// from where the first left it.
std::vector<std::string> runScenario(DeckDriver& driver, const std::string& script) {
  return Runner(driver).run(script);
}

}  // namespace zq::deck
