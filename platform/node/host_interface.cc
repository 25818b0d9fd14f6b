#include "platform/node/host_interface.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

namespace zq::node {

namespace {
bool resolveIpv4(const std::string& name, in_addr* out) {
  if (::inet_pton(AF_INET, name.c_str(), out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  *out = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
  ::freeaddrinfo(res);
  return true;
}

std::string text(const sockaddr* a) {
  char buf[INET_ADDRSTRLEN] = "";
  if (a) ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, buf, sizeof buf);
  return buf;
}
}  // namespace

bool hostInterface(const std::string& nodeAddress, HostInterface* out) {
  in_addr want{};
  const bool wanted = resolveIpv4(nodeAddress, &want);
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return false;
  const ifaddrs* match = nullptr;
  const ifaddrs* fallback = nullptr;
  for (const ifaddrs* i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    if (wanted && a.s_addr == want.s_addr && !match) match = i;
    if (!fallback && (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK)) fallback = i;
  }
  const ifaddrs* pick = match ? match : fallback;
  if (pick) {
    out->name = pick->ifa_name;
    out->address = text(pick->ifa_addr);
    out->netmask = text(pick->ifa_netmask);
  }
  ::freeifaddrs(all);
  return pick != nullptr;
}

}  // namespace zq::node
