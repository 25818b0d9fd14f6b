#include "globalres/serviceip_class.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "globalres/base_attrs.h"
#include "globalres/sontor_messages.h"
#include "platform/rmf/rm_errors.h"

namespace {

#define V {2, 0, 0, 0, 0, 0, 0, 0}
const zq_value_t kOne[] = {{.val_uint32 = 1}};
const zq_value_t kTwo[] = {{.val_uint32 = 2}};
// Filled by initServiceIPStaticData.
zq_value_t gStartSequence[1] = {{.ptr_array = nullptr}};
zq_value_t SuppClsSD[1] = {{.ptr_array = nullptr}};

const sr_sd_field_def_t kSuppFields[] = {{ZQ_CHAR_PTR, "ClassName"}, {ZQ_UINT32, "Relationship"}};
const sr_sd_def_t kSuppDef = {2, kSuppFields};

const RMPersAttrDefs kPersClass[] = {
    {"Variety", ZQ_UINT32, nullptr, kOne, 1, 0x20, V},
    {"ClassStartSequence", ZQ_CHAR_PTR_ARRAY, nullptr, gStartSequence, 1, 0x20, V},
    {"SupportingClasses", ZQ_SD_PTR_ARRAY, &kSuppDef, SuppClsSD, 1, 0x20, V},
    {"ControlTimeout", ZQ_UINT32, nullptr, kTwo, 1, 0x20, V},
    {"ControlRetryCount", ZQ_UINT32, nullptr, kOne, 1, 0x20, V},
};
const RMPersAttrDefs kPersRes[SIP_PERS_COUNT] = {
    {"ResourceHandle", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V},
    {"Name", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x7, V},
    {"Variety", ZQ_UINT32, nullptr, nullptr, 0, 0x2a, V},
    {"NodeIDs", ZQ_UINT64_ARRAY, nullptr, nullptr, 0, 0xb, V},
    {"ResourceType", ZQ_UINT32, nullptr, kOne, 1, 0x2b, V},
    {"AggregateResource", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x33, V},
    {"IPAddress", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x7, V},
    {"NetMask", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V},
    {"ProtectionMode", ZQ_UINT32, nullptr, kOne, 1, 0xb, V},
};
const RMDynAttrDefs kDynClass[] = {
    {"ResourceDefined", ZQ_NONE, nullptr, 3, 0x1, V},
    {"ResourceUndefined", ZQ_NONE, nullptr, 3, 0x1, V},
    {"ConfigChanged", ZQ_NONE, nullptr, 3, 0x1, V},
};
const RMDynAttrDefs kDynRes[] = {
    {"OpState", ZQ_UINT32, nullptr, 2, 0x1, V},
    {"ConfigChanged", ZQ_UINT32, nullptr, 2, 0x1, V},
    {"ChangedAttributes", ZQ_CHAR_PTR_ARRAY, nullptr, 2, 0x1, V},
};
// The coordination check is reached as class action 0 (id 0 of invokeClassAction), with the
// input of NRV.Application's configCoordinationAll; the framework needs it in the table to route it.
const sr_sd_field_def_t kCoordIn[] = {
    {ZQ_UINT32, "Opeation"}, {ZQ_CHAR_PTR, "DomainName"}, {ZQ_CHAR_PTR, "NodeName"}, {ZQ_UINT64, "NodeId"}};
const sr_sd_def_t kCoordInDef = {4, kCoordIn};
const sr_sd_field_def_t kCoordOut[] = {{ZQ_UINT32, "Status"}};
const sr_sd_def_t kCoordOutDef = {1, kCoordOut};
const RMActionDefs kClassActions[] = {{"configCoordinationAll", &kCoordInDef, &kCoordOutDef, 0x1, V}};
#undef V

// Bit lists, attribute n at bit n of byte n/8.
const uint8_t ServiceIPInvAttrList[] = {0x21, 0x00};       // ResourceHandle, AggregateResource
const uint8_t ServiceIPReqdAttrList[] = {0x42, 0x00};      // Name, IPAddress
const uint8_t ServiceIPReqdRcpAttrList[] = {0xff, 0x01};   // 0 to 8

// The error of one value, or null.
cu_error_t* checkValue(const rm_attribute_value& v, const char* function) {
  switch (v.rm_attribute_id) {
    case SIP_IP_ADDRESS: {
      std::string t = attrText(v);
      if (t.empty() || !isNetAddrOk(t.c_str())) return pkg_error(SONTOR_ERR_BAD_VALUE, SONTOR_MSG_BAD_IP, function, nullptr, t.c_str());
      return nullptr;
    }
    case SIP_NET_MASK: {
      std::string t = attrText(v);
      if (!t.empty() && !isNetAddrOk(t.c_str()))
        return pkg_error(SONTOR_ERR_BAD_VALUE, SONTOR_MSG_BAD_NETMASK, function, nullptr, t.c_str());
      return nullptr;
    }
    case SIP_PROTECTION_MODE:
      if (v.rm_value.val_uint32 > 1) return pkg_error(SONTOR_ERR_BAD_VALUE, SONTOR_MSG_BAD_PROTECTION, function, nullptr);
      return nullptr;
    default:
      return nullptr;
  }
}

bool hasColon(const std::string& s) { return s.find(':') != std::string::npos; }

// Subnets of a and b under their masks are equal (both computable).
bool sameSubnet(const std::string& a, const std::string& maskA, const std::string& b, const std::string& maskB) {
  char sa[kNetIfAddrLen], sb[kNetIfAddrLen];
  if (computeSubnetId(a.c_str(), maskA.c_str(), sa) != 0) return false;
  if (computeSubnetId(b.c_str(), maskB.c_str(), sb) != 0) return false;
  return std::strcmp(sa, sb) == 0;
}

}  // namespace

