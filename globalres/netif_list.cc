#include "globalres/netif_list.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/cu/env.h"
#include "platform/rmf/rm_errors.h"

using qopl_rmf::RMOperError;

namespace {

constexpr int kFirstBuffer = 3200;
constexpr int kBufferStep = 320;
constexpr int kBufferLimit = 1 << 24;  // a kernel that keeps growing its answer is refused

// The text of the address at sa, of which len bytes may be read: an interface request holds a
// plain sockaddr, too small for an IPv6 address, which then reads as none.
void addrText(const sockaddr* sa, std::size_t len, char* out) {
  out[0] = 0;
  if (sa->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    sockaddr_in sin;
    std::memcpy(&sin, sa, sizeof sin);
    ::inet_ntop(AF_INET, &sin.sin_addr, out, kNetIfAddrLen);
  } else if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    sockaddr_in6 sin6;
    std::memcpy(&sin6, sa, sizeof sin6);
    ::inet_ntop(AF_INET6, &sin6.sin6_addr, out, kNetIfAddrLen);
  }
}

struct Socket {
  int fd;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// The answer of the interface configuration request: grows the buffer until two successive
// answers report the same length.
std::vector<char> readConfig(int fd, int* length) {
  std::vector<char> buf;
  int size = kFirstBuffer;
  int last = -1;
  for (;;) {
    buf.assign(static_cast<size_t>(size), 0);
    struct ifconf ifc{};
    ifc.ifc_len = size;
    ifc.ifc_buf = buf.data();
    if (::ioctl(fd, SIOCGIFCONF, &ifc) < 0) {
      if (errno != EINVAL || last >= 0) throw RMOperError("getNetIfList", __LINE__, __FILE__, "ioctl", errno);
    } else {
      if (ifc.ifc_len == last) {
        *length = ifc.ifc_len;
        return buf;
      }
      last = ifc.ifc_len;
    }
    if (size > kBufferLimit) throw RMOperError("getNetIfList", __LINE__, __FILE__, "ioctl", ENOBUFS);
    size += kBufferStep;
  }
}

// Reads the flags and addresses of entry e (named like the request) into it.
void readEntry(int fd, const struct ifreq& reported, NetIfList* e) {
  struct ifreq ifr;
  auto fresh = [&] {
    std::memset(&ifr, 0, sizeof ifr);
    std::memcpy(ifr.ifr_name, reported.ifr_name, sizeof ifr.ifr_name);
  };
  fresh();
  if (::ioctl(fd, SIOCGIFFLAGS, &ifr) < 0) throw RMOperError("getNetIfList", __LINE__, __FILE__, "ioctl", errno);
  e->flags = ifr.ifr_flags & 0xffff;
  addrText(&reported.ifr_addr, sizeof reported.ifr_addr, e->ipaddr);
  fresh();
  if (::ioctl(fd, SIOCGIFNETMASK, &ifr) < 0)
    throw RMOperError("getNetIfList", __LINE__, __FILE__, "ioctl(SIOCGIFNETMASK)", errno);
  ifr.ifr_netmask.sa_family = reported.ifr_addr.sa_family;
  addrText(&ifr.ifr_netmask, sizeof ifr.ifr_netmask, e->netmask);
  if (e->flags & IFF_BROADCAST) {
    fresh();
    if (::ioctl(fd, SIOCGIFBRDADDR, &ifr) < 0) {
      std::fprintf(stderr, "Error from ioctl on line %d = %d\n", 1994, errno);
      zq::env::exit(1);
    }
    addrText(&ifr.ifr_broadaddr, sizeof ifr.ifr_broadaddr, e->brdaddr);
  }
  if (e->flags & IFF_POINTOPOINT) {
    fresh();
    if (::ioctl(fd, SIOCGIFDSTADDR, &ifr) < 0)
      throw RMOperError("getNetIfList", __LINE__, __FILE__, "ioctl(SIOCGIFDSTADDR)", errno);
    addrText(&ifr.ifr_dstaddr, sizeof ifr.ifr_dstaddr, e->dstaddr);
  }
}

bool sameEntry(const NetIfList* a, const NetIfList* b) {
  return std::strcmp(a->pName, b->pName) == 0 && a->family == b->family && a->flags == b->flags &&
         std::strcmp(a->ipaddr, b->ipaddr) == 0 && std::strcmp(a->netmask, b->netmask) == 0 &&
         std::strcmp(a->dstaddr, b->dstaddr) == 0;
}

}  // namespace

NetIfList* newNetIfBlock(const char* name, int family) {
  size_t n = std::strlen(name);
  auto* e = static_cast<NetIfList*>(std::calloc(1, sizeof(NetIfList) + n + 1));
  if (!e) return nullptr;
  e->pName = reinterpret_cast<char*>(e + 1);
  std::memcpy(e->pName, name, n);
  e->family = family;
  e->alias = std::strchr(name, ':') ? 1 : 0;
  return e;
}

void freeNetIfBlock(NetIfList* entry) { std::free(entry); }

void freeNetIfList(NetIfList* list) {
  while (list) {
    NetIfList* next = list->pNext;
    freeNetIfBlock(list);
    list = next;
  }
}

void getNetIfList(NetIfList** out) {
  *out = nullptr;
  Socket s{::socket(AF_INET, SOCK_DGRAM, 0)};
  if (s.fd < 0) throw RMOperError("getNetIfList", __LINE__, __FILE__, "socket", errno);
  int length = 0;
  std::vector<char> buf = readConfig(s.fd, &length);
  NetIfList* list = nullptr;
  try {
    // Records are struct ifreq as the system lays them out; the count is the reported length.
    for (int off = 0; off + static_cast<int>(sizeof(struct ifreq)) <= length; off += sizeof(struct ifreq)) {
      struct ifreq r;
      std::memcpy(&r, buf.data() + off, sizeof r);
      int family = r.ifr_addr.sa_family;
      if (family != AF_INET && family != AF_INET6) continue;
      char name[IFNAMSIZ + 1] = {};
      std::memcpy(name, r.ifr_name, IFNAMSIZ);
      NetIfList* e = newNetIfBlock(name, family);
      if (!e) throw RMOperError("getNetIfList", __LINE__, __FILE__, "malloc", ENOMEM);
      e->pNext = list;
      list = e;
      readEntry(s.fd, r, e);
    }
  } catch (...) {
    freeNetIfList(list);
    throw;
  }
  *out = list;
}

int cmpNetIfList(const NetIfList* a, const NetIfList* b) {
  int na = 0, nb = 0;
  for (const NetIfList* e = a; e; e = e->pNext) ++na;
  for (const NetIfList* e = b; e; e = e->pNext) ++nb;
  if (na != nb) return 1;
  for (const NetIfList* e = a; e; e = e->pNext) {
    bool found = false;
    for (const NetIfList* f = b; f && !found; f = f->pNext) found = sameEntry(e, f);
    if (!found) return 1;
  }
  return 0;
}
