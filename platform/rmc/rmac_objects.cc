// Requests, responses and their C records.
#include <cstring>

#include "platform/rmc/c_values.h"
#include "platform/rmc/rmac.h"
#include "platform/rmc/wire_value.h"

using zq::wire::Attr;
using zq::wire::Record;

namespace {

std::string text(const char* s) { return s ? s : ""; }

std::vector<Attr> attrsOf(const mc_attribute_t* attrs, unsigned count) {
  std::vector<Attr> out;
  for (unsigned k = 0; attrs && k < count; ++k) {
    out.push_back(Attr{text(attrs[k].mc_at_name), -1, zq::wire::encodeC(attrs[k].mc_at_dtype, attrs[k].mc_at_value)});
  }
  return out;
}

std::string sdOf(const zq_structured_data_t* sd) {
  if (!sd) return {};
  zq_value_t v;
  v.ptr_sd = const_cast<zq_structured_data_t*>(sd);
  return zq::wire::encodeC(ZQ_SD_PTR, v);
}

}  // namespace

// ---- requests ----

RMACRequestRootV1::~RMACRequestRootV1() = default;

void RMACRequestRootV1::setNames(const char* const* names, unsigned count) {
  for (unsigned k = 0; names && k < count; ++k) iv_req.names.push_back(text(names[k]));
}

void RMACRequestRootV1::setHandle(const zq_resource_handle_t* h) {
  iv_req.hasHandle = h != nullptr;
  if (h) iv_req.handle = zq::wire::toWire(*h);
}

