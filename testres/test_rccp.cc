// The class definition of NRV.Test, its class control point and the value validation.
#include <cstring>

#include "platform/rmf/rm_errors.h"
#include "platform/rmfg/rm_gbl.h"
#include "testres/fennix_messages.h"
#include "testres/test_class.h"

using namespace qopl_rmf2v;

namespace {

// One zero shared by the entries below that give a default count of 1. The Def constants in the
// header hold the same values separately, so a changed default has to be changed in both places.
const zq_value_t kZero[] = {{.val_uint32 = 0}};
const RMPersAttrDefs kPersClass[] = {{"Variety", ZQ_UINT32, nullptr, nullptr, 0, 0x20, {2}}};
// An entry's position is its attribute id, so the order has to follow TestAttr_t.
const RMPersAttrDefs kPersRes[] = {
    {"ResourceHandle", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {2}},
    {"Name", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x7, {2}},
    {"Variety", ZQ_UINT32, nullptr, nullptr, 0, 0x22, {2}},
    {"NodeIDs", ZQ_UINT64_ARRAY, nullptr, nullptr, 0, 0xb, {2}},
    {"ResourceType", ZQ_UINT32, nullptr, kZero, 1, 0x2b, {2}},
    {"AggregateResource", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x33, {2}},
    {"ForceOpState", ZQ_UINT32, nullptr, kZero, 1, 0xb, {2}},
    {"TimeToStart", ZQ_UINT32, nullptr, kZero, 1, 0xb, {2}},
    {"TimeToStop", ZQ_UINT32, nullptr, kZero, 1, 0xb, {2}},
    {"WriteToSyslog", ZQ_UINT32, nullptr, kZero, 1, 0xb, {2}},
    {"MoveTime", ZQ_UINT32, nullptr, kZero, 1, 0xb, {2}},
    {"MoveFail", ZQ_UINT32, nullptr, kZero, 1, 0xb, {2}},
};
// reportDynAttributeValues accepts ids 0 to 2, the positions in this table; a further entry needs
// that limit raised too.
const RMDynAttrDefs kDynClass[] = {
    {"ResourceDefined", ZQ_UINT32, nullptr, 3, 0x1, {2}},
    {"ResourceUndefined", ZQ_UINT32, nullptr, 3, 0x1, {2}},
    {"ConfigChanged", ZQ_UINT32, nullptr, 3, 0x1, {2}},
};
// TestRcp::reportValue fills elements 0 and 1 by position, so the two fields must keep this order
// and these types.
const sr_sd_field_def_t kMoveFields[] = {{ZQ_UINT32, "State"}, {ZQ_UINT64_ARRAY, "Nodes"}};
const sr_sd_def_t kMoveSd = {2, kMoveFields};
const RMDynAttrDefs kDynRes[] = {
    {"OpState", ZQ_UINT32, nullptr, 2, 0x1, {2}},
    {"ConfigChanged", ZQ_UINT32, nullptr, 2, 0x1, {2}},
    {"ChangedAttributes", ZQ_CHAR_PTR_ARRAY, nullptr, 2, 0x1, {2}},
    {"MoveState", ZQ_SD_PTR, &kMoveSd, 2, 0x1, {2}},
    {"OpQuorumState", ZQ_UINT32, nullptr, 2, 0x1, {2}},
};
// invokeAction accepts exactly this shape, one ZQ_UINT32 element, before it reads the value.
const sr_sd_field_def_t kQuorumFields[] = {{ZQ_UINT32, "OpQuorum"}};
const sr_sd_def_t kQuorumIn = {1, kQuorumFields};
// The order has to follow TestAction_t, where the three move actions are consecutive: invokeAction
// picks them out by the range of their ids.
const RMActionDefs kResActions[] = {
    {"MovePrepare", nullptr, nullptr, 0x1, {2}},
    {"MoveComplete", nullptr, nullptr, 0x1, {2}},
    {"MoveCancel", nullptr, nullptr, 0x1, {2}},
    {"SetOpQuorumState", &kQuorumIn, nullptr, 0x1, {2}},
};
// Bit n = persistent resource attribute n.
const uint8_t TestReqdAttrList[] = {0x02, 0x00};     // Name
const uint8_t TestInvAttrList[] = {0x21, 0x00};      // ResourceHandle, AggregateResource
// The two bits left out below 12, 1 and 6, are Name and ForceOpState, for which createRCP has no
// case.
const uint8_t TestReqdRcpAttrList[] = {0xbd, 0x0f};  // 0, 2, 3, 4, 5, 7 to 11

}  // namespace

// The number after each table is its entry count, written by hand: a new entry has to come with a
// higher count here.
const RMClassDef TestClassDef = {"NRV.Test", 0x3d, TestInvAttrList, TestReqdAttrList, TestReqdRcpAttrList,
                                 kPersClass, 1, kPersRes, 12, kDynClass, 3, kDynRes, 5, nullptr, 0, kResActions, 4};

