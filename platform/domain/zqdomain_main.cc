// zqdomain: creates, starts, stops and inspects a simulated peer domain.
//
//   zqdomain create DIR --nodes N [--name CLUSTER] [--node-names A,B,...] [--iface I[,I...]]
//                   [--netmask M[,M...]] [--rm "PROGRAM [ARGS]"] ... [--force]
//   zqdomain start DIR [--wait [SECONDS]] | wait DIR [SECONDS] | stop DIR [SECONDS] | status DIR
//   zqdomain node DIR K down|up|remove|add
//   zqdomain node DIR K set iface=NAME|netmask=MASK ...
//   zqdomain quorum DIR STATE|auto
//   zqdomain partition DIR 1,2 / 3,4,5 | heal DIR
//   zqdomain daemon DIR K PROGRAM REQUEST [PARM1 PARM2 [TEXT]]
// DIR may also come from -D DIR or $ZQ_DOMAIN. Exit codes: 0 done, 1 failed, 2 bad usage.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cu/env.h"
#include "platform/cu/program_info.h"
#include "platform/domain/domain_config.h"
#include "platform/domain/tool_args.h"
#include "platform/domain/zqdomain_host.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"

namespace {

using namespace zq::wire;
using zq::domain::ToolOption;
namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: zqdomain create DIR --nodes N [--name CLUSTER] [--node-names A,B,...] [--iface I[,I...]]\n"
    "                       [--netmask M[,M...]] [--rm PROGRAM ...] [--deck FILE | --no-deck] [--force]\n"
    "       zqdomain start DIR [--wait [SECONDS]]\n"
    "       zqdomain wait DIR [SECONDS]\n"
    "       zqdomain stop DIR [SECONDS]\n"
    "       zqdomain status DIR\n"
    "       zqdomain node DIR K down|up|remove|add\n"
    "       zqdomain node DIR K set iface=NAME|netmask=MASK ...\n"
    "       zqdomain quorum DIR STATE|auto\n"
    "       zqdomain partition DIR 1,2 / 3,4,5    (each side reaches only its own nodes)\n"
    "       zqdomain heal DIR                     (the side without quorum rejoins, restarted)\n"
    "       zqdomain daemon DIR K PROGRAM REQUEST [PARM1 PARM2 [TEXT]]\n"
    "       zqdomain host init|start|stop|status ...  (one node per host: zqdomain host --help)\n"
    "create installs the build's logic deck (or --deck FILE) in every node's root.\n"
    "DIR may also be given by -D DIR or $ZQ_DOMAIN. --wait and wait return once every resource\n"
    "manager of every node that is up serves (default 60 s; exit 1 when it does not in time).\n";

constexpr int kDefaultWaitSeconds = 60;

int usageError(const std::string& why) {
  std::fprintf(stderr, "zqdomain: %s\n%s", why.c_str(), kUsage);
  return 2;
}

int failed(const std::string& why) {
  std::fprintf(stderr, "zqdomain: %s\n", why.c_str());
  return 1;
}

// Waits for real processes: real time, whatever ZQ_TIME_SCALE says.
void waitMs(int ms) { zq::env::realSleepFor(std::chrono::milliseconds(ms)); }

// One request to the domain process; limitMs > 0 bounds the wait for its answer (real time).
bool control(const std::string& dir, const CtlRequest& req, CtlResponse* resp, std::string* error, int limitMs = 0) {
  DomainLink link;
  if (!link.connectOnly(dir, error)) return false;
  Hello hello;
  hello.role = ROLE_TOOL;
  hello.pid = static_cast<uint32_t>(::getpid());
  hello.program = "zqdomain";
  // The hello and the request leave together: a domain process that does not answer now (stopped)
  // still has both once it runs again. The answer to the hello is skipped by its number.
  Frame reply;
  if (!link.send(FAMILY_CTL, MSG_HELLO, 1, encode(hello)) ||
      !link.call(FAMILY_CTL, MSG_CTL_REQUEST, 2, encode(req), &reply, std::chrono::milliseconds(limitMs)) ||
      !decode(reply.body, resp)) {
    *error = "the domain process did not answer";
    return false;
  }
  return true;
}

int runControl(const std::string& dir, const CtlRequest& req) {
  CtlResponse resp;
  std::string error;
  if (!control(dir, req, &resp, &error)) return failed(error);
  if (resp.rc != 0) {
    std::fprintf(stderr, "zqdomain: %s", resp.text.c_str());
    if (!resp.text.empty() && resp.text.back() != '\n') std::fputc('\n', stderr);
    return resp.rc == CTL_RC_REFUSED ? 2 : 1;
  }
  std::fputs(resp.text.c_str(), stdout);
  return 0;
}

bool reachable(const std::string& dir) {
  DomainLink link;
  std::string error;
  return link.connectOnly(dir, &error);
}

std::vector<std::string> splitNames(const std::string& list) {
  std::vector<std::string> out;
  size_t b = 0;
  for (size_t e; (e = list.find(',', b)) != std::string::npos; b = e + 1) out.push_back(list.substr(b, e - b));
  out.push_back(list.substr(b));
  return out;
}

// ---- create ----

struct CreateArgs {
  unsigned nodes = 0;
  bool force = false;
  bool noDeck = false;
  std::string deck;
  std::string name = "zqdomain";
  std::vector<std::string> programs, names;
  std::vector<std::string> settings;  // "iface=A,B,..." and "netmask=...", for the nodes

