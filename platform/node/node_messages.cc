/*
 * Encodes the messages that node processes exchange and decodes them again, nesting the platform's
 * own wire messages as strings. Each decoder reads the fields in the order its encoder wrote them
 * and gives its verdict at the end, so a refused body may leave the target partly filled.
 */
#include "platform/node/node_messages.h"

namespace zq::node {

using wire::Reader;
using wire::Writer;

namespace {
// An encoded message of the platform's protocol inside ours, checked to its end.
template <class M>
bool decodeInner(Reader& r, M* m) {
  // The string must be the last field, because the end is checked before the inner message is
  // decoded. NodeCall has a flag byte after its request and so does this itself.
  std::string body = r.str();
  return r.atEnd() && wire::decode(body, m);
}
}  // namespace

std::string encode(const NodeHello& m) {
  Writer w;
  w.str(m.cluster);
  w.u32(m.node);
  w.str(m.iface);
  w.str(m.netmask);
  return w.take();
}

bool decode(std::string_view body, NodeHello* m) {
  Reader r(body);
  m->cluster = r.str();
  m->node = r.u32();
  m->iface = r.str();
  m->netmask = r.str();
  return r.atEnd();
}

namespace {
// The flags after a call's request; bits not known here are of a later sender and mean nothing.
constexpr uint8_t kCallForClient = 1;
}  // namespace

std::string encode(const NodeCall& m) {
  Writer w;
  w.u32(m.node);
  w.u16(m.classId);
  w.str(wire::encode(m.req));
  w.u8(m.forClient ? kCallForClient : 0);
  return w.take();
}

bool decode(std::string_view body, NodeCall* m) {
  Reader r(body);
  m->node = r.u32();
  m->classId = r.u16();
  const std::string req = r.str();
  // A body that ends after the request is still accepted and means false. Of the flag byte only
  // bit 1 counts: 3 gives true, 2 gives false. Bytes after it are refused.
  m->forClient = false;
  if (r.ok() && !r.atEnd()) m->forClient = (r.u8() & kCallForClient) != 0;
  return r.atEnd() && wire::decode(req, &m->req);
}

// Records and redirectNode travel inside a wire::Response; the other fields are written directly.
std::string encode(const domain::CallResult& m) {
  wire::Response resp;
  resp.records = m.records;
  resp.redirectNode = m.redirectNode;
  Writer w;
  w.u32(m.errnum);
  w.str(m.errmsg);
  w.u32(m.servedBy);
  w.str(wire::encode(resp));
  return w.take();
}

bool decode(std::string_view body, domain::CallResult* m) {
  Reader r(body);
  m->errnum = r.u32();
  m->errmsg = r.str();
  m->servedBy = r.u32();
  wire::Response resp;
  if (!decodeInner(r, &resp)) return false;
  m->records = std::move(resp.records);
  m->redirectNode = resp.redirectNode;
  return true;
}

std::string encode(const NodeRcp& m) {
  Writer w;
  w.u8(m.created ? 1 : 0);
  w.u32(m.node);
  w.str(wire::encode(m.change));
  return w.take();
}

bool decode(std::string_view body, NodeRcp* m) {
  Reader r(body);
  const uint8_t created = r.u8();
  m->created = created == 1;
  m->node = r.u32();
  // Unlike the call flags, this byte is strict: 2 or more refuses the message before the inner
  // change is decoded.
  return created <= 1 && decodeInner(r, &m->change);
}

std::string encode(const NodeNotify& m) {
  Writer w;
  w.u32(m.node);
  w.str(wire::encode(m.notify));
  return w.take();
}

bool decode(std::string_view body, NodeNotify* m) {
  Reader r(body);
  m->node = r.u32();
  return decodeInner(r, &m->notify);
}

// One handle with nodes 1 and 3 takes 36 bytes: 4 for the count, 24 for the handle and its node
// count, 8 for the nodes.
std::string encodeListing(const NodeListing& m) {
  Writer w;
  w.u32(static_cast<uint32_t>(m.size()));
  for (const auto& [h, nodes] : m) {
    w.handle(h);
    w.u32(static_cast<uint32_t>(nodes.size()));
    for (uint32_t n : nodes) w.u32(n);
  }
  return w.take();
}

bool decodeListing(std::string_view body, NodeListing* m) {
  Reader r(body);
  m->clear();
  const uint32_t count = r.count(24);  // a handle and a count at least
  for (uint32_t k = 0; k < count && r.ok(); ++k) {
    wire::HandleBytes h = r.handle();
    std::set<uint32_t> nodes;
    const uint32_t n = r.count(4);
    // The set folds a node number that is listed twice into one.
    for (uint32_t j = 0; j < n && r.ok(); ++j) nodes.insert(r.u32());
    // Entries keep their order, and a repeated handle stays a separate entry.
    m->emplace_back(h, std::move(nodes));
  }
  return r.atEnd();
}

}  // namespace zq::node
