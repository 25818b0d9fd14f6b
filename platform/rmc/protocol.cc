/*
 * Turns the domain protocol's messages into body strings and back, one encode/decode pair per
 * message struct. The format carries no field names or tags, so a decoder must read in exactly the
 * order and widths its encoder writes; changing one side means changing the other. The helpers in
 * the unnamed namespace handle lists and optional values, which several messages share. Decoders
 * fill the caller's struct as they read and judge the body at the end, so after a false result the
 * struct may be partly overwritten and should not be used.
 */
#include "platform/rmc/protocol.h"

#include "platform/rmc/wire_value.h"

namespace zq::wire {

namespace {

// Each value is copied in without a length of its own, so it must already be one complete encoded
// value: the reader finds where it ends by parsing it, and the next name starts right behind.
void putAttrs(Writer& w, const std::vector<Attr>& attrs) {
  w.u32(static_cast<uint32_t>(attrs.size()));
  for (const Attr& a : attrs) {
    w.str(a.name);
    w.i32(a.id);
    w.raw(a.value);
  }
}
bool getAttrs(Reader& r, std::vector<Attr>* attrs) {
  // The argument is the smallest encoding of one element: 4 bytes of string length, 4 of id and at
  // least 4 of value. It ties the count to the body's size before resize allocates; a figure above
  // the true minimum would refuse valid lists.
  uint32_t n = r.count(12);
  attrs->resize(n);
  for (Attr& a : *attrs) {
    a.name = r.str();
    a.id = r.i32();
    if (!readValue(r, &a.value)) return false;
  }
  // With an empty list the loop checks nothing, so a failure the reader met earlier is reported
  // here rather than as success.
  return r.ok();
}
void putStrings(Writer& w, const std::vector<std::string>& v) {
  w.u32(static_cast<uint32_t>(v.size()));
  for (const auto& s : v) w.str(s);
}
// Returns nothing, unlike getAttrs: a failure stays with the reader and has to surface in the
// caller's closing check.
void getStrings(Reader& r, std::vector<std::string>* v) {
  uint32_t n = r.count(4);
  v->resize(n);
  for (auto& s : *v) s = r.str();
}
void putHandles(Writer& w, const std::vector<HandleBytes>& v) {
  w.u32(static_cast<uint32_t>(v.size()));
  for (const auto& h : v) w.handle(h);
}
void getHandles(Reader& r, std::vector<HandleBytes>* v) {
  uint32_t n = r.count(20);
  v->resize(n);
  for (auto& h : *v) h = r.handle();
}
// An optional encoded value: empty string = absent.
void putOptValue(Writer& w, const std::string& v) {
  w.u8(v.empty() ? 0 : 1);
  w.raw(v);
}
// Clears the target first, so a reused struct does not keep an old value when the flag says
// absent. Flag 0 yields an empty string, 1 parses one value, and 2 to 255 fail the reader.
bool getOptValue(Reader& r, std::string* v) {
  v->clear();
  uint8_t present = r.u8();
  if (present > 1) { r.fail(); return false; }
  return present == 0 ? r.ok() : readValue(r, v);
}
// The last step of the decoders: the body must be used up exactly, so leftover bytes from a
// mismatched layout are refused.
bool finish(Reader& r) { return r.atEnd(); }

void putAttrDefs(Writer& w, const std::vector<AttrDef>& defs) {
  w.u32(static_cast<uint32_t>(defs.size()));
  for (const AttrDef& d : defs) {
    w.i32(d.id);
    w.str(d.name);
    w.u32(d.dataType);
    w.u32(d.properties);
    putStrings(w, d.fields);
    // The types carry their own count, separate from that of the field names; neither side
    // compares the two lengths.
    w.u32(static_cast<uint32_t>(d.fieldTypes.size()));
    for (uint32_t t : d.fieldTypes) w.u32(t);
  }
}
void getAttrDefs(Reader& r, std::vector<AttrDef>* defs) {
  // Six parts of at least 4 bytes each: id, name length, data type, properties and the two list
  // counts, 24 in all.
  uint32_t n = r.count(24);
  defs->resize(n);
  for (AttrDef& d : *defs) {
    d.id = r.i32();
    d.name = r.str();
    d.dataType = r.u32();
    d.properties = r.u32();
    getStrings(r, &d.fields);
    uint32_t m = r.count(4);
    d.fieldTypes.resize(m);
    for (uint32_t& t : d.fieldTypes) t = r.u32();
  }
}
void putActions(Writer& w, const std::vector<ActionDef>& defs) {
  w.u32(static_cast<uint32_t>(defs.size()));
  for (const ActionDef& d : defs) {
    w.i32(d.index);
    w.str(d.name);
  }
}
void getActions(Reader& r, std::vector<ActionDef>* defs) {
  uint32_t n = r.count(8);
  defs->resize(n);
  for (ActionDef& d : *defs) {
    d.index = r.i32();
    d.name = r.str();
  }
}

}  // namespace

std::string encode(const Hello& m) {
  Writer w;
  w.u8(m.role); w.u32(m.node); w.str(m.contact); w.u32(m.pid); w.str(m.program); w.u32(m.options);
  return w.take();
}
bool decode(std::string_view body, Hello* m) {
  Reader r(body);
  m->role = r.u8(); m->node = r.u32(); m->contact = r.str(); m->pid = r.u32(); m->program = r.str();
  m->options = r.u32();
  return finish(r);
}

std::string encode(const HelloAck& m) {
  Writer w;
  w.u32(m.errnum); w.str(m.errmsg); w.u32(m.node); w.u64(m.nodeId); w.str(m.nodeName); w.str(m.clusterName);
  return w.take();
}
bool decode(std::string_view body, HelloAck* m) {
  Reader r(body);
  m->errnum = r.u32(); m->errmsg = r.str(); m->node = r.u32(); m->nodeId = r.u64(); m->nodeName = r.str();
  m->clusterName = r.str();
  return finish(r);
}

std::string encode(const Request& m) {
  Writer w;
  // The handle is written even when the flag is 0, so the fields behind it stay at the same place
  // in either case.
  w.u32(m.kind); w.str(m.className); w.u16(m.classId); w.u8(m.hasHandle ? 1 : 0); w.handle(m.handle);
  putHandles(w, m.handles);
  putStrings(w, m.names);
  w.u32(static_cast<uint32_t>(m.ids.size()));
  for (int32_t id : m.ids) w.i32(id);
  w.u32(static_cast<uint32_t>(m.dynIds.size()));
  for (int32_t id : m.dynIds) w.i32(id);
  putAttrs(w, m.attrs);
  w.str(m.select); w.str(m.expr); w.str(m.rearm); w.str(m.action);
  w.i32(m.actionIndex); w.u32(m.options); w.u64(m.regId);
  putOptValue(w, m.sd);
  w.u32(m.timeout);
  return w.take();
}
bool decode(std::string_view body, Request* m) {
  Reader r(body);
  m->kind = r.u32(); m->className = r.str(); m->classId = r.u16();
  uint8_t hasHandle = r.u8();
  // Only 1 means true. A byte such as 2 gives false here and makes the whole decode fail in the
  // final return.
  m->hasHandle = hasHandle == 1;
  m->handle = r.handle();
  getHandles(r, &m->handles);
  getStrings(r, &m->names);
  uint32_t n = r.count(4);
  m->ids.resize(n);
  for (int32_t& id : m->ids) id = r.i32();
  n = r.count(4);
  m->dynIds.resize(n);
  for (int32_t& id : m->dynIds) id = r.i32();
  // Leaves early because the position after a value that cannot be parsed is unknown, and the
  // fields behind it would be read from the wrong place.
  if (!getAttrs(r, &m->attrs)) return false;
  // The select text is read with bytes() although the encoder uses str() for all four strings,
  // because a peer request carries a payload here that may exceed the text limit.
  m->select = r.bytes(); m->expr = r.str(); m->rearm = r.str(); m->action = r.str();
  m->actionIndex = r.i32(); m->options = r.u32(); m->regId = r.u64();
  if (!getOptValue(r, &m->sd)) return false;
  m->timeout = r.u32();
  return hasHandle <= 1 && finish(r);
}

std::string encode(const Response& m) {
  Writer w;
  w.u32(m.kind); w.u8(m.final ? 1 : 0); w.u64(m.redirectNode);
  w.u32(static_cast<uint32_t>(m.records.size()));
  for (const Record& x : m.records) {
    // The class id takes 32 bits in a record but 16 in a request and a class definition, so the
    // widths must not be unified on one side only.
    w.u32(x.errnum); w.str(x.errmsg); w.handle(x.handle); w.str(x.className); w.u32(x.classId);
    w.u32(x.properties); w.i32(x.index); w.u32(x.dataType); w.u64(x.regId);
    putAttrs(w, x.attrs);
    putOptValue(w, x.sd);
    w.str(x.text);
  }
  return w.take();
}
bool decode(std::string_view body, Response* m) {
  Reader r(body);
  m->kind = r.u32();
  uint8_t final = r.u8();
  m->final = final == 1;
  m->redirectNode = r.u64();
  // A lower bound for one record: the fixed fields and empty strings up to the registration id
  // take 56 bytes and the attribute count 4. The option flag and the text length come on top.
  uint32_t n = r.count(60);
  m->records.resize(n);
  for (Record& x : m->records) {
    x.errnum = r.u32(); x.errmsg = r.str(); x.handle = r.handle(); x.className = r.str(); x.classId = r.u32();
    x.properties = r.u32(); x.index = r.i32(); x.dataType = r.u32(); x.regId = r.u64();
    if (!getAttrs(r, &x.attrs) || !getOptValue(r, &x.sd)) return false;
    // Read with bytes() for the same reason as a request's select: a peer's answer comes back in
    // this field.
    x.text = r.bytes();
  }
  return final <= 1 && finish(r);
}

std::string encode(const Event& m) {
  Writer w;
  w.u64(m.regId); w.u32(m.flags); w.u32(m.errnum); w.str(m.errmsg); w.handle(m.handle);
  w.u8(m.classEvent ? 1 : 0);
  putAttrs(w, m.attrs);
  return w.take();
}
bool decode(std::string_view body, Event* m) {
  Reader r(body);
  m->regId = r.u64(); m->flags = r.u32(); m->errnum = r.u32(); m->errmsg = r.str(); m->handle = r.handle();
  uint8_t ce = r.u8();
  m->classEvent = ce == 1;
  if (!getAttrs(r, &m->attrs)) return false;
  return ce <= 1 && finish(r);
}

std::string encode(const std::vector<ClassDef>& m) {
  Writer w;
  w.u32(static_cast<uint32_t>(m.size()));
  for (const ClassDef& c : m) {
    w.str(c.name); w.u16(c.id); w.u32(c.properties);
    // These four lists have the same layout, so swapping two of them on one side would still
    // decode without error and file attributes under the wrong heading.
    putAttrDefs(w, c.persResource); putAttrDefs(w, c.dynResource);
    putAttrDefs(w, c.persClass); putAttrDefs(w, c.dynClass);
    putActions(w, c.resourceActions); putActions(w, c.classActions);
    putAttrs(w, c.classValues);
  }
  return w.take();
}
bool decode(std::string_view body, std::vector<ClassDef>* m) {
  Reader r(body);
  // The smallest class: 4 for the name length, 2 for the id, 4 for the properties, then seven
  // empty lists of 4 bytes each, 38 in all.
  uint32_t n = r.count(38);
  m->resize(n);
  for (ClassDef& c : *m) {
    c.name = r.str(); c.id = r.u16(); c.properties = r.u32();
    getAttrDefs(r, &c.persResource); getAttrDefs(r, &c.dynResource);
    getAttrDefs(r, &c.persClass); getAttrDefs(r, &c.dynClass);
    getActions(r, &c.resourceActions); getActions(r, &c.classActions);
    if (!getAttrs(r, &c.classValues)) return false;
  }
  return finish(r);
}

std::string encode(const Notify& m) {
  Writer w;
  w.str(m.className); w.u8(m.classLevel ? 1 : 0); w.u8(m.persistent ? 1 : 0); w.handle(m.handle);
  putAttrs(w, m.attrs);
  return w.take();
}
bool decode(std::string_view body, Notify* m) {
  Reader r(body);
  m->className = r.str();
  // Initialisers in one declaration run left to right, so the class-level byte is read before the
  // persistent one, as written.
  uint8_t cl = r.u8(), pe = r.u8();
  m->classLevel = cl == 1;
  m->persistent = pe == 1;
  m->handle = r.handle();
  if (!getAttrs(r, &m->attrs)) return false;
  return cl <= 1 && pe <= 1 && finish(r);
}

std::string encode(const RcpChange& m) {
  Writer w;
  w.str(m.className);
  putHandles(w, m.handles);
  return w.take();
}
bool decode(std::string_view body, RcpChange* m) {
  Reader r(body);
  m->className = r.str();
  getHandles(r, &m->handles);
  return finish(r);
}

// The body has a fixed size: a 20-byte handle and one flag byte.
std::string encode(const CriticalChange& m) {
  Writer w;
  w.handle(m.handle);
  w.u8(m.active ? 1 : 0);
  return w.take();
}
bool decode(std::string_view body, CriticalChange* m) {
  Reader r(body);
  m->handle = r.handle();
  uint8_t active = r.u8();
  m->active = active == 1;
  return active <= 1 && finish(r);
}

std::string encode(const DaemonRequest& m) {
  // The signed 16-bit fields travel as unsigned bit patterns: -1 is sent as 65535, and the
  // decoder's cast to int16_t makes it -1 again.
  Writer w;
  w.u16(static_cast<uint16_t>(m.request)); w.u16(static_cast<uint16_t>(m.parm1));
  w.u16(static_cast<uint16_t>(m.parm2)); w.str(m.text);
  return w.take();
}
bool decode(std::string_view body, DaemonRequest* m) {
  Reader r(body);
  m->request = static_cast<int16_t>(r.u16()); m->parm1 = static_cast<int16_t>(r.u16());
  m->parm2 = static_cast<int16_t>(r.u16()); m->text = r.str();
  return finish(r);
}

std::string encode(const CtlRequest& m) {
  Writer w;
  w.str(m.verb); w.u32(m.node); putStrings(w, m.args);
  return w.take();
}
bool decode(std::string_view body, CtlRequest* m) {
  Reader r(body);
  m->verb = r.str(); m->node = r.u32(); getStrings(r, &m->args);
  return finish(r);
}

std::string encode(const CtlResponse& m) {
  Writer w;
  w.i32(m.rc); w.str(m.text);
  return w.take();
}
bool decode(std::string_view body, CtlResponse* m) {
  Reader r(body);
  m->rc = r.i32(); m->text = r.str();
  return finish(r);
}

// The first match wins if a name occurs twice. The pointer refers into the caller's list and
// becomes invalid once that list is resized or destroyed.
const AttrDef* findAttr(const std::vector<AttrDef>& list, std::string_view name) {
  for (const AttrDef& d : list) {
    if (d.name == name) return &d;
  }
  return nullptr;
}
const AttrDef* findAttr(const std::vector<AttrDef>& list, int32_t id) {
  for (const AttrDef& d : list) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

}  // namespace zq::wire
