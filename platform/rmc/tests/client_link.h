// Test support: a session with the domain process opened the way a program of a node opens it,
// with the hello naming the test's own process.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"

namespace zq::wire::testing {

// Opens link on the domain in dir as `program` of node `node` in the given role; false with
// *error when the domain cannot be reached or refuses the hello.
inline bool openLink(DomainLink& link, const std::string& dir, uint16_t family, const std::string& program,
                     std::string* error, uint8_t role = ROLE_CLIENT, uint32_t node = 1) {
  Hello h;
  h.role = role;
  h.node = node;
  h.pid = static_cast<uint32_t>(::getpid());
  h.program = program;
  HelloAck ack;
  return link.open(dir, family, h, &ack, error);
}

}  // namespace zq::wire::testing