  std::vector<ToolOption> options() {
    auto setting = [this](const char* option, const char* key) {
      return ToolOption{option, ToolOption::Value::REQUIRED, [this, key](const std::string& v, std::string*) {
                          settings.push_back(std::string(key) + "=" + v);
                          return true;
                        }};
    };
    return {zq::domain::numberOption("--nodes", 1, 16383, &nodes), zq::domain::textOption("--name", &name),
            {"--node-names", ToolOption::Value::REQUIRED,
             [this](const std::string& v, std::string*) {
               names = splitNames(v);
               return true;
             }},
            setting("--iface", "iface"), setting("--netmask", "netmask"),
            zq::domain::listOption("--rm", &programs), zq::domain::flagOption("--force", &force),
            zq::domain::textOption("--deck", &deck), zq::domain::flagOption("--no-deck", &noDeck)};
  }
};

// The nodes' settings of create: one value for every node, or one per node.
bool applySettings(zq::domain::DomainConfig& c, const std::vector<std::string>& settings, std::string* error) {
  for (const std::string& s : settings) {
    std::string key = s.substr(0, s.find('='));
    std::vector<std::string> values = splitNames(s.substr(s.find('=') + 1));
    for (auto& n : c.nodes) {
      size_t k = n.number - 1;
      const std::string& v = values.size() == 1 ? values[0] : k < values.size() ? values[k] : "";
      if (!zq::domain::setNodeValue(n, key + "=" + v, error)) {
        *error = "node " + std::to_string(n.number) + ": " + *error;
        return false;
      }
    }
  }
  return true;
}

// A folder that holds a domain is kept unless asked to replace it, and a running domain always.
bool mayCreateIn(const std::string& dir, bool force) {
  zq::domain::DomainConfig existing;
  std::string error;
  if (!fs::exists(fs::path(dir) / "domain.conf")) return true;
  std::string name = existing.load(dir, &error) ? existing.clusterName : "(unreadable)";
  if (!force) {
    std::fprintf(stderr, "zqdomain: %s already holds the domain %s (--force replaces a stopped domain)\n",
                 dir.c_str(), name.c_str());
    return false;
  }
  if (reachable(dir)) {
    std::fprintf(stderr, "zqdomain: the domain %s in %s is running; stop it first\n", name.c_str(), dir.c_str());
    return false;
  }
  return true;
}

// The logic deck this build made, found from where the tool itself lies in the build tree.
std::string buildDeck() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return (self.parent_path() / ZQ_BUILD_DECK_RELATIVE).lexically_normal().string();
}

