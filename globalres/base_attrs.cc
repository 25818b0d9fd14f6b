#include "globalres/base_attrs.h"

#include "globalres/application_class.h"
#include "globalres/serviceip_class.h"
#include "platform/cu/cu_handle.h"

static_assert(APP_NAME == BASE_NAME && APP_VARIETY == BASE_VARIETY && APP_NODE_IDS == BASE_NODE_IDS &&
              APP_RESOURCE_TYPE == BASE_RESOURCE_TYPE && APP_AGGREGATE_RESOURCE == BASE_AGGREGATE_RESOURCE);
static_assert(SIP_NAME == BASE_NAME && SIP_VARIETY == BASE_VARIETY && SIP_NODE_IDS == BASE_NODE_IDS &&
              SIP_RESOURCE_TYPE == BASE_RESOURCE_TYPE && SIP_AGGREGATE_RESOURCE == BASE_AGGREGATE_RESOURCE);

bool BaseAttrs::take(const rm_attribute_value& v) {
  switch (v.rm_attribute_id) {
    case BASE_NAME: name = attrText(v); return true;
    case BASE_VARIETY: variety = v.rm_value.val_uint32; return true;
    case BASE_NODE_IDS:
      if (v.rm_data_type == ZQ_UINT64_ARRAY && v.rm_value.ptr_array && v.rm_value.ptr_array->count)
        firstNode = v.rm_value.ptr_array->elems[0].val_uint64;
      return true;
    case BASE_RESOURCE_TYPE: resourceType = v.rm_value.val_uint32; return true;
    case BASE_AGGREGATE_RESOURCE:
      if (v.rm_data_type == ZQ_RSRC_HANDLE_PTR && v.rm_value.ptr_rsrc_handle) aggregate = *v.rm_value.ptr_rsrc_handle;
      return true;
    default: return false;
  }
}

uint64_t BaseAttrs::nodeIdFor(const zq_resource_handle_t* handle) const {
  return cu_rsrc_is_fixed_1(handle) ? firstNode : 0;
}

std::string attrText(const rm_attribute_value& v) {
  return v.rm_data_type == ZQ_CHAR_PTR && v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
}
