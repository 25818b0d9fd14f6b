// Answers one RMC client request or one domain-tool request: finds the class, translates
// attribute and action names to the ids of the class definition, sends the request to the
// control point on the node addressed and translates the answer back.
//
// Threads: called on worker threads, several at a time; keeps no state of its own.
#pragma once

#include "platform/domain/domain_server.h"

namespace zq::domain {

class Router {
 public:
  explicit Router(DomainServer& server) : iv_server(server) {}

  wire::Response serve(const ConnPtr& client, wire::Request& req);
  wire::CtlResponse control(const wire::CtlRequest& req);

 private:
  wire::Response classRequest(uint32_t node, wire::Request& req);
  wire::Response handleRequest(uint32_t node, wire::Request& req);
  wire::Response handleList(uint32_t node, wire::Request& req);
  wire::Response qdefClasses(const wire::Request& req);
  wire::Response qdefAttrs(wire::Request& req);
  wire::Response querySelect(uint32_t node, wire::Request& req);
  std::string status();

  DomainServer& iv_server;
};

}  // namespace zq::domain
