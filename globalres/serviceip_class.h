// The class NRV.ServiceIP: its definition table, the ids of its attributes, the checks of its
// values, the address helpers and the choice of device, alias number and netmask for bringing
// an address online.
//
// Everything here is free of framework state so that the control points, the tests and the
// fuzz target share it. Threads: the table is constant once initServiceIPStaticData has run
// (before the class control point exists); the functions may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "globalres/netif_list.h"
#include "platform/cu/cu_error.h"
#include "platform/sr/rm_class_def.h"

enum : int {
  SIP_RESOURCE_HANDLE = 0,
  SIP_NAME = 1,
  SIP_VARIETY = 2,
  SIP_NODE_IDS = 3,
  SIP_RESOURCE_TYPE = 4,
  SIP_AGGREGATE_RESOURCE = 5,
  SIP_IP_ADDRESS = 6,
  SIP_NET_MASK = 7,
  SIP_PROTECTION_MODE = 8,
  SIP_PERS_COUNT = 9,
};
enum : int { SIP_CLASS_VARIETY = 0, SIP_CLASS_START_SEQUENCE = 1, SIP_CLASS_SUPPORTING = 2, SIP_CLASS_CONTROL_TIMEOUT = 3,
             SIP_CLASS_CONTROL_RETRY = 4 };
enum : int { SIP_DYN_OPSTATE = 0, SIP_DYN_CONFIG_CHANGED = 1, SIP_DYN_CHANGED_ATTRS = 2 };
enum : int { SIP_ACTION_CONFIG_COORDINATION_ALL = 0 };

extern const RMClassDef ServiceIPClassDef;
inline constexpr const char* kServiceIPClassName = "NRV.ServiceIP";
inline constexpr const char* DefSuppClsName = "NRV.NetworkInterface";

// Fills the defaults of ClassStartSequence and SupportingClasses (SuppClsSD); once, before the
// class's registry is made. Throws RMOperError when memory runs out.
void initServiceIPStaticData();

// A text containing ":" unchanged; otherwise the permissive IPv4 parse in dotted-quad form, or
// "0.0.0.0" when it does not parse.
std::string normaliseAddress(const char* text);
// 1 when text is a valid address (IPv6 when it contains ":", else the permissive IPv4 parse).
int isNetAddrOk(const char* text);
// The subnet of address under mask, written to out (kNetIfAddrLen bytes): 0; -1 for a bad IPv4
// text or IPv6 mask, -2 for a bad IPv6 address (out empty on failure).
int computeSubnetId(const char* address, const char* mask, char* out);

// Define validation: the last failure (owned by the caller) or null.
cu_error_t* sipValidateDefine(const rm_attribute_value* values, unsigned count);
// Change validation: errors[k] for values[k].
void sipValidateSet(const rm_attribute_value* values, cu_error_t** errors, unsigned count);

// What bringing an address online is to do, as chosen from the interface list.
struct OnlinePlan {
  bool alreadyUp = false;  // the address sits on an up interface: nothing to add
  int errorMsg = 0;        // 0, or the message (14 or 15) the request fails with
  std::string device;      // the device name (empty when none was known)
  std::string alias;       // the alias device name "device:N"
  std::string mask;        // the netmask to put on the alias
  bool parentMask = false; // the own mask would not give a unique subnet: the parent's is used
  std::string parentAddr, parentMaskText;
};
// device: the supporting interface's name, or empty for the subnet rule.
OnlinePlan planOnline(const NetIfList* list, const std::string& ipAddr, const std::string& netMask,
                      const std::string& device);
// The smallest alias number of device not in use in list (0 to 255), -1 when all are used.
int freeAliasNumber(const NetIfList* list, const std::string& device);