// Copies the deck, and what the build puts beside it for the daemon (its deactivate command),
// into the folder every node's recoveryd reads it from.
bool installDeck(const zq::domain::DomainConfig& c, const std::string& deck, std::string* error) {
  const fs::path from(deck);
  std::vector<fs::path> files{from};
  std::error_code ec;
  if (fs::exists(from.parent_path() / "stopvelmar", ec)) files.push_back(from.parent_path() / "stopvelmar");
  for (const auto& n : c.nodes) {
    const fs::path bin = fs::path(c.nodeRoot(n.number)) / "usr/sbin/qopl/bin";
    fs::create_directories(bin, ec);
    for (const fs::path& f : files) {
      fs::copy_file(f, bin / (f == from ? fs::path("DROMA_LOGIC.DVS") : f.filename()),
                    fs::copy_options::overwrite_existing, ec);
      if (ec) {
        *error = "cannot install " + f.string() + " in node " + std::to_string(n.number) + ": " + ec.message();
        return false;
      }
    }
  }
  return true;
}

int create(const std::string& dir, const std::vector<std::string>& args) {
  CreateArgs a;
  std::vector<std::string> words;
  std::string error;
  if (!zq::domain::parseToolOptions(args, a.options(), &words, &error)) return usageError(error);
  if (!words.empty()) return usageError("create: unexpected \"" + words[0] + "\"");
  if (a.nodes == 0) return usageError("create: give the number of nodes with --nodes N");
  if (a.name.empty() || a.name.find_first_of("/ \t") != std::string::npos) {
    return usageError("create: the cluster name must not be empty nor hold '/' or blanks");
  }
  for (size_t k = 0; k < a.names.size(); ++k) {
    bool bad = a.names[k].find_first_of(" \t/") != std::string::npos;
    for (size_t j = 0; j < k; ++j) bad = bad || (!a.names[k].empty() && a.names[j] == a.names[k]);
    if (bad) return usageError("create: node names must be unique, without blanks or '/'");
  }
  std::string absDir = fs::absolute(dir).lexically_normal().string();
  zq::domain::DomainConfig c = zq::domain::DomainConfig::make(absDir, a.nodes, a.name);
  // Names that resolve (e.g. the node addresses) let programs look nodes up by name.
  for (size_t k = 0; k < a.names.size() && k < c.nodes.size(); ++k) {
    if (!a.names[k].empty()) c.nodes[k].name = a.names[k];
  }
  if (!applySettings(c, a.settings, &error)) return usageError(error);
  if (a.noDeck && !a.deck.empty()) return usageError("create: --deck and --no-deck exclude each other");
  std::string deck = a.noDeck ? "" : a.deck.empty() ? buildDeck() : fs::absolute(a.deck).string();
  if (!a.deck.empty() && !fs::is_regular_file(deck)) return failed("no logic deck " + a.deck);
  if (!a.noDeck && !fs::is_regular_file(deck)) {
    // A domain of other resource managers needs none; recoveryd would say so in its error log.
    std::fprintf(stderr, "zqdomain: no logic deck installed: the build's %s is missing\n", deck.c_str());
    deck.clear();
  }
  for (std::string p : a.programs) {
    // Programs are started from the node's root: keep paths absolute.
    if (p.find('/') != std::string::npos && p[0] != '/') p = fs::absolute(p).string();
    c.programs.push_back(p);
  }
  if (!mayCreateIn(dir, a.force)) return 1;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failed("cannot create " + dir + ": " + ec.message());
  for (const auto& n : c.nodes) {
    fs::create_directories(c.nodeRoot(n.number), ec);
    fs::create_directories(c.nodeLogDir(n.number), ec);
  }
  if (!deck.empty() && !installDeck(c, deck, &error)) return failed(error);
  if (!c.save(&error)) return failed(error);
  std::printf("created domain %s with %u nodes in %s\n", a.name.c_str(), a.nodes, absDir.c_str());
  if (!deck.empty()) std::printf("installed the logic deck %s in every node\n", deck.c_str());
  return 0;
}

