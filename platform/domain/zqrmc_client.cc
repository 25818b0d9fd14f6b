/*
 * Opens a tool session with the domain process and sends requests over it one at a time. Client
 * holds the link, the node and the sequence number; the free functions build a request, pass it to
 * Client::call and unpack the records that come back. Two kinds of failure stay apart: call
 * returns false when no usable answer came, while refusals inside an answer are found by failed.
 */
#include "platform/domain/zqrmc_client.h"

#include <unistd.h>

#include <cstdio>

#include "platform/cu/env.h"
#include "platform/domain/rmc_output.h"
#include "platform/rmc/wire_value.h"

namespace zq::zqrmc {

using namespace zq::wire;

std::string oneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool Client::open(const std::string& dir, uint32_t node) {
  std::string error;
  if (openNode(dir, node ? node : zq::env::nodeNumber(), &error) != Opened::YES) {
    std::fprintf(stderr, "zqrmc: %s\n", error.c_str());
    return false;
  }
  return true;
}

Client::Opened Client::openNode(const std::string& dir, uint32_t node, std::string* error) {
  // Closing first lets one Client move to another node. iv_node changes only on success, so after
  // a failed try node() still names the earlier one.
  iv_link.close();
  Hello h;
  h.role = ROLE_TOOL;
  h.node = node;
  h.pid = static_cast<uint32_t>(::getpid());
  h.program = "zqrmc";
  HelloAck ack{};
  if (iv_link.open(dir, FAMILY_RMC, h, &ack, error)) {
    iv_node = node;
    return Opened::YES;
  }
  // The ack starts zeroed, so a nonzero errnum means the domain answered and refused.
  return ack.errnum != 0 ? Opened::REFUSED : Opened::NO_DOMAIN;
}

bool Client::call(Request req, Response* resp) {
  req.timeout = iv_timeout;
  Frame reply;
  // The number is raised before it is sent: a Client's first request carries 2, and openNode does
  // not restart the count.
  if (!iv_link.call(FAMILY_RMC, MSG_REQUEST, ++iv_seq, encode(req), &reply) || !decode(reply.body, resp)) {
    std::fprintf(stderr, "zqrmc: the domain process did not answer\n");
    return false;
  }
  return true;
}

bool failed(const Response& r) {
  bool bad = false;
  for (const Record& rec : r.records) {
    if (rec.errnum == 0) continue;
    std::fprintf(stderr, "zqrmc: %s (error 0x%x)\n", oneLine(rec.errmsg).c_str(), rec.errnum);
    bad = true;
  }
  return bad;
}

Request selectQuery(const std::string& cls, const std::string& select, std::vector<std::string> names) {
  Request q;
  q.kind = RQ_QUERY_SELECT;
  q.className = cls;
  q.select = select;
  q.names = std::move(names);
  return q;
}

bool attrTypes(Client& c, const std::string& cls, bool classLevel, std::map<std::string, uint32_t>* out) {
  Request q;
  q.kind = RQ_QDEF_PATTR;
  q.className = cls;
  q.options = classLevel ? RQOPT_CLASS_LEVEL : 0;
  Response r;
  if (!c.call(q, &r) || failed(r)) return false;
  // Entries already in out stay unless a record has the same name.
  for (const Record& rec : r.records) (*out)[rec.text] = rec.dataType;
  return true;
}

std::map<uint64_t, std::string> nodeNames(Client& c) {
  std::map<uint64_t, std::string> names;
  Response r;
  if (!c.call(selectQuery("NRV.PeerNode", "", {"Name", "NodeIDs"}), &r)) return names;
  for (const Record& rec : r.records) {
    std::string name;
    uint64_t id = 0;
    for (const Attr& at : rec.attrs) {
      Reader v(at.value);
      if (at.name == "Name") name = zq::domain::displayValue(at.value);
      // The reads follow the wire order of type, count, first element; && stops before an element
      // is taken from another type or an empty array.
      if (at.name == "NodeIDs" && v.u32() == DT_UINT64_ARRAY && v.u32() >= 1) id = v.u64();
    }
    if (id != 0) names[id] = name;
  }
  return names;
}

NodeRef nodeNamed(Client& c, const std::string& text) {
  Response r;
  if (!c.call(selectQuery("NRV.PeerNode", "", {"Name", "NodeList", "NodeIDs"}), &r)) return {};
  for (const Record& rec : r.records) {
    NodeRef n;
    std::string number;
    for (const Attr& at : rec.attrs) {
      Reader v(at.value);
      uint32_t type = v.u32();
      if (at.name == "Name") n.name = zq::domain::displayValue(at.value);
      if (at.name == "NodeList" && type == DT_UINT32_ARRAY && v.u32() >= 1) number = std::to_string(v.u32());
      if (at.name == "NodeIDs" && type == DT_UINT64_ARRAY && v.u32() >= 1) n.id = v.u64();
    }
    n.handle = rec.handle;
    // Id 0 means no match to callers, so a record without an id is passed over. With NodeList {2},
    // the text "2" matches as well as the name.
    if (n.id != 0 && (text == n.name || text == number)) return n;
  }
  return {};
}

}  // namespace zq::zqrmc
