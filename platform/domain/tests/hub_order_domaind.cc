// zq_hub_order_domaind DIR: the domain process, with one order of the event hub's work made
// certain for a test. The first registration by handle whose watch fails waits, before it is
// listed, until its resource has been watched again (60 s of real time at most); the file
// DIR/hub-held says it is waiting. The test brings the resource's manager back meanwhile.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "platform/domain/domain_server.h"
#include "platform/domain/event_hub.h"
#include "platform/domain/server_main.h"

namespace {

using zq::domain::EventHub;
using zq::domain::HandleKey;

std::string gHeldFile;
std::mutex gMu;
std::condition_variable gCv;
std::map<HandleKey, unsigned> gRewatched;
bool gHeldOnce = false;

void hold(EventHub::TestPoint point, const HandleKey& key) {
  std::unique_lock<std::mutex> lock(gMu);
  if (point == EventHub::TestPoint::REWATCHED) {
    ++gRewatched[key];
    gCv.notify_all();
    return;
  }
  if (gHeldOnce) return;
  gHeldOnce = true;
  const unsigned seen = gRewatched[key];
  std::ofstream(gHeldFile) << "held\n";
  gCv.wait_for(lock, std::chrono::seconds(60), [&] { return gRewatched[key] > seen; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zq_hub_order_domaind DIR\n");
    return 2;
  }
  zq::domain::DomainConfig config;
  std::string error;
  if (!config.load(argv[1], &error)) {
    std::fprintf(stderr, "zq_hub_order_domaind: %s\n", error.c_str());
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  gHeldFile = config.dir + "/hub-held";
  EventHub::setTestHook(hold);
  zq::domain::DomainServer server(config);
  if (!server.listen(&error)) {
    std::fprintf(stderr, "zq_hub_order_domaind: %s\n", error.c_str());
    return 1;
  }
  zq::domain::serveUntilStopped(server, config.pidPath());
  return 0;
}
