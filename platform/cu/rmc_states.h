// State constants and class property bits of the RMC world, shared by the platform, the daemons
// and the resource managers.
//
// Values are fixed (they travel between processes and are stored). Note: RMC_MOVESTATUS_CANCELING
// (4) and RMC_MOVESTATUS_CANCELLING (8) are two different values spelled alike. A framework-
// computed aggregate state is never RMC_OPSTATE_MIXED: the automation manager treats that
// value as fatal. Header only; no threads concerns.
#pragma once

#include <cstdint>

typedef enum rmc_opstate {
  RMC_OPSTATE_UNKNOWN = 0,
  RMC_OPSTATE_ONLINE = 1,
  RMC_OPSTATE_OFFLINE = 2,
  RMC_OPSTATE_FAILED_OFFLINE = 3,
  RMC_OPSTATE_STUCK_ONLINE = 4,
  RMC_OPSTATE_PENDING_ONLINE = 5,
  RMC_OPSTATE_PENDING_OFFLINE = 6,
  RMC_OPSTATE_MIXED = 7,
  RMC_OPSTATE_INELIGIBLE = 8,
  RMC_OPSTATE_MANUAL = 128,  // bit: the state was set by hand
  RMC_OPSTATE_ONLINE_MANUAL = 129,
} rmc_opstate_t;

constexpr uint32_t RMF_OPSTATE_MASK = 127;

typedef enum rmc_resource_type {
  RMC_TYPE_FIXED = 0,
  RMC_TYPE_FLOATING = 1,
  RMC_TYPE_CONCURRENT = 2,
} rmc_resource_type_t;

typedef enum zq_movestate {
  ZQ_MOVESTATE_NONE = 0,
  ZQ_MOVESTATE_PREPARING = 1,
  ZQ_MOVESTATE_READY = 2,
  ZQ_MOVESTATE_FAILED = 3,
  ZQ_MOVESTATE_ENDING = 4,
  ZQ_MOVESTATE_UNKNOWN = 99,
  ZQ_MOVESTATE_NOTSUPPORTED = 999,
} zq_movestate_t;

typedef enum rmc_movestatus {
  RMC_MOVESTATUS_NOTSUPPORTED = 0,
  RMC_MOVESTATUS_NONE = 1,
  RMC_MOVESTATUS_PREPARING = 2,
  RMC_MOVESTATUS_EXECUTION_STOP = 3,
  RMC_MOVESTATUS_CANCELING = 4,
  RMC_MOVESTATUS_EXECUTION_START = 5,
  RMC_MOVESTATUS_EXECUTION_BACKOUT = 6,
  RMC_MOVESTATUS_COMPLETING = 7,
  RMC_MOVESTATUS_CANCELLING = 8,
} rmc_movestatus_t;

typedef enum rmc_healthstate {
  RMC_HEALTHSTATE_UNDEFINED = 0,
  RMC_HEALTHSTATE_SYSTEMGONE = 1,
  RMC_HEALTHSTATE_UNKNOWN = 2,
  RMC_HEALTHSTATE_NOTAPPLICABLE = 4,
  RMC_HEALTHSTATE_NORMAL = 20,
  RMC_HEALTHSTATE_WARNING = 30,
  RMC_HEALTHSTATE_MINOR = 40,
  RMC_HEALTHSTATE_CRITICAL = 50,
  RMC_HEALTHSTATE_FATAL = 60,
} rmc_healthstate_t;

// Operational quorum of the domain.
typedef enum quorum_state {
  HAS_QUORUM = 0,
  PENDING_QUORUM = 1,
  NO_QUORUM = 2,
  RMC_QUORUM_STATE_UNKNOWN = 3,
  RMC_QUORUM_STATE_NO_SUPPORT = 4,
} quorum_state_t;

// Operational quorum of a resource.
typedef enum rboq_status {
  HAS_RBOQ_QUORUM = 0,
  PENDING_RBOQ_QUORUM = 1,
  NO_RBOQ_QUORUM = 2,
  RBOQ_NOT_SUPPORTED = 65534,
  RBOQ_UNKNOWN = 65535,
} rboq_status_t;

typedef enum quorum_type {
  NORMAL_MODE = 0,
  QUICK_STARTUP_MODE = 1,
  TRELM_MODE = 2,
  PADOQ_MODE = 3,
} quorum_type_t;

typedef enum mc_rsrc_class_props {
  MC_RSRC_CLASS_CONTROL_INTERFACE = 4,
  MC_RSRC_CLASS_SUPPORTS_MOVE = 512,
  MC_RSRC_CLASS_MTYPE_SUBDIVIDED = 8192,
  MC_RSRC_CLASS_MTYPE_CENTRALIZED = 16384,
  MC_RSRC_CLASS_MTYPE_GLOBALIZED = 32768,
} mc_rsrc_class_props_t;

typedef enum rmc_variable_type {
  RMC_COUNTER = 0,
  RMC_QUANTITY = 1,
  RMC_STATE = 2,
  RMC_QUANTUM = 3,
} rmc_variable_type_t;