const RMClassDef ServiceIPClassDef = {
    kServiceIPClassName, 0x3d, ServiceIPInvAttrList, ServiceIPReqdAttrList, ServiceIPReqdRcpAttrList, kPersClass, 5,
    kPersRes, SIP_PERS_COUNT, kDynClass, 3, kDynRes, 3, kClassActions, 1, nullptr, 0};

void initServiceIPStaticData() {
  if (SuppClsSD[0].ptr_array) return;
  zq_array_t* seq = zq_alloc_array(1);
  zq_array_t* supp = zq_alloc_array(1);
  zq_structured_data_t* sd = zq_alloc_sd(2);
  char* name1 = zq_alloc_string(DefSuppClsName);
  char* name2 = zq_alloc_string(DefSuppClsName);
  if (!seq || !supp || !sd || !name1 || !name2) {
    zq_free_value(ZQ_CHAR_PTR_ARRAY, {.ptr_array = seq});
    zq_free_value(ZQ_SD_PTR_ARRAY, {.ptr_array = supp});
    zq_free_value(ZQ_SD_PTR, {.ptr_sd = sd});
    zq_free_value(ZQ_CHAR_PTR, {.ptr_char = name1});
    zq_free_value(ZQ_CHAR_PTR, {.ptr_char = name2});
    throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "malloc", ENOMEM);
  }
  seq->elems[0].ptr_char = name1;
  sd->elems[0].data_type = ZQ_CHAR_PTR;
  sd->elems[0].value.ptr_char = name2;
  sd->elems[1].data_type = ZQ_UINT32;
  sd->elems[1].value.val_uint32 = 1;
  supp->elems[0].ptr_sd = sd;
  gStartSequence[0].ptr_array = seq;
  SuppClsSD[0].ptr_array = supp;
}

std::string normaliseAddress(const char* text) {
  if (!text) return "0.0.0.0";
  if (std::strchr(text, ':')) return text;
  in_addr a{};
  if (::inet_aton(text, &a) == 0) return "0.0.0.0";
  char out[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, &a, out, sizeof out);
  return out;
}

int isNetAddrOk(const char* text) {
  if (!text) return 0;
  if (std::strchr(text, ':')) {
    in6_addr a6;
    return ::inet_pton(AF_INET6, text, &a6) == 1 ? 1 : 0;
  }
  in_addr a;
  return ::inet_aton(text, &a) != 0 ? 1 : 0;
}

