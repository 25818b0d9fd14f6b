// The messages of the domain protocol and their encoding.
//
// Family RMC: an RMC session (client) talks to the domain process: HELLO, REQUEST, RESPONSE,
// EVENT. Family RM: a resource manager's framework talks to it: HELLO, CLASSES (the classes it
// serves, sent by `start`), CP_REQUEST/CP_RESPONSE (requests for its control points), NOTIFY
// (attribute changes), RCP_CREATED/RCP_DELETED, STATUS, NORESTART, daemon requests, CRITICAL (a
// resource of the node with protection on becomes active or stops being so; answered once
// recorded). Family CTL:
// the domain tool (node up/down, status, stop, daemon requests).
//
// One generic request and one generic response record carry every kind: fields a kind does not
// use stay empty. Decoders check every count and length and refuse trailing bytes.
// Threads: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rmc/wire.h"

namespace zq::wire {

enum MsgType : uint16_t {
  // both RMC and RM families
  MSG_HELLO = 1, MSG_HELLO_ACK = 2,
  // RMC family
  MSG_REQUEST = 3, MSG_RESPONSE = 4, MSG_EVENT = 5,
  // RM family
  MSG_CLASSES = 10, MSG_CP_REQUEST = 11, MSG_CP_RESPONSE = 12, MSG_NOTIFY = 13,
  MSG_RCP_CREATED = 14, MSG_RCP_DELETED = 15, MSG_STATUS = 16, MSG_NORESTART = 17,
  MSG_DAEMON_REQUEST = 18, MSG_DAE_INFORM = 19, MSG_DAEMON_DONE = 20, MSG_CLASS_IDS = 21,
  MSG_CRITICAL = 22,
  // CTL family
  MSG_CTL_REQUEST = 30, MSG_CTL_RESPONSE = 31
};

// What a request asks; the same numbers name the control-point operations on the RM side.
enum RequestKind : uint32_t {
  RQ_ENUMERATE = 1, RQ_QDEF_CLASS = 2, RQ_QUERY_PCLASS = 3, RQ_QDEF_PATTR = 4, RQ_QDEF_DATTR = 5,
  RQ_VALIDATE = 6, RQ_DEFINE = 7, RQ_UNDEFINE = 8, RQ_REG_SELECT = 9, RQ_REG_HANDLE = 10,
  RQ_REG_CLASS = 11, RQ_UNREG = 12, RQ_ONLINE = 13, RQ_OFFLINE = 14, RQ_RESET = 15,
  RQ_CLASS_ACTION = 16, RQ_RES_ACTION = 17, RQ_QUERY_P = 18, RQ_QUERY_D = 19, RQ_SET_P = 20,
  RQ_SET_PCLASS = 21, RQ_QUERY_DCLASS = 22, RQ_CLASS_NAME = 23, RQ_QUERY_SELECT = 24,
  RQ_ENUMERATE_SELECT = 25,
  // A resource manager to the same program on another node: action = program name, options =
  // the target node number, select = opaque payload; the answer's first record carries text.
  // Both are bounded by the frame alone (MAX_FRAME), not by MAX_TEXT: a member's copy of a
  // group's registry holds every resource of the group.
  RQ_PEER = 26,
  // RM side only
  RQ_WATCH = 40, RQ_UNWATCH = 41, RQ_WATCH_CLASS = 42, RQ_UNWATCH_CLASS = 43, RQ_REFRESH = 44
};

// Event flags (the values of the platform's MC_EVENT_* flags).
enum EventFlag : uint32_t {
  EV_IMMED_EVAL = 4, EV_UNASSIGN = 32, EV_UNASSIGN_UNDEF = 64, EV_ASSIGN_RESOURCE = 1024,
  EV_ASSIGN_NEW_RESOURCE = 2048
};

// Request option bits the protocol adds to the caller's options.
constexpr uint32_t RQOPT_CLASS_LEVEL = 0x80000000u;  // definitions of class, not resource, attributes
constexpr uint32_t RQOPT_IMMED_EVAL = 2;             // MC_REG_OPTS_IMMED_EVAL

enum Role : uint8_t { ROLE_CLIENT = 1, ROLE_RM = 2, ROLE_TOOL = 3 };

struct Attr {
  std::string name;
  int32_t id = -1;
  std::string value;  // encoded (wire_value.h)
};

struct Hello {
  uint8_t role = ROLE_CLIENT;
  uint32_t node = 0;        // node number asked for; 0 = the one named by contact
  std::string contact;      // node name or address ("" = node number above)
  uint32_t pid = 0;
  std::string program;
  uint32_t options = 0;
};

struct HelloAck {
  uint32_t errnum = 0;
  std::string errmsg;
  uint32_t node = 0;
  uint64_t nodeId = 0;
  std::string nodeName;
  std::string clusterName;
};

struct Request {
  uint32_t kind = 0;
  std::string className;
  uint16_t classId = 0;
  bool hasHandle = false;
  HandleBytes handle;
  std::vector<HandleBytes> handles;
  std::vector<std::string> names;   // attribute names, node names of a command
  std::vector<int32_t> ids;         // attribute ids (RM side; persistent ones for a watch)
  std::vector<int32_t> dynIds;      // dynamic attribute ids of a watch
  std::vector<Attr> attrs;          // values: define, set, action input, watch answers
  std::string select, expr, rearm, action;
  int32_t actionIndex = -1;
  uint32_t options = 0;
  uint64_t regId = 0;
  std::string sd;                   // encoded structured data: command options, action input
  uint32_t timeout = 0;             // seconds a call to a resource manager may take; 0 = the domain's default
};

struct Record {
  uint32_t errnum = 0;
  std::string errmsg;
  HandleBytes handle;
  std::string className;
  uint32_t classId = 0;
  uint32_t properties = 0;
  int32_t index = -1;                // attribute id, action index, request index
  uint32_t dataType = 0;
  uint64_t regId = 0;
  std::vector<Attr> attrs;
  std::string sd;                    // action output
  std::string text;                  // attribute or program name of a definition
};

struct Response {
  uint32_t kind = 0;
  bool final = true;                 // last message of this request
  uint64_t redirectNode = 0;         // RM side: RedirectResponse(node id)
  std::vector<Record> records;
};

struct Event {
  uint64_t regId = 0;
  uint32_t flags = 0;
  uint32_t errnum = 0;
  std::string errmsg;
  HandleBytes handle;
  bool classEvent = false;
  std::vector<Attr> attrs;
};

// A class served by a resource manager, as the domain needs to know it.
struct AttrDef {
  int32_t id = 0;
  std::string name;
  uint32_t dataType = 0;
  uint32_t properties = 0;
  std::vector<std::string> fields;   // structured data field names
  std::vector<uint32_t> fieldTypes;
};
struct ActionDef {
  int32_t index = 0;
  std::string name;
};
struct ClassDef {
  std::string name;
  uint16_t id = 0;                   // assigned by the domain
  uint32_t properties = 0;           // RMC class properties (mc_rsrc_class_props_t)
  std::vector<AttrDef> persResource, dynResource, persClass, dynClass;
  std::vector<ActionDef> resourceActions, classActions;
  // Persistent class attribute values known without asking the RM (e.g. ClassStartSequence).
  std::vector<Attr> classValues;
};

struct Notify {
  std::string className;
  bool classLevel = false;
  bool persistent = false;
  HandleBytes handle;
  std::vector<Attr> attrs;           // id and value
};

struct RcpChange {
  std::string className;
  std::vector<HandleBytes> handles;
};

// A resource of the sender's node with protection on: whether it is active (starting, online or
// stopping), so that the node is reset when it loses quorum while one is.
struct CriticalChange {
  HandleBytes handle;
  bool active = false;
};

struct DaemonRequest {
  int16_t request = 0;               // 0 stop normal, 1 stop force, 2 status, others: otherRequest
  int16_t parm1 = 0, parm2 = 0;
  std::string text;
};

struct CtlRequest {
  std::string verb;                  // "status", "stop", "node", "daemon", "quorum"
  uint32_t node = 0;
  std::vector<std::string> args;
};
struct CtlResponse {
  int32_t rc = 0;                    // one of CTL_RC_*
  std::string text;
};
constexpr int32_t CTL_RC_OK = 0;
constexpr int32_t CTL_RC_FAILED = 1;
constexpr int32_t CTL_RC_REFUSED = 2;     // a malformed or unknown request
constexpr int32_t CTL_RC_NO_DAEMON = 3;   // "daemon": no such program connected on the node, or it went away

std::string encode(const Hello& m);
std::string encode(const HelloAck& m);
std::string encode(const Request& m);
std::string encode(const Response& m);
std::string encode(const Event& m);
std::string encode(const std::vector<ClassDef>& m);
std::string encode(const Notify& m);
std::string encode(const RcpChange& m);
std::string encode(const CriticalChange& m);
std::string encode(const DaemonRequest& m);
std::string encode(const CtlRequest& m);
std::string encode(const CtlResponse& m);

bool decode(std::string_view body, Hello* m);
bool decode(std::string_view body, HelloAck* m);
bool decode(std::string_view body, Request* m);
bool decode(std::string_view body, Response* m);
bool decode(std::string_view body, Event* m);
bool decode(std::string_view body, std::vector<ClassDef>* m);
bool decode(std::string_view body, Notify* m);
bool decode(std::string_view body, RcpChange* m);
bool decode(std::string_view body, CriticalChange* m);
bool decode(std::string_view body, DaemonRequest* m);
bool decode(std::string_view body, CtlRequest* m);
bool decode(std::string_view body, CtlResponse* m);

// Finds an attribute definition by name or id among a class's lists; null when absent.
const AttrDef* findAttr(const std::vector<AttrDef>& list, std::string_view name);
const AttrDef* findAttr(const std::vector<AttrDef>& list, int32_t id);

}  // namespace zq::wire