// ---- start, wait, stop ----

// A node whose automation manager reports that it has not yet taken its part in the daemon
// group's configuration ("" when none): it would refuse a definition meanwhile.
std::string configPending(const std::string& dir, int limitMs) {
  CtlRequest req;
  req.verb = "status";
  CtlResponse resp;
  std::string error;
  if (!control(dir, req, &resp, &error, limitMs)) return "the domain process does not answer";
  // Each running recoveryd's part of the text, up to the next resource manager or node.
  const std::string& t = resp.text;
  for (size_t at = t.find("  rm recoveryd running "); at != std::string::npos;
       at = t.find("  rm recoveryd running ", at + 1)) {
    size_t end = std::min(t.find("\n  rm ", at + 1), t.find("\nnode ", at + 1));
    if (t.substr(at, end == std::string::npos ? std::string::npos : end - at).find("In Config State      : TRUE") !=
        std::string::npos) {
      continue;
    }
    size_t node = t.rfind("node ", at);
    return (node == std::string::npos ? std::string("a node") : t.substr(node, t.find(' ', node + 5) - node)) +
           ": its recoveryd has not taken its part in the daemon group's configuration yet";
  }
  return "";
}

// Asks the domain until every resource manager serves (the automation managers in their
// configuration), one ended without restart, or seconds (real time) passed.
int waitReady(const std::string& dir, int seconds) {
  CtlRequest req;
  req.verb = "ready";
  std::string last = "the domain process does not answer";
  for (int waited = 0;; waited += 20) {
    CtlResponse resp;
    std::string error;
    if (control(dir, req, &resp, &error, std::max(seconds * 1000 - waited, 20))) {
      if (resp.rc == 0 && (last = configPending(dir, std::max(seconds * 1000 - waited, 20))).empty()) return 0;
      if (resp.rc != 0) last = resp.text.substr(0, resp.text.find_last_not_of('\n') + 1);
      if (resp.rc == 3) return failed("the domain will not be ready: " + last);
    }
    if (waited >= seconds * 1000) break;
    waitMs(20);
  }
  return failed("not ready after " + std::to_string(seconds) + " s: " + last);
}

// Starts a daemon that lies beside this tool in the background, its output in log, and waits
// (real time, 10 s at most) until it listens on its socket in dir.
int launch(const std::string& program, const std::string& arg, const std::string& dir, const std::string& log,
           const std::string& what) {
  std::error_code ec;
  std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  std::string daemon = (fs::path(self).parent_path() / program).string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::execl(daemon.c_str(), program.c_str(), arg.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "cannot start %s\n", daemon.c_str());
    _exit(127);  // env-ok: a forked child ends before exec
  }
  for (int k = 0; k < 200 && !reachable(dir); ++k) waitMs(50);
  if (!reachable(dir)) return failed(program + " did not come up; see " + log);
  std::printf("started %s (pid %d)\n", what.c_str(), static_cast<int>(pid));
  std::fflush(stdout);
  return 0;
}

int start(const std::string& dir, const std::vector<std::string>& args) {
  int wait = -1;
  std::vector<ToolOption> options = {
      {"--wait", ToolOption::Value::OPTIONAL_NUMBER, [&](const std::string& v, std::string* error) {
         uint64_t s = kDefaultWaitSeconds;
         if (!v.empty() && !zq::domain::parseToolNumber(v, 0, 86400, "--wait", &s, error)) return false;
         wait = static_cast<int>(s);
         return true;
       }}};
  std::vector<std::string> words;
  std::string error;
  if (!zq::domain::parseToolOptions(args, options, &words, &error)) return usageError(error);
  if (!words.empty()) return usageError("start: unexpected \"" + words[0] + "\"");
  zq::domain::DomainConfig c;
  if (!c.load(dir, &error)) return failed(error);
  if (reachable(c.dir)) {
    std::printf("domain %s already running\n", c.clusterName.c_str());
    return wait < 0 ? 0 : waitReady(c.dir, wait);
  }
  const int rc = launch("zqdomaind", c.dir, c.dir, c.logPath(), "domain " + c.clusterName);
  return rc != 0 || wait < 0 ? rc : waitReady(c.dir, wait);
}

