// Test program: one member of the daemon group on Provider, driven by commands on standard input
// (one a line) and printing each ended protocol on standard output. Commands: join, msg LENGTH,
// state CVN, quiet (nothing more is printed), quit. Every command is answered "rc CMD 0|1"; the payload a member sends is
// announced as "SENT len=N sum=X". Environment as for every client of the domain (ZQ_DOMAIN,
// ZQ_NODE, ZQ_ROOT).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "daemon/peer/tests/peer_member.h"
#include "platform/gs/gs_controller.h"

namespace {

std::mutex gOut;
bool gQuiet = false;  // after "quiet": nothing more is printed (long runs)

void say(const std::string& line) {
  std::lock_guard<std::mutex> g(gOut);
  if (gQuiet) return;
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const char* nodeText = std::getenv("ZQ_NODE");
  unsigned node = nodeText != nullptr ? static_cast<unsigned>(std::atoi(nodeText)) : 1;
  qopl_gscl_V3::GSController ctl(0x30012);
  if (ctl.initialize() != 0) {
    say("rc init 1");
    return 1;
  }
  for (int k = 0; k < 2; ++k) {
    std::thread([&ctl] {
      int rc;
      while ((rc = ctl.dispatch(HA_GS_BLOCKING)) == 0) {
      }
      say("DISPATCH " + std::to_string(rc));
      std::_Exit(0);
    }).detach();
  }
  zq::peer::testing::PeerMember member(node);
  member.report = say;
  say("rc init 0");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string cmd;
    words >> cmd;
    bool ok = false;
    if (cmd == "join") {
      ok = member.join();
    } else if (cmd == "msg") {
      size_t n = 0;
      words >> n;
      std::string bytes = zq::peer::testing::payloadOf(node, n);
      char sent[80];
      std::snprintf(sent, sizeof sent, "SENT len=%zu sum=%08x", n, zq::peer::testing::checksum(bytes.data(), n));
      say(sent);
      ok = member.sendMessage(n);
    } else if (cmd == "state") {
      unsigned long long cvn = 0;
      words >> cvn;
      ok = member.sendState(cvn);
    } else if (cmd == "quiet") {
      say("rc quiet 0");
      std::lock_guard<std::mutex> g(gOut);
      gQuiet = true;
      continue;
    } else if (cmd == "quit") {
      std::fflush(stdout);
      std::_Exit(0);
    }
    say("rc " + cmd + (ok ? " 0" : " 1"));
  }
  std::_Exit(0);
}