RMACEnumerateResourcesRequestV1::RMACEnumerateResourcesRequestV1(const char* className)
    : RMACRequestRootV1(zq::wire::RQ_ENUMERATE) {
  iv_req.className = text(className);
}
RMACQdefResClassRequestV1::RMACQdefResClassRequestV1(const char* className, unsigned options)
    : RMACRequestRootV1(zq::wire::RQ_QDEF_CLASS) {
  iv_req.className = text(className);
  iv_req.options = options;
}
RMACQueryPersistentClassAttrsRequestV1::RMACQueryPersistentClassAttrsRequestV1(const char* className,
                                                                               const char* const* names, unsigned count)
    : RMACRequestRootV1(zq::wire::RQ_QUERY_PCLASS) {
  iv_req.className = text(className);
  setNames(names, count);
}
RMACQueryDynamicClassAttrsRequestV1::RMACQueryDynamicClassAttrsRequestV1(const char* className,
                                                                         const char* const* names, unsigned count)
    : RMACRequestRootV1(zq::wire::RQ_QUERY_DCLASS) {
  iv_req.className = text(className);
  setNames(names, count);
}
RMACQdefPAttrRequestV1::RMACQdefPAttrRequestV1(const char* className, unsigned options, unsigned classAttrs,
                                               const char* const* names, unsigned count)
    : RMACRequestRootV1(zq::wire::RQ_QDEF_PATTR) {
  iv_req.className = text(className);
  iv_req.options = options | (classAttrs ? zq::wire::RQOPT_CLASS_LEVEL : 0);
  setNames(names, count);
}
RMACQdefDAttrRequestV1::RMACQdefDAttrRequestV1(const char* className, unsigned options, unsigned classAttrs,
                                               const char* const* names, unsigned count)
    : RMACRequestRootV1(zq::wire::RQ_QDEF_DATTR) {
  iv_req.className = text(className);
  iv_req.options = options | (classAttrs ? zq::wire::RQOPT_CLASS_LEVEL : 0);
  setNames(names, count);
}
RMACValidateRHRequestV1::RMACValidateRHRequestV1(const zq_resource_handle_t* handles, unsigned count)
    : RMACRequestRootV1(zq::wire::RQ_VALIDATE) {
  for (unsigned k = 0; handles && k < count; ++k) iv_req.handles.push_back(zq::wire::toWire(handles[k]));
}
RMACDefineResourceRequestV1::RMACDefineResourceRequestV1(const char* className, const mc_attribute_t* attrs,
                                                         unsigned count, const zq_structured_data_t* options)
    : RMACRequestRootV1(zq::wire::RQ_DEFINE) {
  iv_req.className = text(className);
  iv_req.attrs = attrsOf(attrs, count);
  iv_req.sd = sdOf(options);
}
RMACUndefineResourceRequestV1::RMACUndefineResourceRequestV1(const zq_resource_handle_t* handles, unsigned count,
                                                             const zq_structured_data_t* options)
    : RMACRequestRootV1(zq::wire::RQ_UNDEFINE) {
  for (unsigned k = 0; handles && k < count; ++k) iv_req.handles.push_back(zq::wire::toWire(handles[k]));
  iv_req.sd = sdOf(options);
}
RMACQueryPersistentAttrsRequestV1::RMACQueryPersistentAttrsRequestV1(const zq_resource_handle_t* h,
                                                                     const char* const* names, unsigned count)
    : RMACRequestRootV1(zq::wire::RQ_QUERY_P) {
  setHandle(h);
  setNames(names, count);
}
RMACQueryDynamicAttrsRequestV1::RMACQueryDynamicAttrsRequestV1(const zq_resource_handle_t* h,
                                                               const char* const* names, unsigned count)
    : RMACRequestRootV1(zq::wire::RQ_QUERY_D) {
  setHandle(h);
  setNames(names, count);
}
RMACSetPersistentAttrsRequestV1::RMACSetPersistentAttrsRequestV1(const zq_resource_handle_t* h,
                                                                 const mc_attribute_t* attrs, unsigned count)
    : RMACRequestRootV1(zq::wire::RQ_SET_P) {
  setHandle(h);
  iv_req.attrs = attrsOf(attrs, count);
}
RMACSetPersistentClassAttrsRequestV1::RMACSetPersistentClassAttrsRequestV1(const char* className,
                                                                           const mc_attribute_t* attrs, unsigned count)
    : RMACRequestRootV1(zq::wire::RQ_SET_PCLASS) {
  iv_req.className = text(className);
  iv_req.attrs = attrsOf(attrs, count);
}
RMACEventRegSelectRequestV1::RMACEventRegSelectRequestV1(unsigned options, const char* className, const char* select,
                                                         const char* const* names, unsigned count,
                                                         const char* expression, const char* rearm,
                                                         RMACEventCallbackV1* cb)
    : RMACRequestRootV1(zq::wire::RQ_REG_SELECT), iv_cb(cb) {
  iv_req.options = options;
  iv_req.className = text(className);
  iv_req.select = text(select);
  setNames(names, count);
  iv_req.expr = text(expression);
  iv_req.rearm = text(rearm);
}
RMACEventRegHandleRequestV1::RMACEventRegHandleRequestV1(unsigned options, const zq_resource_handle_t* h,
                                                         const char* const* names, unsigned count,
                                                         const char* expression, const char* rearm,
                                                         RMACEventCallbackV1* cb)
    : RMACRequestRootV1(zq::wire::RQ_REG_HANDLE), iv_cb(cb) {
  iv_req.options = options;
  setHandle(h);
  setNames(names, count);
  iv_req.expr = text(expression);
  iv_req.rearm = text(rearm);
}
RMACEventRegClassRequestV1::RMACEventRegClassRequestV1(const char* className, const char* const* names, unsigned count,
                                                       const char* expression, const char* rearm, unsigned options,
                                                       RMACClassEventCallbackV1* cb)
    : RMACRequestRootV1(zq::wire::RQ_REG_CLASS), iv_cb(cb) {
  iv_req.options = options;
  iv_req.className = text(className);
  setNames(names, count);
  iv_req.expr = text(expression);
  iv_req.rearm = text(rearm);
}
RMACUnregEventRequestV1::RMACUnregEventRequestV1(mc_registration_id_t id) : RMACRequestRootV1(zq::wire::RQ_UNREG) {
  iv_req.regId = id;
}
RMACOnlineRequestV1::RMACOnlineRequestV1(const zq_resource_handle_t* h, const char* const* nodeNames, unsigned count,
                                         const zq_structured_data_t* options)
    : RMACRequestRootV1(zq::wire::RQ_ONLINE) {
  setHandle(h);
  setNames(nodeNames, count);
  iv_req.sd = sdOf(options);
}
RMACOfflineRequestV1::RMACOfflineRequestV1(const zq_resource_handle_t* h, unsigned offlineOptions,
                                           const zq_structured_data_t* options)
    : RMACRequestRootV1(zq::wire::RQ_OFFLINE) {
  setHandle(h);
  iv_req.options = offlineOptions;
  iv_req.sd = sdOf(options);
}
RMACResetRequestV1::RMACResetRequestV1(const zq_resource_handle_t* h, const zq_structured_data_t* options)
    : RMACRequestRootV1(zq::wire::RQ_RESET) {
  setHandle(h);
  iv_req.sd = sdOf(options);
}
RMACInvokeClassActionRequestV1::RMACInvokeClassActionRequestV1(const char* className, const char* actionName,
                                                               const char* const* nodes, unsigned nodeCount,
                                                               unsigned count, ...)
    : RMACRequestRootV1(zq::wire::RQ_CLASS_ACTION) {
  iv_req.className = text(className);
  iv_req.action = text(actionName);
  setNames(nodes, nodeCount);
  std::vector<std::string> elements;
  va_list ap;
  va_start(ap, count);
  for (unsigned k = 0; k < count; ++k) {
    auto type = static_cast<zq_data_type_t>(va_arg(ap, int));
    elements.push_back(zq::wire::encodeC(type, zq_va_arg_value(type, ap)));
  }
  va_end(ap);
  iv_req.sd = zq::wire::encStruct(elements);
}
RMACInvokeClassActionRequestV1::~RMACInvokeClassActionRequestV1() = default;
RMACInvokeActionRequestV1::RMACInvokeActionRequestV1(const zq_resource_handle_t* h, const char* actionName,
                                                     const zq_structured_data_t* input)
    : RMACRequestRootV1(zq::wire::RQ_RES_ACTION) {
  setHandle(h);
  iv_req.action = text(actionName);
  iv_req.sd = sdOf(input);
}