int waitCommand(const std::string& dir, const std::vector<std::string>& words) {
  if (words.size() > 1) return usageError("wait: unexpected \"" + words[1] + "\"");
  uint64_t seconds = kDefaultWaitSeconds;
  std::string error;
  if (!words.empty() && !zq::domain::parseToolNumber(words[0], 0, 86400, "wait", &seconds, &error)) {
    return usageError(error);
  }
  int rc = waitReady(fs::absolute(dir).lexically_normal().string(), static_cast<int>(seconds));
  if (rc == 0) std::printf("ready\n");
  return rc;
}

// A process that ended but was not yet collected by its parent (the domain process is nobody's
// child once started) counts as gone.
// Its state letter in /proc (0 when unknown).
char procState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}
bool alive(pid_t pid) {
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) return false;
  return procState(pid) != 'Z';
}

// Whether pid is a domain or node process (a pid file left behind may name another program).
bool domainProcess(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name == "zqdomaind" || name == "zqnoded";
}

// How long a domain process told to stop by SIGTERM is given: its own shutdown bound (10 s) and
// a margin.
constexpr auto kSignalledStopWait = std::chrono::seconds(15);

// Asks the domain process to stop (its resource managers first) and waits for it to end; one
// that has not ended after the wait is sent SIGTERM.
int stop(const std::string& dir, const std::vector<std::string>& words) {
  if (words.size() > 1) return usageError("stop: unexpected \"" + words[1] + "\"");
  uint64_t seconds = 30;
  std::string error;
  if (!words.empty() && !zq::domain::parseToolNumber(words[0], 1, 86400, "stop", &seconds, &error)) {
    return usageError(error);
  }
  zq::domain::DomainConfig c;
  c.dir = fs::absolute(dir).lexically_normal().string();
  if (!reachable(c.dir)) {
    std::printf("domain not running\n");
    return 0;
  }
  pid_t pid = 0;
  std::ifstream(c.pidPath()) >> pid;
  const int limitMs = static_cast<int>(seconds) * 1000;
  const zq::env::MonoTime until = zq::env::realMonoNow() + std::chrono::milliseconds(limitMs);
  auto waitGone = [&](zq::env::MonoTime end) {
    while (zq::env::realMonoNow() < end && (alive(pid) || fs::exists(c.pidPath()))) waitMs(50);
  };
  CtlRequest req;
  req.verb = "stop";
  CtlResponse resp;
  bool answered = control(c.dir, req, &resp, &error, limitMs);
  waitGone(until);
  bool signalled = false;
  if (alive(pid) && domainProcess(pid)) {
    // It did not stop as asked (a stuck worker may hold it): on SIGTERM it ends within its
    // shutdown bound whatever it is doing. A stopped process takes it once it runs again.
    signalled = ::kill(pid, SIGTERM) == 0;
    const char state = procState(pid);
    if (state != 'T' && state != 't') waitGone(zq::env::realMonoNow() + kSignalledStopWait);
  }
  if (alive(pid)) {
    return failed("the domain process (pid " + std::to_string(pid) + ") is still running after " +
                  std::to_string(seconds) + " s" + (answered ? "" : " and did not answer") +
                  (signalled ? " and a SIGTERM" : "") + "; see " + c.logPath());
  }
  std::fputs(answered ? resp.text.c_str() : "stopped\n", stdout);
  return 0;
}

// ---- requests to the running domain ----

int nodeState(const std::string& dir, uint32_t k, const std::string& state, const std::vector<std::string>& rest) {
  if (!rest.empty()) return usageError("node: unexpected \"" + rest[0] + "\"");
  CtlRequest req;
  req.verb = "node";
  req.node = k;
  req.args = {state};
  return runControl(dir, req);
}

