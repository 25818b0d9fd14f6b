// Fuzzes the service IP class's handling of outside texts: the address and netmask of a
// definition and the interface names and addresses the plan reads. Input: lines; the first is
// the address, the second the netmask, the third a supporting device name, every further line
// "name address mask flags" of an interface entry. Checks: no fault, the normal form of an
// IPv4 address is valid or "0.0.0.0", a planned alias fits the interface-name limit's form
// "device:N" with N from 0 to 255, and a plan never both adds and fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "globalres/serviceip_class.h"

namespace {

void copyText(char* out, const std::string& text) {
  size_t n = text.size() < kNetIfAddrLen - 1 ? text.size() : kNetIfAddrLen - 1;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::istringstream in(input);
  for (std::string line; std::getline(in, line) && lines.size() < 300;) lines.push_back(line);
  while (lines.size() < 3) lines.emplace_back();
  const std::string& ip = lines[0];
  const std::string& mask = lines[1];

  std::string normal = normaliseAddress(ip.c_str());
  // IPv6 forms stay as given; an IPv4 normal form is always valid.
  if (ip.find(':') == std::string::npos && normal != "0.0.0.0" && !isNetAddrOk(normal.c_str())) std::abort();
  char subnet[kNetIfAddrLen];
  int rc = computeSubnetId(ip.c_str(), mask.c_str(), subnet);
  if (rc != 0 && subnet[0]) std::abort();

  rm_attribute_value values[2] = {};
  values[0].rm_attribute_id = SIP_IP_ADDRESS;
  values[0].rm_data_type = ZQ_CHAR_PTR;
  values[0].rm_value.ptr_char = const_cast<char*>(ip.c_str());
  values[1].rm_attribute_id = SIP_NET_MASK;
  values[1].rm_data_type = ZQ_CHAR_PTR;
  values[1].rm_value.ptr_char = const_cast<char*>(mask.c_str());
  if (cu_error_t* e = sipValidateDefine(values, 2)) cu_rel_error_1(e);

  NetIfList* list = nullptr;
  for (size_t k = 3; k < lines.size(); ++k) {
    std::istringstream row(lines[k]);
    std::string name, addr, netmask;
    int flags = 0;
    row >> name >> addr >> netmask >> flags;
    if (name.empty() || name.size() > 64) continue;
    NetIfList* e = newNetIfBlock(name.c_str(), 2);
    if (!e) break;
    copyText(e->ipaddr, addr);
    copyText(e->netmask, netmask);
    e->flags = flags;
    e->pNext = list;
    list = e;
  }
  OnlinePlan plan = planOnline(list, normal, mask, lines[2]);
  if (!plan.alias.empty()) {
    if (plan.errorMsg || plan.alreadyUp) std::abort();
    size_t colon = plan.alias.rfind(':');
    if (colon == std::string::npos || plan.alias.substr(0, colon) != plan.device) std::abort();
    int n = std::atoi(plan.alias.c_str() + colon + 1);
    if (n < 0 || n > 255) std::abort();
  }
  freeNetIfList(list);
  return 0;
}