// ---- responses ----

struct RMACResponseBaseV1::Impl {
  zq::wire::Response answer;
  zq::wire::Arena arena;
  std::vector<void*> built;
  mc_errnum_t firstError{};

  mc_attribute_t* attrs(const std::vector<Attr>& from, uint32_t* count) {
    *count = static_cast<uint32_t>(from.size());
    mc_attribute_t* out = arena.array<mc_attribute_t>(from.size());
    for (size_t k = 0; k < from.size(); ++k) {
      out[k].mc_at_name = arena.text(from[k].name);
      out[k].mc_at_value = arena.value(from[k].value, &out[k].mc_at_dtype);
    }
    return out;
  }
  template <class T, class Fill>
  T* get(unsigned index, Fill fill) {
    if (index >= answer.records.size()) return nullptr;
    if (built.size() < answer.records.size()) built.resize(answer.records.size(), nullptr);
    if (!built[index]) {
      T* rec = arena.array<T>(1);
      const Record& r = answer.records[index];
      rec->mc_error.mc_errnum = static_cast<int32_t>(r.errnum);
      rec->mc_error.mc_error_msg = arena.text(r.errmsg);
      fill(rec, r);
      built[index] = rec;
    }
    return static_cast<T*>(built[index]);
  }
};

RMACResponseBaseV1::RMACResponseBaseV1() : iv_impl(std::make_unique<Impl>()) {}
RMACResponseBaseV1::~RMACResponseBaseV1() = default;

int RMACResponseBaseV1::processResponse() {
  unsigned n = getResponseCount();
  for (unsigned k = 0; k < n; ++k) processIndividualResponse(recordAt(k), k, nullptr);
  return 0;
}
void RMACResponseBaseV1::processIndividualResponse(const void*, unsigned, void*) {}
const void* RMACResponseBaseV1::recordAt(unsigned index) { return index < getResponseCount() ? getResponse() : nullptr; }
unsigned RMACResponseBaseV1::getResponseCount() const { return static_cast<unsigned>(iv_impl->answer.records.size()); }