// What "node DIR K ACTION ..." can do.
struct NodeAction {
  const char* word;
  int (*run)(const std::string& dir, uint32_t node, const std::string& word, const std::vector<std::string>& rest);
};
// "set key=value ...": the domain's configuration; a running domain takes it when it starts next.
int nodeSet(const std::string& dir, uint32_t k, const std::string&, const std::vector<std::string>& settings) {
  if (settings.empty()) return usageError("node: set needs iface=NAME or netmask=MASK");
  zq::domain::DomainConfig c;
  std::string error;
  if (!c.load(dir, &error)) return failed(error);
  zq::domain::NodeConfig* n = c.node(k);
  if (!n) return usageError("node: no node " + std::to_string(k));
  for (const std::string& s : settings) {
    if (!zq::domain::setNodeValue(*n, s, &error)) return usageError("node: " + error);
  }
  if (!c.save(&error)) return failed(error);
  if (reachable(c.dir)) std::printf("the domain is running: node %u takes the settings when the domain starts next\n", k);
  return 0;
}

const NodeAction kNodeActions[] = {
    {"up", nodeState}, {"down", nodeState}, {"remove", nodeState}, {"add", nodeState}, {"set", nodeSet}};

int node(const std::string& dir, const std::vector<std::string>& words) {
  if (words.size() < 2) return usageError("node: give the node number and what to do");
  uint64_t k = 0;
  std::string error;
  if (!zq::domain::parseToolNumber(words[0], 1, 16383, "node: the node number", &k, &error)) return usageError(error);
  std::string known;
  for (const NodeAction& a : kNodeActions) {
    if (words[1] == a.word) {
      return a.run(dir, static_cast<uint32_t>(k), words[1], std::vector<std::string>(words.begin() + 2, words.end()));
    }
    known += std::string(known.empty() ? "" : ", ") + a.word;
  }
  return usageError("node: \"" + words[1] + "\" is not one of " + known);
}

int quorum(const std::string& dir, const std::vector<std::string>& words) {
  if (words.size() != 1) return usageError("quorum: give a state number or auto");
  uint64_t state = 0;
  std::string error;
  if (words[0] != "auto" && !zq::domain::parseToolNumber(words[0], 0, 255, "quorum: the state", &state, &error)) {
    return usageError(error);
  }
  CtlRequest req;
  req.verb = "quorum";
  req.args = words;
  return runControl(dir, req);
}

