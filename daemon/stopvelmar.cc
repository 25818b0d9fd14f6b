// stopvelmar: the deactivate command the group services run on a node whose recoveryd they
// expelled. It asks that node's recoveryd to stop as an operator's stop would (it leaves the
// daemon group and exits), so that the node's supervisor starts it afresh and it joins again.
//
// Usage: stopvelmar [FLAG]; FLAG is the deactivate flag of the expulsion, only reported. The node
// and the domain come from the environment the domain gives the command (ZQ_NODE, ZQ_DOMAIN).
// Exit codes: 0 asked (or no recoveryd runs there), 1 the request could not be made.
#include <cstdio>
#include <string>

#include "platform/cu/env.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"

namespace {

// The resource manager request that stops a daemon normally.
constexpr const char* kStopNormal = "0";
// Real time: the daemon answers before it leaves, or its connection ends.
constexpr std::chrono::seconds kAnswerLimit(30);

int failed(const std::string& why) {
  std::fprintf(stderr, "stopvelmar: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t node = zq::env::nodeNumber();
  if (node == 0) return failed("no node number (ZQ_NODE) in the environment");
  std::printf("stopvelmar: node %u, flag \"%s\": stopping recoveryd\n", node, argc > 1 ? argv[1] : "");
  std::fflush(stdout);
  zq::wire::DomainLink link;
  std::string error;
  if (!link.openControl(zq::env::domainFolder(), "stopvelmar", &error)) return failed(error);
  zq::wire::CtlRequest req;
  req.verb = "daemon";
  req.node = node;
  req.args = {"recoveryd", kStopNormal, "0", "0"};
  zq::wire::Frame reply;
  zq::wire::CtlResponse resp;
  if (!link.call(zq::wire::FAMILY_CTL, zq::wire::MSG_CTL_REQUEST, 2, zq::wire::encode(req), &reply, kAnswerLimit) ||
      !zq::wire::decode(reply.body, &resp)) {
    return failed("the domain process did not answer");
  }
  std::printf("stopvelmar: %s\n", resp.rc == zq::wire::CTL_RC_OK ? "stopped" : resp.text.c_str());
  // A daemon that exits as asked leaves its request unanswered; one that runs no more, or whose
  // connection is already closed (its node just went down, its process not yet reaped), needs no stop.
  return resp.rc == zq::wire::CTL_RC_OK || resp.rc == zq::wire::CTL_RC_NO_DAEMON ? 0 : 1;
}
