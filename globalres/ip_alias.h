// IPv4 alias interfaces and their announcement: ha_ip_alias puts an address, netmask and
// broadcast address on an alias device ("dev:N") and announces it with two gratuitous ARP
// requests; del4 takes the alias down again. UnArp builds and sends the 42-byte Ethernet ARP
// frame of one device.
//
// All work goes through interface requests on sockets of the calling thread's network
// namespace; nothing is kept between calls. Failures throw qopl_rmf::RMOperError naming the
// function, the failed operation ("socket", "ioctl", "sendto", "inet_pton") and errno.
// Threads: any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>

class ha_ip_alias {
 public:
  // Sets address, netmask and broadcast (derived from address and netmask when empty) on ifname
  // in that order, then sends the announcement twice. Texts that are not IPv4 and names that do
  // not fit the system's interface-name limit are refused before anything is changed.
  static void add4(std::string ifname, std::string ipaddress, std::string netmask, std::string broadcast);
  // Clears the up flag of ifname (on an alias name this removes the alias address). The address
  // is not used.
  static void del4(std::string ifname, std::string ipaddress);
};

class UnArp {
 public:
  static constexpr int kFrameSize = 42;
  // Builds the frame for device from its hardware and IPv4 address; type 2 builds a reply, any
  // other value a request.
  UnArp(const char* device, int type);
  ~UnArp();
  UnArp(const UnArp&) = delete;
  UnArp& operator=(const UnArp&) = delete;

  // Sends the frame count times on the device. Without a packet socket (no privilege) nothing
  // is sent and no error is raised.
  void send(int count);
  const unsigned char* frame() const { return buffer; }

 private:
  unsigned char* buffer = nullptr;
  int buffersize = kFrameSize;
  std::string devicename;
};

// Fills frame (kFrameSize bytes) with the ARP frame of a device: hw its hardware address, ip
// its IPv4 address in network byte order.
void buildArpFrame(unsigned char* frame, const unsigned char hw[6], uint32_t ip, int type);
