// The supporting resources handed to doOnline when the online request names none.
//
// The automation manager's online request carries no supporting resources, so the framework
// derives them. Choice: for each class the resource class lists in its class attribute
// SupportingClasses (element 0 the class name), the supporters are the members fixed on this
// node of the equivalency the resource depends on, that is of every NRV.Equivalency whose
// MemberClass is that class and that is a Target of an NRV.ManagedRelationship of kind
// DependsOn (7) or DependsOnAny (8) whose Source is the resource or its aggregate. Without such
// an equivalency (none defined, or the automation manager not serving these classes) no
// supporter is passed and the class applies its own rule (the service IP class: the subnet
// rule). A class without SupportingClasses gets none either. Lookup failures are not errors.
#include <cstring>
#include <string>
#include <vector>

#include "platform/rmfg/rm_ag_control_points.h"
#include "platform/rmfg/rm_gbl.h"

namespace qopl_rmf2v {

namespace {

constexpr uint32_t kDependsOn = 7, kDependsOnAny = 8;

// Persistent attributes of one resource by name; empty on any failure.
struct Queried {
  mc_class_query_rsp_1_t* rsp = nullptr;
  unsigned count = 0;
  ~Queried() {
    if (rsp) mc_free_response_1(rsp);
  }
  const mc_attribute_t* find(const char* name) const {
    if (!rsp || count < 1 || rsp[0].mc_error.mc_errnum != 0) return nullptr;
    for (uint32_t k = 0; k < rsp[0].mc_attr_count; ++k) {
      const mc_attribute_t& a = rsp[0].mc_attrs[k];
      if (a.mc_at_name && std::strcmp(a.mc_at_name, name) == 0) return &a;
    }
    return nullptr;
  }
};

void query(RMACSessionV1* session, const zq_resource_handle_t& h, const std::vector<const char*>& names, Queried* out) {
  if (mc_query_p_handle_bp_1(session, &out->rsp, &out->count, &h, names.data(), static_cast<unsigned>(names.size())) != 0 &&
      out->rsp) {
    mc_free_response_1(out->rsp);
    out->rsp = nullptr;
  }
}

std::vector<zq_resource_handle_t> handlesOf(const mc_attribute_t* a) {
  std::vector<zq_resource_handle_t> out;
  if (!a) return out;
  if (a->mc_at_dtype == ZQ_RSRC_HANDLE_PTR && a->mc_at_value.ptr_rsrc_handle) out.push_back(*a->mc_at_value.ptr_rsrc_handle);
  if (a->mc_at_dtype == ZQ_RSRC_HANDLE_PTR_ARRAY && a->mc_at_value.ptr_array) {
    for (uint32_t k = 0; k < a->mc_at_value.ptr_array->count; ++k) {
      if (a->mc_at_value.ptr_array->elems[k].ptr_rsrc_handle) out.push_back(*a->mc_at_value.ptr_array->elems[k].ptr_rsrc_handle);
    }
  }
  return out;
}

// The class names of a SupportingClasses value.
std::vector<std::string> supportingClassNames(const rm_attribute_value& v) {
  std::vector<std::string> out;
  if (v.rm_data_type != ZQ_SD_PTR_ARRAY || !v.rm_value.ptr_array) return out;
  for (uint32_t k = 0; k < v.rm_value.ptr_array->count; ++k) {
    const zq_structured_data_t* sd = v.rm_value.ptr_array->elems[k].ptr_sd;
    if (sd && sd->count >= 1 && sd->elems[0].data_type == ZQ_CHAR_PTR && sd->elems[0].value.ptr_char)
      out.push_back(sd->elems[0].value.ptr_char);
  }
  return out;
}

}  // namespace

std::vector<zq_resource_handle_t> RMAgRcp::deriveSupporters() {
  std::vector<zq_resource_handle_t> out;
  int id = its_agRccp->persClassId("SupportingClasses");
  if (id < 0) return out;
  rm_attribute_value v = its_agRccp->readClassAttribute(id);
  std::vector<std::string> classes = supportingClassNames(v);
  zq_free_value(v.rm_data_type, v.rm_value);
  if (classes.empty()) return out;

  RMRmcpGbl* rmcp = its_agRccp->getRmcpGbl();
  RMACSessionV1* session = rmcp->getRMSession();
  if (!session) return out;
  RMACEnumerateResourcesRequestV1 req("NRV.ManagedRelationship");
  RMACEnumerateResourcesResponseV1 rsp;
  if (session->submitRequest(&req, &rsp) != 0) return out;
  const mc_enumerate_rsp_t* list = rsp.getResourceEnumeration();
  if (!list || list->mc_error.mc_errnum != 0) return out;

  std::vector<zq_resource_handle_t> sources{*getResourceHandle()};
  if (its_hasAggregate) sources.push_back(its_aggregate);
  for (uint32_t r = 0; r < list->mc_count; ++r) {
    Queried rel;
    query(session, list->mc_rsrc_hndls[r], {"Source", "Target", "Relationship"}, &rel);
    const mc_attribute_t* kind = rel.find("Relationship");
    std::vector<zq_resource_handle_t> source = handlesOf(rel.find("Source"));
    if (!kind || kind->mc_at_dtype != ZQ_UINT32 || source.size() != 1) continue;
    if (kind->mc_at_value.val_uint32 != kDependsOn && kind->mc_at_value.val_uint32 != kDependsOnAny) continue;
    bool ours = false;
    for (const auto& s : sources) ours = ours || cu_rsrcs_are_same_1(s, source[0]);
    if (!ours) continue;
    for (const zq_resource_handle_t& target : handlesOf(rel.find("Target"))) {
      const char* cls = session->getClassNameById(cu_get_resource_class_id_1(target));
      if (!cls || std::strcmp(cls, "NRV.Equivalency") != 0) continue;
      Queried equ;
      query(session, target, {"MemberClass", "Membership"}, &equ);
      const mc_attribute_t* member = equ.find("MemberClass");
      if (!member || member->mc_at_dtype != ZQ_CHAR_PTR || !member->mc_at_value.ptr_char) continue;
      bool wanted = false;
      for (const auto& c : classes) wanted = wanted || c == member->mc_at_value.ptr_char;
      if (!wanted) continue;
      for (const zq_resource_handle_t& m : handlesOf(equ.find("Membership"))) {
        if (cu_rsrc_is_fixed_1(m) && cu_get_resource_node_id_1(m) == rmcp->getNodeId()) out.push_back(m);
      }
    }
  }
  return out;
}

}  // namespace qopl_rmf2v