// "partition DIR 1,2 / 3,4,5": the node lists of the two sides.
int partition(const std::string& dir, const std::vector<std::string>& words) {
  if (words.size() != 3 || words[1] != "/") return usageError("partition: give the sides as 1,2 / 3,4,5");
  std::string error;
  for (const std::string* side : {&words[0], &words[2]}) {
    size_t from = 0;
    for (;;) {
      size_t comma = side->find(',', from);
      std::string word = side->substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      uint64_t k = 0;
      if (!zq::domain::parseToolNumber(word, 1, 16383, "partition: a node number", &k, &error)) return usageError(error);
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  CtlRequest req;
  req.verb = "partition";
  req.args = {words[0], words[2]};
  return runControl(dir, req);
}

int heal(const std::string& dir, const std::vector<std::string>& words) {
  if (!words.empty()) return usageError("heal: unexpected \"" + words[0] + "\"");
  CtlRequest req;
  req.verb = "heal";
  return runControl(dir, req);
}

int daemonRequest(const std::string& dir, const std::vector<std::string>& words) {
  if (words.size() < 3 || words.size() > 6 || words.size() == 4) {
    return usageError("daemon: give K PROGRAM REQUEST [PARM1 PARM2 [TEXT]]");
  }
  CtlRequest req;
  req.verb = "daemon";
  uint64_t k = 0;
  std::string error;
  if (!zq::domain::parseToolNumber(words[0], 1, 16383, "daemon: the node number", &k, &error)) return usageError(error);
  req.node = static_cast<uint32_t>(k);
  req.args.assign(words.begin() + 1, words.end());
  while (req.args.size() < 4) req.args.push_back("0");
  const char* what[] = {"daemon: the request", "daemon: PARM1", "daemon: PARM2"};
  for (int j = 0; j < 3; ++j) {
    int64_t n = 0;
    if (!zq::domain::parseToolInt(req.args[j + 1], -32768, 32767, what[j], &n, &error)) return usageError(error);
  }
  return runControl(dir, req);
}

int status(const std::string& dir, const std::vector<std::string>& words) {
  if (!words.empty()) return usageError("status: unexpected \"" + words[0] + "\"");
  CtlRequest req;
  req.verb = "status";
  const int rc = runControl(dir, req);
  if (rc == 0) {
    const std::string abs = fs::absolute(dir).lexically_normal().string();
    std::printf("logs: each program's output in %s/nodes/K/log/PROGRAM.out; read first the error log\n"
                "  %s/nodes/K/root/var/zq/log/error_log (K: the node)\n", abs.c_str(), abs.c_str());
  }
  return rc;
}

// ---- main ----

struct Command {
  const char* verb;
  bool takesOptions;  // its own options (the others take words only)
  int (*run)(const std::string& dir, const std::vector<std::string>& args);
};

const Command kCommands[] = {
    {"create", true, create}, {"start", true, start},   {"wait", false, waitCommand},
    {"stop", false, stop}, {"status", false, status}, {"node", false, node},
    {"quorum", false, quorum}, {"daemon", false, daemonRequest}, {"partition", false, partition},
    {"heal", false, heal},
};

zq::domain::HostTools hostTools() {
  zq::domain::HostTools t;
  t.launch = launch;
  t.waitReady = waitReady;
  t.reachable = reachable;
  t.stop = stop;
  t.control = [](const std::string& dir, const std::string& verb) {
    CtlRequest req;
    req.verb = verb;
    return runControl(dir, req);
  };
  t.buildDeck = buildDeck;
  t.installDeck = installDeck;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A host's verbs address its install root, not a domain folder; they read their own options.
  if (!args.empty() && args[0] == "host") return zq::domain::hostCommand({args.begin() + 1, args.end()}, hostTools());
  std::string dir = zq::env::domainFolder();
  // -D and --help anywhere; the command's own options stay for it.
  std::vector<std::string> rest;
  for (size_t k = 0; k < args.size(); ++k) {
    if (args[k] == "--help" || args[k] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (args[k] == "--version") {
      std::printf("zqdomain %s\n", zq::cu::kReleaseVersion);
      return 0;
    }
    if (args[k] == "-D") {
      if (k + 1 >= args.size()) return usageError("-D needs a value");
      dir = args[++k];
      continue;
    }
    rest.push_back(args[k]);
  }
  if (rest.empty()) return usageError("no command");
  const Command* cmd = nullptr;
  for (const Command& c : kCommands) {
    if (rest[0] == c.verb) cmd = &c;
  }
  if (!cmd) return usageError("unknown command \"" + rest[0] + "\"");
  rest.erase(rest.begin());
  // The domain folder is the first argument unless -D or $ZQ_DOMAIN gave it.
  if (!rest.empty() && rest[0][0] != '-' && (fs::is_directory(rest[0]) || cmd->run == create)) {
    dir = rest[0];
    rest.erase(rest.begin());
  } else if (!rest.empty() && rest[0].find('/') != std::string::npos) {
    std::fprintf(stderr, "zqdomain: %s: no such folder\n", rest[0].c_str());
    return 1;
  }
  if (dir.empty()) return usageError("no domain folder (give DIR, -D DIR or $ZQ_DOMAIN)");
  if (cmd->takesOptions) return cmd->run(dir, rest);
  std::vector<std::string> words;
  std::string error;
  if (!zq::domain::parseToolOptions(rest, {}, &words, &error)) return usageError(error);
  return cmd->run(dir, words);
}