// Each case only picks a message number, and 0 at the end means the value is accepted. Attributes
// without a case pass whatever their type.
cu_error_t* validateTestValue(const rm_attribute_value& v, bool withType, const char* className) {
  int msg = 0;
  // A value of another type cannot be read as a number: it is as bad as an out-of-range one.
  bool number = v.rm_data_type == ZQ_UINT32 || v.rm_data_type == ZQ_INT32;
  // Read before the type is known, but the range tests look at n only once number has held. A
  // negative ZQ_INT32 becomes a large unsigned value, -1 for example 4294967295, and so fails the
  // upper limits.
  uint32_t n = v.rm_value.val_uint32;
  switch (v.rm_attribute_id) {
    case TEST_RESOURCE_TYPE:
      // Only a define checks the type; on a change withType is false and the value passes here.
      if (withType && (!number || n >= 2)) msg = 7;
      break;
    case TEST_FORCE_OP_STATE:
      // Accepts 0 to 6 and 8.
      if (!number || n == 7 || n > 8) msg = 9;
      break;
    case TEST_TIME_TO_START: case TEST_TIME_TO_STOP: case TEST_MOVE_TIME:
      // 599 seconds is the longest time accepted.
      if (!number || n >= 600) msg = 8;
      break;
    case TEST_WRITE_TO_SYSLOG: case TEST_MOVE_FAIL:
      if (!number || n >= 2) msg = 6;
      break;
    default:
      break;
  }
  return msg ? pkg_error(TEST_INVALID_VALUE, msg, __func__, nullptr, className) : nullptr;
}

TestRccp::TestRccp(const RMClassDef* def, RMRmcpGbl* rmcp, unsigned flags) : RMAgRccp(def, rmcp, flags | RMAG_AGGREGATES) {
  // Called from this constructor's body, where a virtual call to createRCP already reaches the
  // override below; during the base constructor it would not.
  createRCPs();
}

// Starts from the defaults and lets a value replace one only if its data type fits, so a missing
// or mistyped value leaves the default in place.
RMAgRcp* TestRccp::createRCP(zq_resource_handle_t* handle, rm_attribute_value* values, unsigned count) {
  zq_resource_handle_t h = *handle, aggregate{};
  uint32_t variety = 0, type = DefResourceType;
  uint64_t nodeId = 0;
  TestRcp::Settings s;
  for (unsigned k = 0; k < count; ++k) {
    const rm_attribute_value& v = values[k];
    bool u32 = v.rm_data_type == ZQ_UINT32;
    switch (v.rm_attribute_id) {
      case TEST_RESOURCE_HANDLE:
        if (v.rm_data_type == ZQ_RSRC_HANDLE_PTR && v.rm_value.ptr_rsrc_handle) h = *v.rm_value.ptr_rsrc_handle;
        break;
      case TEST_VARIETY: if (u32) variety = v.rm_value.val_uint32; break;
      // Only the first node of the array counts; a null or empty array leaves the id at 0.
      case TEST_NODE_IDS:
        if (v.rm_data_type == ZQ_UINT64_ARRAY && v.rm_value.ptr_array && v.rm_value.ptr_array->count)
          nodeId = v.rm_value.ptr_array->elems[0].val_uint64;
        break;
      case TEST_RESOURCE_TYPE: if (u32) type = v.rm_value.val_uint32; break;
      case TEST_AGGREGATE_RESOURCE:
        if (v.rm_data_type == ZQ_RSRC_HANDLE_PTR && v.rm_value.ptr_rsrc_handle) aggregate = *v.rm_value.ptr_rsrc_handle;
        break;
      case TEST_TIME_TO_START: if (u32) s.timeToStart = v.rm_value.val_uint32; break;
      case TEST_TIME_TO_STOP: if (u32) s.timeToStop = v.rm_value.val_uint32; break;
      case TEST_WRITE_TO_SYSLOG: if (u32) s.writeToSyslog = v.rm_value.val_uint32; break;
      case TEST_MOVE_TIME: if (u32) s.moveTime = v.rm_value.val_uint32; break;
      case TEST_MOVE_FAIL: if (u32) s.moveFail = v.rm_value.val_uint32; break;
      default: break;
    }
  }
  // A resource that is not fixed gets node id 0 even if NodeIDs named a node.
  return new TestRcp(&h, this, cu_rsrc_is_fixed_1(h) ? nodeId : 0, &aggregate, type, variety, s);
}

void TestRccp::validateDefineParms(const rm_attribute_value* values, unsigned count, const zq_structured_data_t*,
                                   cu_error_t** error) {
  for (unsigned k = 0; values && k < count; ++k) {
    // *error is read as well as written, so it must hold null or an owned error on entry. With
    // TimeToStart 600 followed by MoveFail 2, the error with message 8 is released and the one
    // with message 6 is returned.
    if (cu_error_t* e = validateTestValue(values[k], true, getResourceClassName())) {
      if (*error) cu_rel_error_1(*error);  // the last one found wins
      *error = e;
    }
  }
}

void TestRccp::refreshConfig(RMSimpleResponse* response) { response->SimpleResponse(nullptr); }

void TestRccp::reportDynAttributeValues(const int* ids, unsigned count, RMAgAttrResponse* response) {
  for (unsigned k = 0; ids && k < count; ++k) {
    if (ids[k] < 0 || ids[k] > 2 || !testMonitoringFlag(ids[k])) continue;
    rm_attribute_value v{ids[k], ZQ_UINT32, {}};
    v.rm_value.val_uint32 = 1;
    // A null response means nobody asked: the value goes out as a notification instead.
    if (response) response->AttributeValueResponse(&v, 1);
    else notifyDynamicClassAttrsModified(&v, 1);
  }
}
