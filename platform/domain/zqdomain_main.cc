// zqdomain: creates, starts, stops and inspects a simulated peer domain.
//
//   zqdomain create DIR --nodes N [--name CLUSTER] [--node-names A,B,...] [--iface I[,I...]]
//                   [--netmask M[,M...]] [--rm "PROGRAM [ARGS]"] ...
//   zqdomain start DIR | stop DIR | status DIR
//   zqdomain node DIR K down|up
//   zqdomain node DIR K set iface=NAME|netmask=MASK ...
//   zqdomain quorum DIR STATE|auto
//   zqdomain daemon DIR K PROGRAM REQUEST [PARM1 PARM2 [TEXT]]
// DIR may also come from -D DIR or $ZQ_DOMAIN.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/domain/domain_config.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"

namespace {

using namespace zq::wire;
namespace fs = std::filesystem;

int usage() {
  std::fprintf(stderr,
               "usage: zqdomain create DIR --nodes N [--name CLUSTER] [--node-names A,B,...] [--iface I[,I...]]\n"
               "                       [--netmask M[,M...]] [--rm PROGRAM ...]\n"
               "       zqdomain start|stop|status DIR\n"
               "       zqdomain node DIR K down|up\n"
               "       zqdomain node DIR K set iface=NAME|netmask=MASK ...\n"
               "       zqdomain quorum DIR STATE|auto\n"
               "       zqdomain daemon DIR K PROGRAM REQUEST [PARM1 PARM2 [TEXT]]\n");
  return 2;
}

void waitMs(int ms) { ::poll(nullptr, 0, ms); }  // real time: waits for real processes

bool control(const std::string& dir, const CtlRequest& req, CtlResponse* resp, std::string* error) {
  DomainLink link;
  if (!link.connectOnly(dir, error)) return false;
  Frame reply;
  if (!link.call(FAMILY_CTL, MSG_CTL_REQUEST, 1, encode(req), &reply) || !decode(reply.body, resp)) {
    *error = "the domain process did not answer";
    return false;
  }
  return true;
}

int runControl(const std::string& dir, const CtlRequest& req) {
  CtlResponse resp;
  std::string error;
  if (!control(dir, req, &resp, &error)) {
    std::fprintf(stderr, "zqdomain: %s\n", error.c_str());
    return 1;
  }
  if (resp.rc != 0) {
    std::fprintf(stderr, "zqdomain: %s", resp.text.c_str());
    if (!resp.text.empty() && resp.text.back() != '\n') std::fputc('\n', stderr);
    return resp.rc;
  }
  std::fputs(resp.text.c_str(), stdout);
  return 0;
}

std::vector<std::string> splitNames(const std::string& list) {
  std::vector<std::string> out;
  size_t b = 0;
  for (size_t e; (e = list.find(',', b)) != std::string::npos; b = e + 1) out.push_back(list.substr(b, e - b));
  out.push_back(list.substr(b));
  return out;
}

// "iface=A,B,..." and "netmask=..." of create: one value for every node, or one per node.
bool applySettings(zq::domain::DomainConfig& c, const std::vector<std::string>& settings) {
  for (const std::string& s : settings) {
    std::string key = s.substr(0, s.find('='));
    std::vector<std::string> values = splitNames(s.substr(s.find('=') + 1));
    for (size_t k = 0; k < c.nodes.size(); ++k) {
      std::string error;
      const std::string& v = values.size() == 1 ? values[0] : k < values.size() ? values[k] : "";
      if (!zq::domain::setNodeValue(c.nodes[k], key + "=" + v, &error)) {
        std::fprintf(stderr, "zqdomain: node %u: %s\n", c.nodes[k].number, error.c_str());
        return false;
      }
    }
  }
  return true;
}

// zqdomain node DIR K set key=value ...: the domain's configuration; a running domain takes it
// when it starts next.
int setNode(const std::string& dir, uint32_t number, const std::vector<std::string>& settings) {
  zq::domain::DomainConfig c;
  std::string error;
  if (!c.load(dir, &error)) {
    std::fprintf(stderr, "zqdomain: %s\n", error.c_str());
    return 1;
  }
  zq::domain::NodeConfig* n = c.node(number);
  if (n == nullptr) {
    std::fprintf(stderr, "zqdomain: no node %u\n", number);
    return 2;
  }
  for (const std::string& s : settings) {
    if (!zq::domain::setNodeValue(*n, s, &error)) {
      std::fprintf(stderr, "zqdomain: %s\n", error.c_str());
      return 2;
    }
  }
  if (!c.save(&error)) {
    std::fprintf(stderr, "zqdomain: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int create(const std::string& dir, std::vector<std::string>& args) {
  unsigned nodes = 0;
  std::string name = "zqdomain";
  std::vector<std::string> programs, names, settings;
  for (size_t k = 0; k < args.size(); ++k) {
    if ((args[k] == "--iface" || args[k] == "--netmask") && k + 1 < args.size()) {
      settings.push_back(args[k].substr(2) + "=" + args[k + 1]);
      ++k;
      continue;
    }
    if (args[k] == "--nodes" && k + 1 < args.size()) nodes = static_cast<unsigned>(std::strtoul(args[++k].c_str(), nullptr, 10));
    else if (args[k] == "--name" && k + 1 < args.size()) name = args[++k];
    else if (args[k] == "--rm" && k + 1 < args.size()) programs.push_back(args[++k]);
    else if (args[k] == "--node-names" && k + 1 < args.size()) names = splitNames(args[++k]);
    else return usage();
  }
  if (nodes == 0 || nodes > 16383 || name.empty() || name.find_first_of("/ \t") != std::string::npos) {
    std::fprintf(stderr, "zqdomain: give 1 to 16383 nodes and a cluster name without '/' or spaces\n");
    return 2;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "zqdomain: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  std::string absDir = fs::absolute(dir).lexically_normal().string();
  zq::domain::DomainConfig c = zq::domain::DomainConfig::make(absDir, nodes, name);
  // Names that resolve (e.g. the node addresses) let programs look nodes up by name.
  for (size_t k = 0; k < names.size() && k < c.nodes.size(); ++k) {
    bool bad = names[k].find_first_of(" \t/") != std::string::npos;
    for (size_t j = 0; j < k; ++j) bad = bad || (!names[k].empty() && names[j] == names[k]);
    if (bad) {
      std::fprintf(stderr, "zqdomain: node names must be unique, without spaces or '/'\n");
      return 2;
    }
    if (!names[k].empty()) c.nodes[k].name = names[k];
  }
  if (!applySettings(c, settings)) return 2;
  for (std::string p : programs) {
    // Programs are started from the node's root: keep paths absolute.
    if (p.find('/') != std::string::npos && p[0] != '/') p = fs::absolute(p).string();
    c.programs.push_back(p);
  }
  for (const auto& n : c.nodes) {
    fs::create_directories(c.nodeRoot(n.number), ec);
    fs::create_directories(c.nodeLogDir(n.number), ec);
  }
  std::string error;
  if (!c.save(&error)) {
    std::fprintf(stderr, "zqdomain: %s\n", error.c_str());
    return 1;
  }
  std::printf("created domain %s with %u nodes in %s\n", name.c_str(), nodes, absDir.c_str());
  return 0;
}

bool reachable(const std::string& dir) {
  DomainLink link;
  std::string error;
  return link.connectOnly(dir, &error);
}

int start(const std::string& dir) {
  zq::domain::DomainConfig c;
  std::string error;
  if (!c.load(dir, &error)) {
    std::fprintf(stderr, "zqdomain: %s\n", error.c_str());
    return 1;
  }
  if (reachable(c.dir)) {
    std::printf("domain %s already running\n", c.clusterName.c_str());
    return 0;
  }
  std::error_code ec;
  std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  std::string daemon = (fs::path(self).parent_path() / "zqdomaind").string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int fd = ::open(c.logPath().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::execl(daemon.c_str(), "zqdomaind", c.dir.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "cannot start %s\n", daemon.c_str());
    _exit(127);
  }
  for (int k = 0; k < 200; ++k) {
    if (reachable(c.dir)) {
      std::printf("started domain %s (pid %d)\n", c.clusterName.c_str(), static_cast<int>(pid));
      return 0;
    }
    waitMs(50);
  }
  std::fprintf(stderr, "zqdomain: the domain process did not come up; see %s\n", c.logPath().c_str());
  return 1;
}

int stop(const std::string& dir) {
  std::string absDir = fs::absolute(dir).lexically_normal().string();
  if (!reachable(absDir)) {
    std::printf("domain not running\n");
    return 0;
  }
  CtlRequest req;
  req.verb = "stop";
  int rc = runControl(absDir, req);
  if (rc != 0) return rc;
  for (int k = 0; k < 600 && fs::exists(absDir + "/zqdomaind.pid"); ++k) waitMs(50);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string dir = zq::domain::domainDirFromEnv();
  for (size_t k = 0; k + 1 < args.size(); ++k) {
    if (args[k] == "-D") {
      dir = args[k + 1];
      args.erase(args.begin() + k, args.begin() + k + 2);
      break;
    }
  }
  if (args.empty()) return usage();
  std::string verb = args[0];
  args.erase(args.begin());
  // The domain folder is the first argument unless -D or $ZQ_DOMAIN gave it.
  bool dirFirst = !args.empty() && (fs::is_directory(args[0]) || verb == "create");
  if (dirFirst) {
    dir = args[0];
    args.erase(args.begin());
  }
  if (dir.empty()) return usage();
  if (verb == "create") return create(dir, args);
  if (verb == "start" && args.empty()) return start(dir);
  if (verb == "stop" && args.empty()) return stop(dir);
  CtlRequest req;
  req.verb = verb;
  if (verb == "status" && args.empty()) return runControl(dir, req);
  if (verb == "node" && args.size() >= 3 && args[1] == "set") {
    uint32_t number = static_cast<uint32_t>(std::strtoul(args[0].c_str(), nullptr, 10));
    int rc = setNode(dir, number, std::vector<std::string>(args.begin() + 2, args.end()));
    if (rc == 0 && reachable(fs::absolute(dir).lexically_normal().string()))
      std::printf("the domain is running: node %u takes the settings when the domain starts next\n", number);
    return rc;
  }
  if (verb == "node" && args.size() == 2) {
    req.node = static_cast<uint32_t>(std::strtoul(args[0].c_str(), nullptr, 10));
    req.args = {args[1]};
    return runControl(dir, req);
  }
  if (verb == "quorum" && args.size() == 1) {
    req.args = args;
    return runControl(dir, req);
  }
  if (verb == "daemon" && args.size() >= 3) {
    req.node = static_cast<uint32_t>(std::strtoul(args[0].c_str(), nullptr, 10));
    req.args.assign(args.begin() + 1, args.end());
    while (req.args.size() < 4) req.args.push_back("0");
    return runControl(dir, req);
  }
  return usage();
}
