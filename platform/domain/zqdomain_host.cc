/*
 * Carries out the host commands: hostCommand picks the verb and hands the remaining arguments to
 * init, start or rootOnly. init turns options into a HostConfig, checks it, and then writes the
 * key, the configuration files and, where there is one, the logic deck. start loads that saved
 * configuration to find the node's folder and launch zqnoded there, so init has to come first.
 * Work on processes and decks goes through the HostTools passed in. Wrong usage returns 2 and a
 * failed operation 1, both with a message on stderr.
 */
#include "platform/domain/zqdomain_host.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/cu/env.h"
#include "platform/domain/host_config.h"
#include "platform/domain/tool_args.h"

namespace zq::domain {

namespace {

namespace fs = std::filesystem;

constexpr const char* kHostUsage =
    "usage: zqdomain host init --cluster NAME --node K --host K,NAME,ADDRESS[,PORT] ... [--rm PROGRAM] ...\n"
    "                          [--root R] [--key FILE] [--deck FILE | --no-deck] [--force] [--corosync]\n"
    "       zqdomain host start [--root R] [--wait [SECONDS]]\n"
    "       zqdomain host stop [--root R] [SECONDS]\n"
    "       zqdomain host status [--root R]\n"
    "init writes R/etc/zq/host.conf and R/etc/zq/corosync.conf; the cluster key (--key FILE, default\n"
    "R/etc/zq/cluster.key) is made when it does not exist: give every host the same one.\n"
    "R defaults to $ZQ_ROOT. Each host's link port defaults to 7150. --corosync: the host runs Corosync\n"
    "(with that corosync.conf), and the node takes group services, quorum and node state from it.\n";

constexpr size_t kKeyBytes = 64;

int usage(const std::string& why) {
  std::fprintf(stderr, "zqdomain: %s\n%s", why.c_str(), kHostUsage);
  return 2;
}

int failed(const std::string& why) {
  std::fprintf(stderr, "zqdomain: %s\n", why.c_str());
  return 1;
}

std::string absRoot(const std::string& root) {
  // Normalising can leave a trailing slash ("/srv/zq/"), which is trimmed so that paths appended
  // to the root don't get a double one. The size test keeps "/" itself.
  std::string r = fs::absolute(root.empty() ? env::installRoot() : root).lexically_normal().string();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

// "K,NAME,ADDRESS[,PORT]", the words of a host line.
bool parseHostOption(const std::string& v, HostConfig* c, std::string* error) {
  std::string words = v;
  std::replace(words.begin(), words.end(), ',', ' ');
  HostEntry h;
  // Commas have become spaces by now, so a space typed by the user would pass for a separator; v
  // is searched for one before the entry is parsed.
  if (v.find(' ') != std::string::npos || !parseHostEntry(words, &h)) {
    *error = "--host " + v + ": give K,NAME,ADDRESS[,PORT]";
    return false;
  }
  c->hosts.push_back(h);
  return true;
}

// The table from options() points into this object, so the object must stay in place and outlive
// the parsing.
struct InitArgs {
  HostConfig c;
  std::string root, key, deck;
  bool noDeck = false, force = false;
  std::vector<ToolOption> options() {
    return {textOption("--root", &root),
            textOption("--cluster", &c.clusterName),
            numberOption("--node", 1, 16383, &c.node),
            {"--host", ToolOption::Value::REQUIRED, [this](const std::string& v, std::string* e) { return parseHostOption(v, &c, e); }},
            listOption("--rm", &c.programs),
            textOption("--key", &key),
            textOption("--deck", &deck),
            flagOption("--no-deck", &noDeck),
            flagOption("--force", &force),
            flagOption("--corosync", &c.corosync)};
  }
};

// The cluster key: kept when it is there, else made.
bool ensureKey(const std::string& path, std::string* error) {
  std::error_code ec;
  // An existing file is kept without looking at its contents, which is what lets a key copied from
  // another host be used.
  if (fs::exists(path, ec)) return true;
  // The result in ec is not examined: if the folder could not be made, opening the key file in it
  // fails and reports the error.
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (!writeNewKey(path, kKeyBytes, error)) return false;
  std::printf("made the cluster key %s: copy it to every host of the cluster\n", path.c_str());
  return true;
}

// The refusals for bad options, an existing host.conf or an absent named deck all come before the
// key, the first file written here. Even with --force an existing key is kept, since ensureKey
// never replaces one.
int init(const std::vector<std::string>& args, const HostTools& tools) {
  InitArgs a;
  std::vector<std::string> words;
  std::string error;
  if (!parseToolOptions(args, a.options(), &words, &error)) return usage(error);
  if (!words.empty()) return usage("host init: unexpected \"" + words[0] + "\"");
  if (a.c.clusterName.empty()) return usage("host init: give the cluster's name with --cluster NAME");
  if (!a.c.node) return usage("host init: give this host's node number with --node K");
  a.c.root = absRoot(a.root);
  // Programs are started from the node's root: keep paths absolute.
  for (std::string& p : a.c.programs) {
    // Only relative names containing a slash are changed: "bin/app" given in /srv becomes
    // "/srv/bin/app", while a bare "app" is left as typed.
    if (p.find('/') != std::string::npos && p[0] != '/') p = fs::absolute(p).string();
  }
  if (!a.key.empty()) a.c.keyPath = fs::absolute(a.key).lexically_normal().string();
  // The same checks a node process makes when it reads the file.
  HostConfig checked;
  // The settings are rendered to text and parsed back into a throwaway object; a.c itself is what
  // gets saved.
  if (!checked.parse(a.c.text(), &error)) return usage("host init: " + error.substr(error.find(':') + 2));
  const std::string path = HostConfig::pathUnder(a.c.root);
  std::error_code ec;
  if (fs::exists(path, ec) && !a.force) return failed(path + " exists (--force replaces it)");
  if (a.noDeck && !a.deck.empty()) return usage("host init: --deck and --no-deck exclude each other");
  // An empty deck means none is installed: --no-deck gives that directly, --deck gives the named
  // file, and otherwise tools.buildDeck() supplies the path.
  std::string deck = a.noDeck ? "" : a.deck.empty() ? tools.buildDeck() : fs::absolute(a.deck).string();
  // Only a deck the user named must exist. A default one that is absent is passed over further
  // down without an error.
  if (!a.deck.empty() && !fs::is_regular_file(deck)) return failed("no logic deck " + a.deck);
  if (!ensureKey(a.c.key(), &error) || !a.c.save(&error)) return failed(error);
  const std::string corosync = a.c.root + "/etc/zq/corosync.conf";
  // Written whether or not --corosync was given.
  if (!writeOwnerFile(corosync, corosyncConf(a.c), &error)) return failed(error);
  fs::create_directories(a.c.nodeFolder(), ec);
  if (!deck.empty() && fs::is_regular_file(deck)) {
    DomainConfig view = a.c.domainView();
    // Leaves just this host's node in the view, so installDeck is not handed the other hosts'
    // entries.
    std::erase_if(view.nodes, [&](const NodeConfig& n) { return n.number != a.c.node; });
    if (!tools.installDeck(view, deck, &error)) return failed(error);
  }
  std::printf("wrote %s and %s for node %u of cluster %s (%zu hosts)\n", path.c_str(), corosync.c_str(), a.c.node,
              a.c.clusterName.c_str(), a.c.hosts.size());
  return 0;
}

// --root R out of the words; the rest stays.
bool takeRoot(const std::vector<std::string>& args, std::vector<ToolOption> options, std::string* root,
              std::vector<std::string>* words, std::string* error) {
  // options is a copy, so the added row stays local, while its setter writes to the caller's root.
  options.push_back(textOption("--root", root));
  return parseToolOptions(args, options, words, error);
}

int start(const std::vector<std::string>& args, const HostTools& tools) {
  std::string root, error;
  // -1 means don't wait. It differs from "--wait 0", which still calls waitReady, with a limit of
  // 0.
  int wait = -1;
  std::vector<std::string> words;
  ToolOption waitOption{"--wait", ToolOption::Value::OPTIONAL_NUMBER, [&](const std::string& v, std::string* e) {
                          uint64_t s = 60;
                          // A bare --wait arrives empty and keeps the 60. The check is still
                          // needed for the "--wait=VALUE" form, whose text the option parser
                          // passes on unexamined.
                          if (!v.empty() && !parseToolNumber(v, 0, 86400, "--wait", &s, e)) return false;
                          wait = static_cast<int>(s);
                          return true;
                        }};
  if (!takeRoot(args, {waitOption}, &root, &words, &error)) return usage(error);
  if (!words.empty()) return usage("host start: unexpected \"" + words[0] + "\"");
  HostConfig c;
  if (!c.load(absRoot(root), &error)) return failed(error);
  const std::string dir = c.nodeFolder();
  // A node that already answers is not launched a second time; the command counts as a success, or
  // waits for readiness if asked to.
  if (tools.reachable(dir)) {
    std::printf("node %u of cluster %s already running\n", c.node, c.clusterName.c_str());
    return wait < 0 ? 0 : tools.waitReady(dir, wait);
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  int rc = tools.launch("zqnoded", c.root, dir, dir + "/zqnoded.log",
                        "node " + std::to_string(c.node) + " of cluster " + c.clusterName);
  // A failed launch returns its own code at once, without waiting for a node that was not started.
  return rc != 0 || wait < 0 ? rc : tools.waitReady(dir, wait);
}

int rootOnly(const std::vector<std::string>& args, const char* verb, const HostTools& tools) {
  std::string root, error;
  std::vector<std::string> words;
  if (!takeRoot(args, {}, &root, &words, &error)) return usage(error);
  // The folder comes from the root alone; host.conf is not loaded here, so a broken one does not
  // keep stop or status from getting this far.
  const std::string dir = absRoot(root) + "/var/zq/node";
  // stop comes before the check for stray words because it accepts one, the SECONDS, which
  // tools.stop receives unparsed.
  if (std::string(verb) == "stop") return tools.stop(dir, words);
  if (!words.empty()) return usage(std::string("host ") + verb + ": unexpected \"" + words[0] + "\"");
  return tools.control(dir, verb);
}

}  // namespace

bool writeNewKey(const std::string& path, size_t count, std::string* error) {
  std::string bytes(count, '\0');
  // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on from got until count bytes are there.
  for (size_t got = 0; got < count;) {
    ssize_t n = ::getrandom(bytes.data() + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::string("no random bytes for a key: ") + std::strerror(errno);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  // O_EXCL makes the open fail if the file has appeared since the caller looked, so an existing
  // key is never overwritten. Mode 0600 gives access to the owner alone from the moment of
  // creation.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot make " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = ::write(fd, bytes.data(), count) == static_cast<ssize_t>(count);
  ::close(fd);
  // A short write counts as failure too. The partial file is removed because ensureKey would
  // otherwise find it on the next run and keep it as the key.
  if (!ok) {
    ::unlink(path.c_str());
    *error = "cannot write " + path;
  }
  return ok;
}

int hostCommand(const std::vector<std::string>& args, const HostTools& tools) {
  if (args.empty()) return usage("host: init, start, stop or status");
  // Help is recognised only as the first word. Asked for, it goes to stdout and returns 0, unlike
  // the same text printed after a mistake.
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kHostUsage, stdout);
    return 0;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "init") return init(rest, tools);
  if (args[0] == "start") return start(rest, tools);
  if (args[0] == "stop" || args[0] == "status") return rootOnly(rest, args[0].c_str(), tools);
  return usage("host: unknown command \"" + args[0] + "\"");
}

}  // namespace zq::domain