const mc_errnum_t* RMACResponseBaseV1::getResponse() const {
  Impl& m = *iv_impl;
  if (!m.firstError.mc_error_msg) {
    for (const Record& r : m.answer.records) {
      if (r.errnum != 0) {
        m.firstError.mc_errnum = static_cast<int32_t>(r.errnum);
        m.firstError.mc_error_msg = m.arena.text(r.errmsg);
        return &m.firstError;
      }
    }
    m.firstError.mc_errnum = 0;
    m.firstError.mc_error_msg = m.arena.text("");
  }
  return &m.firstError;
}

mc_errnum_t RMACResponseBaseV1::errnumOf(unsigned index) const {
  mc_errnum_t e{};
  if (index < iv_impl->answer.records.size()) {
    e.mc_errnum = static_cast<int32_t>(iv_impl->answer.records[index].errnum);
    e.mc_error_msg = iv_impl->arena.text(iv_impl->answer.records[index].errmsg);
  }
  return e;
}

void RMACResponseBaseV1::setAnswer(const zq::wire::Response& answer) {
  iv_impl = std::make_unique<Impl>();
  iv_impl->answer = answer;
}
const zq::wire::Response& RMACResponseBaseV1::answer() const { return iv_impl->answer; }

const mc_define_rsrc_rsp_t* RMACDefineResourceResponseV1::getDefine(unsigned index) {
  Impl& m = impl();
  return m.get<mc_define_rsrc_rsp_t>(index, [&](mc_define_rsrc_rsp_t* rec, const Record& r) {
    rec->mc_class_name = m.arena.text(r.className);
    rec->mc_rsrc_hndl = zq::wire::fromWire(r.handle);
  });
}
const mc_rsrc_hndl_rsp_t* RMACValidateRHResponseV1::getResp(unsigned index) {
  return impl().get<mc_rsrc_hndl_rsp_t>(index, [&](mc_rsrc_hndl_rsp_t* rec, const Record& r) {
    rec->mc_rsrc_hndl = zq::wire::fromWire(r.handle);
  });
}
const mc_qdef_rsrc_class_rsp_t* RMACQdefResClassResponseV1::getClassQdef(unsigned index) {
  Impl& m = impl();
  return m.get<mc_qdef_rsrc_class_rsp_t>(index, [&](mc_qdef_rsrc_class_rsp_t* rec, const Record& r) {
    rec->mc_class_id = static_cast<rmc_resource_class_id_t>(r.classId);
    rec->mc_properties = r.properties;
    rec->mc_class_name = m.arena.text(r.className);
  });
}

const mc_enumerate_rsp_t* RMACEnumerateResourcesResponseV1::getResourceEnumeration(unsigned index) {
  Impl& m = impl();
  if (index != 0) return nullptr;
  if (m.built.empty()) {
    auto* rec = m.arena.array<mc_enumerate_rsp_t>(1);
    rec->mc_error.mc_error_msg = m.arena.text("");
    std::vector<zq_resource_handle_t> hs;
    for (const Record& r : m.answer.records) {
      if (r.errnum != 0 && rec->mc_error.mc_errnum == 0) {
        rec->mc_error.mc_errnum = static_cast<int32_t>(r.errnum);
        rec->mc_error.mc_error_msg = m.arena.text(r.errmsg);
      } else if (r.errnum == 0 && !r.handle.isNull()) {
        hs.push_back(zq::wire::fromWire(r.handle));
      }
    }
    rec->mc_rsrc_hndls = m.arena.array<zq_resource_handle_t>(hs.size());
    for (size_t k = 0; k < hs.size(); ++k) rec->mc_rsrc_hndls[k] = hs[k];
    rec->mc_count = static_cast<uint32_t>(hs.size());
    m.built.push_back(rec);
  }
  return static_cast<mc_enumerate_rsp_t*>(m.built[0]);
}

