// Records and option constants of the RMC access client.
//
// Every response record opens with mc_errnum_t (0: success). Records and everything they point
// to belong to the response or event object that hands them out and live as long as it does.
// Threads: plain data.
#pragma once

#include <cstdint>

#include "platform/cu/cu_value.h"
#include "platform/cu/rmc_states.h"

typedef uint64_t mc_registration_id_t;
typedef uint32_t mc_session_opts_t;
typedef uint16_t rmc_resource_class_id_t;

// Session options.
constexpr mc_session_opts_t MC_SESSION_OPTS_NONE = 0;
constexpr mc_session_opts_t MC_SESSION_OPTS_LOCAL_SCOPE = 0x001;
constexpr mc_session_opts_t MC_SESSION_OPTS_SR_SCOPE = 0x002;
constexpr mc_session_opts_t MC_SESSION_OPTS_IP_AUTHENTICATION = 0x400;
constexpr unsigned char RMAC_TRACE_LEVEL_NONE = 0;
constexpr unsigned char RMAC_TRACE_LEVEL_FYI = 1;

constexpr unsigned MC_CMD_GRP_OPTS_NONE = 0;
constexpr unsigned MC_QDEF_OPTS_NONE = 0;
constexpr unsigned MC_QDEF_OPTS_NODSCRP = 1;
constexpr unsigned MC_REG_OPTS_NONE = 0;
constexpr unsigned MC_REG_OPTS_IMMED_EVAL = 2;
constexpr unsigned MC_OFFLINE_OPTS_NONE = 0;
constexpr unsigned MC_OFFLINE_OPTS_FAILED = 1;

// Event flags.
constexpr uint32_t MC_EVENT_IMMED_EVAL = 4;
constexpr uint32_t MC_EVENT_UNASSIGN = 32;
constexpr uint32_t MC_EVENT_UNASSIGN_UNDEF = 64;
constexpr uint32_t MC_EVENT_ASSIGN_RESOURCE = 1024;
constexpr uint32_t MC_EVENT_ASSIGN_NEW_RESOURCE = 2048;

struct mc_errnum_t {
  int32_t mc_errnum;
  char* mc_error_msg;
};

struct mc_attribute_t {
  char* mc_at_name;
  zq_data_type_t mc_at_dtype;
  zq_value_t mc_at_value;
};

struct mc_event_2_t {
  mc_errnum_t mc_error;
  uint32_t mc_event_flags;
  zq_resource_handle_t mc_rsrc_hndl;
  mc_attribute_t* mc_attrs;
  uint32_t mc_attr_count;
  mc_registration_id_t mc_registration_id;
};

struct mc_class_event_t {
  mc_errnum_t mc_error;
  uint32_t mc_event_flags;
  rmc_resource_class_id_t mc_class_id;
  mc_attribute_t* mc_attrs;
  uint32_t mc_attr_count;
  mc_registration_id_t mc_registration_id;
};

struct mc_enumerate_rsp_t {
  mc_errnum_t mc_error;
  zq_resource_handle_t* mc_rsrc_hndls;
  uint32_t mc_count;
};

struct mc_qdef_rsrc_class_rsp_t {
  mc_errnum_t mc_error;
  rmc_resource_class_id_t mc_class_id;
  uint32_t mc_properties;  // mc_rsrc_class_props_t bits
  char* mc_class_name;
};

// Attribute values of a class or of one resource.
struct mc_class_query_rsp_1_t {
  mc_errnum_t mc_error;
  char* mc_class_name;
  zq_resource_handle_t mc_rsrc_hndl;
  mc_attribute_t* mc_attrs;
  uint32_t mc_attr_count;
};

struct mc_sd_field_def_t {
  char* mc_name;
  zq_data_type_t mc_data_type;
};

struct mc_qdef_pattr_rsp_t {
  mc_errnum_t mc_error;
  char* mc_program_name;  // the attribute's name
  int32_t mc_attr_id;
  zq_data_type_t mc_data_type;
  uint32_t mc_properties;
  mc_sd_field_def_t* mc_sd_fields;
  uint32_t mc_sd_field_count;
};

struct mc_qdef_dattr_rsp_t {
  mc_errnum_t mc_error;
  char* mc_program_name;  // the attribute's name
  int32_t mc_attr_id;
  zq_data_type_t mc_data_type;
  uint32_t mc_properties;
  mc_sd_field_def_t* mc_sd_fields;
  uint32_t mc_sd_field_count;
};

struct mc_reg_rsp_t {
  mc_errnum_t mc_error;
  mc_registration_id_t mc_registration_id;
};

struct mc_rsrc_hndl_rsp_t {
  mc_errnum_t mc_error;
  zq_resource_handle_t mc_rsrc_hndl;
};

struct mc_define_rsrc_rsp_t {
  mc_errnum_t mc_error;
  char* mc_class_name;
  zq_resource_handle_t mc_rsrc_hndl;
};

// Answer of a class or resource action: the error, then the action's output.
struct mc_class_action_rsp_t {
  mc_errnum_t mc_error;
  zq_structured_data_t* mc_data;
  zq_resource_handle_t mc_rsrc_hndl;
};
