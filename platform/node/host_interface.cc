/*
 * Reads the host's IPv4 addresses from getifaddrs, either to pick the interface that stands for
 * the node or to take alias labels down through ioctl. Both functions walk the list and free it
 * before they return, so names and addresses are copied into strings first.
 */
#include "platform/node/host_interface.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zq::node {

namespace {
// An address text is taken as it is, without a lookup. For a name, the hints limit the results to
// IPv4, which the cast below relies on, and the first result is used.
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

// Null gives an empty text, as for an interface without a netmask; anything else must be an IPv4
// address.
std::string text(const sockaddr* a) {
  char buf[INET_ADDRSTRLEN] = "";
  if (a) ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, buf, sizeof buf);
  return buf;
}
}  // namespace

bool hostInterface(const std::string& nodeAddress, HostInterface* out) {
  in_addr want{};
  // A name that does not resolve is no failure; the choice then rests on the fallback.
  const bool wanted = resolveIpv4(nodeAddress, &want);
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return false;
  const ifaddrs* match = nullptr;
  const ifaddrs* fallback = nullptr;
  for (const ifaddrs* i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    // A match wins wherever it stands in the list, even on a loopback interface or one that is
    // down.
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

std::vector<std::string> dropAddressAliases() {
  std::vector<std::string> out;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return {std::string("none taken down: ") + std::strerror(errno)};
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (const ifaddrs* i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !std::strchr(i->ifa_name, ':')) continue;
    const std::string what = std::string(i->ifa_name) + " " + text(i->ifa_addr);
    ifreq r{};
    // The name needs room for its closing NUL, which keeps the strcpy below within the field. A
    // missing socket is reported for each alias in turn.
    if (s < 0 || std::strlen(i->ifa_name) >= sizeof r.ifr_name) {
      out.push_back(what + " not taken down: " + (s < 0 ? std::strerror(errno) : "name too long"));
      continue;
    }
    // The flags are read first so that only IFF_UP changes when they are written back.
    std::strcpy(r.ifr_name, i->ifa_name);
    // Taking an alias label down removes its address.
    if (::ioctl(s, SIOCGIFFLAGS, &r) != 0 || (r.ifr_flags &= ~IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &r) != 0)) {
      out.push_back(what + " not taken down: " + std::strerror(errno));
      continue;
    }
    out.push_back(what + " taken down");
  }
  if (s >= 0) ::close(s);
  ::freeifaddrs(all);
  return out;
}

}  // namespace zq::node
