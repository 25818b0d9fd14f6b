// zq_hub_order_domaind DIR: the domain process, with one order of the event hub's work made
// certain for a test (each wait at most 60 s of real time; the file DIR/hub-held says the first
// one has begun).
// - By default the first registration by handle whose watch fails waits, before it is listed,
//   until its resource has been watched again (the test brings its manager back meanwhile).
// - With ZQ_HUB_ORDER=answer every rewatch answered waits before its answer is taken until a
//   registration's watch fails; that registration waits, before it is listed, until those
//   rewatches have ended (the test takes the manager's node down meanwhile). Once.
// - With ZQ_HUB_ORDER=count nothing waits.
// - Always: the file DIR/hub-rewatches says how many passes the maintenance thread ended and how
//   many rewatches of each node's fixed resources began ("passes P", then "node ID N" lines, ID
//   in hex), rewritten after each of them.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
using Point = EventHub::TestPoint;

std::string gHeldFile;
bool gAnswerFirst = false;
bool gHoldNothing = false;  // ZQ_HUB_ORDER=count: the counts alone
std::mutex gMu;
std::condition_variable gCv;
std::map<HandleKey, unsigned> gRewatched, gEnded;  // by resource: rewatches that took values, all
std::string gCountFile;
unsigned gPasses = 0;
std::map<uint64_t, unsigned> gBegunByNode;  // rewatches begun of fixed resources, by node id
bool gHeldOnce = false;
unsigned gAnswersHeld = 0;  // rewatch answers waiting
bool gAnswersReleased = false;

template <class Cond>
void waitFor(std::unique_lock<std::mutex>& lock, Cond cond) {
  gCv.wait_for(lock, std::chrono::seconds(60), cond);
}

void writeCounts() {
  std::ofstream out(gCountFile + ".tmp");
  out << "passes " << gPasses << "\n";
  for (const auto& [node, n] : gBegunByNode) out << "node " << std::hex << node << std::dec << " " << n << "\n";
  out.close();
  std::rename((gCountFile + ".tmp").c_str(), gCountFile.c_str());
}

void hold(Point point, const HandleKey& key) {
  std::unique_lock<std::mutex> lock(gMu);
  switch (point) {
    case Point::REWATCH_BEGUN: {
      const zq::wire::HandleBytes h = zq::domain::handleFromKey(key);
      if (h.isFixed()) ++gBegunByNode[h.nodeId()];
      writeCounts();
      return;
    }
    case Point::REWATCH_PASS:
      ++gPasses;
      writeCounts();
      return;
    case Point::REWATCHED:
    case Point::REWATCH_DROPPED:
      if (point == Point::REWATCHED) ++gRewatched[key];
      ++gEnded[key];
      gCv.notify_all();
      return;
    case Point::REWATCH_ANSWERED:
      if (!gAnswerFirst || gAnswersReleased) return;
      ++gAnswersHeld;
      std::ofstream(gHeldFile) << "held\n";
      waitFor(lock, [&] { return gAnswersReleased; });
      --gAnswersHeld;
      return;
    case Point::FAILED_WATCH: {
      if (gHoldNothing) return;
      if (gAnswerFirst) {
        if (gAnswersHeld == 0 || gAnswersReleased) return;
        gAnswersReleased = true;
        gCv.notify_all();
        const unsigned ended = gEnded[key] + gAnswersHeld;
        waitFor(lock, [&] { return gEnded[key] >= ended; });
        return;
      }
      if (gHeldOnce) return;
      gHeldOnce = true;
      const unsigned seen = gRewatched[key];
      std::ofstream(gHeldFile) << "held\n";
      waitFor(lock, [&] { return gRewatched[key] > seen; });
      return;
    }
  }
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
  gCountFile = config.dir + "/hub-rewatches";
  const char* order = std::getenv("ZQ_HUB_ORDER");
  gAnswerFirst = order != nullptr && std::strcmp(order, "answer") == 0;
  gHoldNothing = order != nullptr && std::strcmp(order, "count") == 0;
  EventHub::setTestHook(hold);
  zq::domain::DomainServer server(config);
  if (!server.listen(&error)) {
    std::fprintf(stderr, "zq_hub_order_domaind: %s\n", error.c_str());
    return 1;
  }
  zq::domain::serveUntilStopped(server, config.pidPath());
  return 0;
}
