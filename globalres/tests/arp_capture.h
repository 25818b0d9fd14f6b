// Test support: captures ARP frames arriving on one interface with a packet socket. Open it in
// the network namespace of the interface before the frames are sent; frames() reads what came.
// Threads: one thread.
#pragma once

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zq::globalres::testing {

class ArpCapture {
 public:
  explicit ArpCapture(const std::string& ifname) {
    iv_fd = ::socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ARP));
    if (iv_fd < 0) throw std::runtime_error("packet socket");
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ARP);
    at.sll_ifindex = static_cast<int>(::if_nametoindex(ifname.c_str()));
    if (at.sll_ifindex == 0 || ::bind(iv_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
      throw std::runtime_error("bind to " + ifname);
  }
  ~ArpCapture() {
    if (iv_fd >= 0) ::close(iv_fd);
  }
  // Frames that arrived, waiting up to waitMs for each further one, until want have come.
  std::vector<std::vector<unsigned char>> frames(size_t want, int waitMs = 2000) {
    std::vector<std::vector<unsigned char>> out;
    while (out.size() < want) {
      pollfd p{iv_fd, POLLIN, 0};
      if (::poll(&p, 1, waitMs) <= 0) break;
      unsigned char buf[2048];
      ssize_t n = ::recv(iv_fd, buf, sizeof buf, 0);
      if (n > 0) out.emplace_back(buf, buf + n);
    }
    return out;
  }

 private:
  int iv_fd = -1;
};

}  // namespace zq::globalres::testing
