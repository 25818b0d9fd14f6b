#include "globalres/ip_alias.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/rmf/rm_errors.h"

using qopl_rmf::RMOperError;

namespace {

// Closes the socket on every way out.
struct Socket {
  int fd;
  explicit Socket(int f) : fd(f) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

int ipv4Socket(const char* function) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) throw RMOperError(function, __LINE__, __FILE__, "socket", errno);
  return fd;
}

// An interface request for name; a name that does not fit is refused, never cut.
void requestFor(struct ifreq* ifr, const std::string& name, const char* function) {
  std::memset(ifr, 0, sizeof *ifr);
  if (name.empty() || name.size() >= sizeof ifr->ifr_name) throw RMOperError(function, __LINE__, __FILE__, "ifname", EINVAL);
  std::memcpy(ifr->ifr_name, name.data(), name.size());
}

in_addr parse4(const std::string& text, const char* function) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) throw RMOperError(function, __LINE__, __FILE__, "inet_pton", EINVAL);
  return a;
}

void setAddr(struct ifreq* ifr, in_addr a) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr = a;
  std::memcpy(&ifr->ifr_addr, &sin, sizeof sin);
}

void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

}  // namespace

void ha_ip_alias::add4(std::string ifname, std::string ipaddress, std::string netmask, std::string broadcast) {
  const char* fn = "ha_ip_alias::add4";
  struct ifreq ifr;
  requestFor(&ifr, ifname, fn);
  in_addr addr = parse4(ipaddress, fn);
  in_addr mask = parse4(netmask, fn);
  in_addr brd{};
  if (!broadcast.empty()) brd = parse4(broadcast, fn);
  else brd.s_addr = addr.s_addr | ~mask.s_addr;

  Socket s(ipv4Socket(fn));
  // Setting the address on the alias name is what creates the alias; no flags are written.
  const struct {
    unsigned long request;
    in_addr value;
  } steps[] = {{SIOCSIFADDR, addr}, {SIOCSIFNETMASK, mask}, {SIOCSIFBRDADDR, brd}};
  for (const auto& step : steps) {
    requestFor(&ifr, ifname, fn);
    setAddr(&ifr, step.value);
    if (::ioctl(s.fd, step.request, &ifr) < 0) throw RMOperError(fn, __LINE__, __FILE__, "ioctl", errno);
  }
  UnArp arp(ifname.c_str(), 1);
  arp.send(2);
}

void ha_ip_alias::del4(std::string ifname, std::string) {
  const char* fn = "ha_ip_alias::del4";
  struct ifreq ifr;
  requestFor(&ifr, ifname, fn);
  Socket s(ipv4Socket(fn));
  if (::ioctl(s.fd, SIOCGIFFLAGS, &ifr) < 0) throw RMOperError(fn, __LINE__, __FILE__, "ioctl", errno);
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags & ~IFF_UP);
  if (::ioctl(s.fd, SIOCSIFFLAGS, &ifr) < 0) throw RMOperError(fn, __LINE__, __FILE__, "ioctl", errno);
}

void buildArpFrame(unsigned char* f, const unsigned char hw[6], uint32_t ip, int type) {
  std::memset(f, 0, UnArp::kFrameSize);
  std::memset(f, 0xff, 6);              // Ethernet destination: broadcast
  std::memcpy(f + 6, hw, 6);            // Ethernet source
  put16(f + 12, ETHERTYPE_ARP);
  put16(f + 14, 1);                     // hardware type Ethernet
  put16(f + 16, ETHERTYPE_IP);
  f[18] = 6;
  f[19] = 4;
  put16(f + 20, type == 2 ? 2 : 1);
  std::memcpy(f + 22, hw, 6);           // sender hardware address
  std::memcpy(f + 28, &ip, 4);          // sender protocol address
  if (type == 2) std::memcpy(f + 32, hw, 6);
  std::memcpy(f + 38, &ip, 4);          // target protocol address: the same (gratuitous)
}

UnArp::UnArp(const char* device, int type) : devicename(device ? device : "") {
  const char* fn = "UnArp::UnArp";
  struct ifreq ifr;
  requestFor(&ifr, devicename, fn);
  unsigned char hw[6];
  uint32_t ip;
  {
    Socket s(ipv4Socket(fn));
    if (::ioctl(s.fd, SIOCGIFHWADDR, &ifr) < 0) throw RMOperError(fn, __LINE__, __FILE__, "ioctl", errno);
    std::memcpy(hw, ifr.ifr_hwaddr.sa_data, 6);
    requestFor(&ifr, devicename, fn);
    if (::ioctl(s.fd, SIOCGIFADDR, &ifr) < 0) throw RMOperError(fn, __LINE__, __FILE__, "ioctl", errno);
    sockaddr_in sin;
    std::memcpy(&sin, &ifr.ifr_addr, sizeof sin);
    ip = sin.sin_addr.s_addr;
  }
  buffer = static_cast<unsigned char*>(std::malloc(kFrameSize));
  if (!buffer) throw RMOperError(fn, __LINE__, __FILE__, "malloc", ENOMEM);
  buildArpFrame(buffer, hw, ip, type);
}

UnArp::~UnArp() { std::free(buffer); }

void UnArp::send(int count) {
  int fd = ::socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
  if (fd < 0) return;  // no privilege: the alias stays, unannounced
  Socket s(fd);
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  // The device of an alias name is its part before the ":".
  std::string base = devicename.substr(0, devicename.find(':'));
  to.sll_ifindex = static_cast<int>(::if_nametoindex(base.c_str()));
  to.sll_halen = 6;
  std::memset(to.sll_addr, 0xff, 6);
  for (int k = 0; k < count; ++k) {
    if (::sendto(s.fd, buffer, buffersize, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
      throw RMOperError("UnArp::send", __LINE__, __FILE__, "sendto", errno);
  }
}