const mc_class_query_rsp_1_t* RMACQueryResourceClassResponseV1::getClassQuery(unsigned index) {
  Impl& m = impl();
  return m.get<mc_class_query_rsp_1_t>(index, [&](mc_class_query_rsp_1_t* rec, const Record& r) {
    rec->mc_class_name = m.arena.text(r.className);
    rec->mc_rsrc_hndl = zq::wire::fromWire(r.handle);
    rec->mc_attrs = m.attrs(r.attrs, &rec->mc_attr_count);
  });
}

namespace {
template <class T>
void fillAttrDef(zq::wire::Arena& arena, T* rec, const Record& r) {
  rec->mc_program_name = arena.text(r.text);
  rec->mc_attr_id = r.index;
  rec->mc_data_type = static_cast<zq_data_type_t>(r.dataType);
  rec->mc_properties = r.properties;
  rec->mc_sd_field_count = static_cast<uint32_t>(r.attrs.size());
  rec->mc_sd_fields = arena.array<mc_sd_field_def_t>(r.attrs.size());
  for (size_t k = 0; k < r.attrs.size(); ++k) {
    rec->mc_sd_fields[k].mc_name = arena.text(r.attrs[k].name);
    rec->mc_sd_fields[k].mc_data_type = static_cast<zq_data_type_t>(r.attrs[k].id);
  }
}
}  // namespace

const mc_qdef_pattr_rsp_t* RMACQdefPAttrResponseV1::getResp(unsigned index) {
  Impl& m = impl();
  return m.get<mc_qdef_pattr_rsp_t>(index, [&](mc_qdef_pattr_rsp_t* rec, const Record& r) { fillAttrDef(m.arena, rec, r); });
}
const mc_qdef_dattr_rsp_t* RMACQdefDAttrResponseV1::getResp(unsigned index) {
  Impl& m = impl();
  return m.get<mc_qdef_dattr_rsp_t>(index, [&](mc_qdef_dattr_rsp_t* rec, const Record& r) { fillAttrDef(m.arena, rec, r); });
}
const mc_reg_rsp_t* RMACRegistrationResponseV1::getRegistration(unsigned index) {
  return impl().get<mc_reg_rsp_t>(index, [&](mc_reg_rsp_t* rec, const Record& r) { rec->mc_registration_id = r.regId; });
}
const mc_class_action_rsp_t* RMACClassActionResponseV1::getClassAction(unsigned index) {
  Impl& m = impl();
  return m.get<mc_class_action_rsp_t>(index, [&](mc_class_action_rsp_t* rec, const Record& r) {
    rec->mc_rsrc_hndl = zq::wire::fromWire(r.handle);
    if (!r.sd.empty()) {
      zq_data_type_t t;
      zq_value_t v = m.arena.value(r.sd, &t);
      rec->mc_data = t == ZQ_SD_PTR ? v.ptr_sd : nullptr;
    }
  });
}

void RMACEventResponseV1::setEvent(const zq::wire::Event& ev) {
  Impl& m = impl();
  iv_event.mc_error.mc_errnum = static_cast<int32_t>(ev.errnum);
  iv_event.mc_error.mc_error_msg = m.arena.text(ev.errmsg);
  iv_event.mc_event_flags = ev.flags;
  iv_event.mc_rsrc_hndl = zq::wire::fromWire(ev.handle);
  iv_event.mc_attrs = m.attrs(ev.attrs, &iv_event.mc_attr_count);
  iv_event.mc_registration_id = ev.regId;
}
const mc_event_2_t* RMACEventResponseV1::getEvent() { return &iv_event; }

void RMACClassEventResponseV1::setEvent(const zq::wire::Event& ev) {
  Impl& m = impl();
  iv_event.mc_error.mc_errnum = static_cast<int32_t>(ev.errnum);
  iv_event.mc_error.mc_error_msg = m.arena.text(ev.errmsg);
  iv_event.mc_event_flags = ev.flags;
  iv_event.mc_class_id = ev.handle.classId();
  iv_event.mc_attrs = m.attrs(ev.attrs, &iv_event.mc_attr_count);
  iv_event.mc_registration_id = ev.regId;
}
const mc_class_event_t* RMACClassEventResponseV1::getClassEvent() { return &iv_event; }

RMACCallbackBaseV1::~RMACCallbackBaseV1() = default;
