// The words in which events are published: the column numbers of the event row, the event
// classes of the five categories, severities, resource types, the reason table the event filter
// evaluates and the attribute tables plug-ins render (PubData::addAttributes). The state names
// are the encoder library's tables (QEL_STATE_*, tarnwick/qel_evt.h).
// Threads: constant data.
#pragma once

#include "tarnwick/tarnwick.h"

// ---- columns of the event row ----
enum PubColumn : int {
  ATTR_EVENT_FAMILY = 0,
  ATTR_EVENT_TYPE = 1,
  ATTR_CONSUMERS = 2,
  ATTR_DOMAIN_NAME = 3,
  ATTR_EVENT_CATEGORY = 4,
  ATTR_EVENT_REASON = 5,
  ATTR_SEVERITY = 6,
  ATTR_MESSAGE = 7,
  ATTR_RESOURCE_NAME = 8,
  ATTR_RESOURCE_TYPE = 9,
  ATTR_FLAG_EXCLUDED = 12,
  ATTR_FLAG_EXCLUDED_OLD = 13,
  ATTR_CONFIG_CHANGE = 14,
  ATTR_STATUS_QUORUM = 15,
  ATTR_STATUS_QUORUM_OLD = 16,
  ATTR_STATUS_SESSION = 19,
  ATTR_STATUS_SESSION_OLD = 20,
  ATTR_STATUS_COMPOUND = 24,
  ATTR_STATUS_COMPOUND_OLD = 25,
  ATTR_STATUS_OBSERVED = 26,
  ATTR_STATUS_OBSERVED_OLD = 27,
  ATTR_STATUS_DESIRED = 28,
  ATTR_STATUS_DESIRED_OLD = 29,
  ATTR_STATUS_BINDING = 30,
  ATTR_STATUS_BINDING_OLD = 31,
  ATTR_STATUS_AUTOMATION = 32,
  ATTR_STATUS_AUTOMATION_OLD = 33,
  ATTR_STATUS_STARTABLE = 34,
  ATTR_STATUS_STARTABLE_OLD = 35,
  ATTR_STATUS_HEALTH = 36,
  ATTR_STATUS_HEALTH_OLD = 37,
  ATTR_SYSTEM_LEFT_FLAG = 38,
  ATTR_COMMON_OBSERVED = 39,
  ATTR_COMMON_OBSERVED_OLD = 40,
  ATTR_COMMON_DESIRED = 41,
  ATTR_COMMON_DESIRED_OLD = 42,
  ATTR_COMMON_OPERATIONAL = 43,
  ATTR_COMMON_OPERATIONAL_OLD = 44,
  ATTR_RELATIONSHIP_NAME = 53,
  ATTR_SUPPORTING_RESOURCE_NAME = 54,
  ATTR_DEPENDENT_RESOURCE_NAME = 56,
  ATTR_REQUEST_TYPE = 58,
  ATTR_REQUEST_SOURCE = 59,
  ATTR_REQUEST_RESOURCE_NAME = 60,
  ATTR_REQUEST_ACTION = 61,
  ATTR_REQUEST_PRIORITY = 62,
  ATTR_REQUEST_IS_WINNING = 63,
  ATTR_REQUEST_COMMENT = 64,
  ATTR_REQUEST_OPERATOR_ID = 65,
  ATTR_REQUEST_TIME = 66,
  ATTR_SYSTEM_NAME = 67,
  ATTR_COMMON_COMPOUND = 68,
  ATTR_COMMON_COMPOUND_OLD = 69,
  ATTR_FLAG_MANAGED_RESOURCE = 70,
  ATTR_CONTROL_STATE = 71,
  ATTR_CONTROL_STATE_OLD = 72,
  ATTR_COMMON_CONTROL = 73,
  ATTR_COMMON_CONTROL_OLD = 74,
  ATTR_INITIAL_EVENT = 77,
};
constexpr int PUB_ROW_COLUMNS = 80;

// ---- classes, severities, resource types ----
constexpr int EVENT_CATEGORY_SIZE = 5;
extern const qel_state_status EVENT_CATEGORY[EVENT_CATEGORY_SIZE];
constexpr int SEVERITY_UNKNOWN = 10, SEVERITY_HARMLESS = 20, SEVERITY_WARNING = 30, SEVERITY_MINOR = 40,
              SEVERITY_CRITICAL = 50, SEVERITY_FATAL = 60;