int computeSubnetId(const char* address, const char* mask, char* out) {
  out[0] = 0;
  if (!address || !mask) return -1;
  if (std::strchr(address, ':')) {
    in6_addr a, m;
    if (::inet_pton(AF_INET6, address, &a) != 1) return -2;
    if (::inet_pton(AF_INET6, mask, &m) != 1) return -1;
    for (int k = 0; k < 16; ++k) a.s6_addr[k] &= m.s6_addr[k];
    ::inet_ntop(AF_INET6, &a, out, kNetIfAddrLen);
    return 0;
  }
  in_addr a, m;
  if (::inet_aton(address, &a) == 0 || ::inet_aton(mask, &m) == 0) return -1;
  a.s_addr &= m.s_addr;
  ::inet_ntop(AF_INET, &a, out, kNetIfAddrLen);
  return 0;
}

cu_error_t* sipValidateDefine(const rm_attribute_value* values, unsigned count) {
  cu_error_t* last = nullptr;
  for (unsigned k = 0; k < count; ++k) {
    if (values[k].rm_data_type == 0) continue;
    if (cu_error_t* e = checkValue(values[k], __func__)) {
      if (last) cu_rel_error_1(last);
      last = e;
    }
  }
  return last;
}

void sipValidateSet(const rm_attribute_value* values, cu_error_t** errors, unsigned count) {
  for (unsigned k = 0; k < count; ++k) {
    if (errors[k]) cu_rel_error_1(errors[k]);
    errors[k] = values[k].rm_data_type == 0 ? nullptr : checkValue(values[k], __func__);
  }
}

int freeAliasNumber(const NetIfList* list, const std::string& device) {
  bool used[256] = {};
  for (const NetIfList* e = list; e; e = e->pNext) {
    const char* colon = std::strchr(e->pName, ':');
    if (!colon || colon[1] == 0) continue;
    size_t prefix = static_cast<size_t>(colon - e->pName);
    if (device.compare(0, prefix, e->pName, prefix) != 0) continue;
    long n = 0;
    for (const char* p = colon + 1; *p >= '0' && *p <= '9' && n <= 255; ++p) n = n * 10 + (*p - '0');
    if (n <= 255) used[n] = true;
  }
  for (int k = 0; k < 256; ++k) {
    if (!used[k]) return k;
  }
  return -1;
}

OnlinePlan planOnline(const NetIfList* list, const std::string& ipAddr, const std::string& netMask,
                      const std::string& device) {
  OnlinePlan plan;
  plan.device = device;
  const NetIfList* parent = nullptr;
  bool carried = false;
  for (const NetIfList* e = list; e; e = e->pNext) {
    if (!device.empty() && !parent && device == e->pName) parent = e;
    if (ipAddr == e->ipaddr) {
      carried = true;
      if (e->flags & 0x1) plan.alreadyUp = true;
    }
  }
  if (plan.alreadyUp) return plan;
  if (device.empty() && !carried) {
    for (const NetIfList* e = list; e; e = e->pNext) {
      const std::string& own = netMask.empty() ? std::string(e->netmask) : netMask;
      if (!sameSubnet(ipAddr, own, e->ipaddr, e->netmask)) continue;
      std::string name = e->pName;
      plan.device = name.substr(0, name.find(':'));
      for (const NetIfList* f = list; f; f = f->pNext) {
        if (!f->alias && plan.device == f->pName) {
          if (f->flags & 0x1) parent = f;
          break;
        }
      }
      break;
    }
  }
  // Aliases are IPv4 only: an IPv6 address is never configured.
  if (!parent || hasColon(ipAddr)) {
    plan.errorMsg = SONTOR_MSG_BAD_INTERFACE;
    return plan;
  }
  int number = freeAliasNumber(list, plan.device);
  if (number < 0) {
    plan.errorMsg = SONTOR_MSG_MAX_ALIASES;
    return plan;
  }
  plan.alias = plan.device + ":" + std::to_string(number);
  plan.mask = netMask.empty() ? std::string(parent->netmask) : netMask;
  if (plan.mask != parent->netmask) {
    bool inParent = sameSubnet(ipAddr, parent->netmask, parent->ipaddr, parent->netmask) ||
                    sameSubnet(ipAddr, plan.mask, parent->ipaddr, plan.mask);
    if (inParent) {
      plan.parentMask = true;
      plan.parentAddr = parent->ipaddr;
      plan.parentMaskText = parent->netmask;
      plan.mask = parent->netmask;
    }
  }
  return plan;
}