constexpr int EVENT_SEVERITY_SIZE = 6;
extern const qel_state_status EVENT_SEVERITY[EVENT_SEVERITY_SIZE];
constexpr int RESOURCE_TYPE_SIZE = 8;
extern const qel_state_status RESOURCE_TYPE[RESOURCE_TYPE_SIZE];
constexpr int RESOURCE_TYPE_NOT_APPLICABLE = 0, RESOURCE_TYPE_FIXED = 1, RESOURCE_TYPE_FLOATING = 2,
              RESOURCE_TYPE_CONCURRENT = 3, RESOURCE_TYPE_GROUP = 4, RESOURCE_TYPE_EQUIVALENCY = 5,
              RESOURCE_TYPE_SYSTEM = 6, RESOURCE_TYPE_CLUSTER = 7;

// ---- reasons ----
enum PubEventKind : int {
  VELMAR_DOMAIN_STATUS_EVENT = 0,
  VELMAR_RESOURCE_STATUS_EVENT = 1,
  VELMAR_RESOURCE_CONFIG_EVENT = 2,
  VELMAR_RELATIONSHIP_CONFIG_EVENT = 3,
  VELMAR_REQUEST_CONFIG_EVENT = 4,
  VELMAR_CONFIG_EVENT = 5,
  VELMAR_ANY_EVENT = 6,
};
enum PubCheckFunction : int {
  FUNC_NO_CHECK = 0,
  FUNC_CHECK_STATUS_CHANGED = 1,
  FUNC_CHECK_STARTED_FINISHED = 2,
  FUNC_CHECK_PROBLEM = 3,
  FUNC_CHECK_WARNING = 4,
  FUNC_CHECK_OK = 5,
  FUNC_CHECK_CONFIG_CHANGED = 6,
  FUNC_CHECK_DEFAULTS = 7,
};
struct EventReason {
  int reasonNum;
  const char* reasonStr;
  int msgId;
  int eventSeverity;
  int eventType;
  int checkFunction;
  int param1, param2, param3, param4, param5;
};
constexpr int VELMAR_STARTED_AUTOMATION_MANAGER = 0;
constexpr int VELMAR_STOPPED_AUTOMATION_MANAGER = 1;
constexpr int VELMAR_START_REASON_CHECK = 2;
constexpr int EVENT_REASON_TABLE_SIZE = 35;
extern const EventReason EVENT_REASON_TABLE[EVENT_REASON_TABLE_SIZE];

// ---- attribute tables ----
struct EventAttr {
  int attrIndex;                    // column
  const char* attrStr;              // ";key=" (none for the class text)
  const qel_state_status* attrTable;  // state table, or none
  int attrTableSize;                // with a table its size; else 0 number, 1 text, 2 quotable text
};
constexpr int EVENT_BASE_ATTR_TABLE_SIZE = 7;
extern const EventAttr EVENT_BASE_ATTR_TABLE[EVENT_BASE_ATTR_TABLE_SIZE];
constexpr int EVENT_RESOURCE_STATUS_ATTR_TABLE_SIZE = 13;
extern const EventAttr EVENT_RESOURCE_STATUS_ATTR_TABLE[EVENT_RESOURCE_STATUS_ATTR_TABLE_SIZE];
constexpr int EVENT_RELATIONSHIP_CONFIG_ATTR_TABLE_SIZE = 3;
extern const EventAttr EVENT_RELATIONSHIP_CONFIG_ATTR_TABLE[EVENT_RELATIONSHIP_CONFIG_ATTR_TABLE_SIZE];
constexpr int EVENT_DOMAIN_STATUS_ATTR_TABLE_SIZE = 3;
extern const EventAttr EVENT_DOMAIN_STATUS_ATTR_TABLE[EVENT_DOMAIN_STATUS_ATTR_TABLE_SIZE];
constexpr int EVENT_REQUEST_CONFIG_ATTR_TABLE_SIZE = 8;
extern const EventAttr EVENT_REQUEST_CONFIG_ATTR_TABLE[EVENT_REQUEST_CONFIG_ATTR_TABLE_SIZE];
