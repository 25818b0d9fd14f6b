#include "event/publisher/pub_vocabulary.h"

const qel_state_status EVENT_CATEGORY[EVENT_CATEGORY_SIZE] = {
    {23, "Velmar_Domain_Status_Change;velmar_event_category=DomainEvent;velmar_event_subcategory=StatusChanged"},
    {21, "Velmar_Resource_Status_Change;velmar_event_category=ResourceEvent;velmar_event_subcategory=StatusChanged"},
    {22, "Velmar_Resource_Configuration_Change;velmar_event_category=ResourceEvent;velmar_event_subcategory=ConfigurationChanged"},
    {12, "Velmar_Relationship_Configuration_Change;velmar_event_category=RelationshipEvent;velmar_event_subcategory=ConfigurationChanged"},
    {13, "Velmar_Request_Configuration_Change;velmar_event_category=RequestEvent;velmar_event_subcategory=ConfigurationChanged"},
};

const qel_state_status EVENT_SEVERITY[EVENT_SEVERITY_SIZE] = {
    {10, "UNKNOWN"}, {20, "HARMLESS"}, {30, "WARNING"}, {40, "MINOR"}, {50, "CRITICAL"}, {60, "FATAL"}};

const qel_state_status RESOURCE_TYPE[RESOURCE_TYPE_SIZE] = {
    {0, "NotApplicable"}, {1, "Fixed"}, {2, "Floating"}, {4, "Concurrent"},
    {8, "Group"}, {16, "Equivalency"}, {32, "System"}, {64, "Cluster"}};

const EventReason EVENT_REASON_TABLE[EVENT_REASON_TABLE_SIZE] = {
    {40, "StartedAutomationManager", 136, 20, 0, 0, 0, 0, 0, 0, 0},
    {50, "StoppedAutomationManager", 137, 30, 0, 0, 0, 0, 0, 0, 0},
    {10, "StatusSessionChanged", 135, 30, 0, 1, 19, 20, 0, 0, 0},
    {20, "StatusQuorumChanged", 135, 30, 0, 1, 15, 16, 0, 0, 0},
    {100, "ConfigurationCreated", 139, 20, 5, 6, 14, 0, 0, 0, 0},
    {120, "ConfigurationDeleted", 140, 20, 5, 6, 14, 0, 0, 0, 0},
    {200, "StatusStartableChanged", 141, 30, 1, 1, 34, 35, 0, 0, 0},
    {205, "StatusBindingChanged", 141, 30, 1, 1, 30, 31, 0, 0, 0},
    {210, "StatusAutomationChanged", 141, 30, 1, 1, 32, 33, 0, 0, 0},
    {215, "StatusDesiredChanged", 141, 30, 1, 1, 28, 29, 0, 0, 0},
    {220, "StatusObservedChanged", 141, 30, 1, 1, 26, 27, 0, 0, 0},
    {225, "StatusHealthChanged", 141, 30, 1, 1, 36, 37, 0, 0, 0},
    {230, "StatusCompoundChanged", 141, 30, 1, 1, 24, 25, 0, 0, 0},
    {235, "StatusCommonDesiredChanged", 141, 30, 1, 1, 41, 42, 0, 0, 0},
    {240, "StatusCommonOperationalChanged", 141, 30, 1, 1, 43, 44, 0, 0, 0},
    {245, "StatusCommonObservedChanged", 141, 30, 1, 1, 39, 40, 0, 0, 0},
    {250, "StatusCommonCompoundChanged", 141, 30, 1, 1, 68, 69, 0, 0, 0},
    {300, "StartedAutomation", 142, 20, 1, 2, 9, 24, 25, 0, 0},
    {310, "FinishedAutomation", 143, 20, 1, 2, 9, 24, 25, 0, 0},
    {320, "StartedMaintenance", 144, 30, 1, 2, 9, 12, 13, 0, 0},
    {330, "FinishedMaintenance", 145, 30, 1, 2, 9, 12, 13, 26, 0},
    {410, "ResourceOnline", 146, 20, 1, 5, 9, 24, 25, 26, 70},
    {420, "ResourceOffline", 147, 20, 1, 5, 9, 24, 25, 26, 70},
    {430, "SystemJoinedCluster", 148, 20, 1, 5, 9, 26, 27, 0, 0},
    {440, "SystemLeftCluster", 149, 30, 1, 5, 9, 26, 27, 38, 0},
    {520, "ResourceDegraded", 150, 30, 1, 4, 24, 26, 0, 0, 0},
    {530, "ResourceIll", 151, 30, 1, 4, 24, 26, 36, 0, 0},
    {540, "ResourceInhibited", 152, 30, 1, 4, 9, 34, 0, 0, 0},
    {605, "SystemLeftCluster", 149, 50, 1, 3, 9, 26, 27, 38, 0},
    {610, "ResourceSacrificed", 153, 50, 1, 3, 30, 0, 0, 0, 0},
    {630, "ResourceBroken", 155, 50, 1, 3, 24, 26, 0, 0, 0},
    {640, "SystemGone", 156, 50, 1, 3, 9, 26, 12, 0, 0},
    {650, "NoQuorum", 157, 50, 0, 3, 9, 15, 0, 0, 0},
    {5, "NoStatusChange", 134, 20, 1, 7, 0, 0, 0, 0, 0},
    {0, "Unknown", 134, 30, 6, 7, 0, 0, 0, 0, 0},
};

const EventAttr EVENT_BASE_ATTR_TABLE[EVENT_BASE_ATTR_TABLE_SIZE] = {
    {4, nullptr, EVENT_CATEGORY, EVENT_CATEGORY_SIZE},
    {6, ";severity=", EVENT_SEVERITY, EVENT_SEVERITY_SIZE},
    {7, ";msg=", nullptr, 2},
    {5, ";velmar_event_reason=", nullptr, 1},
    {8, ";velmar_resource_name=", nullptr, 2},
    {9, ";velmar_resource_type=", RESOURCE_TYPE, RESOURCE_TYPE_SIZE},
    {3, ";velmar_domain_name=", nullptr, 2},
};

const EventAttr EVENT_RESOURCE_STATUS_ATTR_TABLE[EVENT_RESOURCE_STATUS_ATTR_TABLE_SIZE] = {
    {39, ";c_status_observed=", nullptr, 1},
    {41, ";c_status_desired=", nullptr, 1},
    {43, ";c_status_operational=", nullptr, 1},
    {68, ";c_status_compound=", nullptr, 1},
    {28, ";velmar_status_desired=", QEL_STATE_DESIRED, QEL_STATE_DESIRED_SIZE},
    {24, ";velmar_status_compound=", QEL_STATE_COMPOUND, QEL_STATE_COMPOUND_SIZE},
    {26, ";velmar_status_observed=", QEL_STATE_OBSERVED, QEL_STATE_OBSERVED_SIZE},
    {30, ";velmar_status_binding=", QEL_STATE_BINDING, QEL_STATE_BINDING_SIZE},
    {32, ";velmar_status_automation=", QEL_STATE_AUTOMATION, QEL_STATE_AUTOMATION_SIZE},
    {34, ";velmar_status_startable=", QEL_STATE_STARTABLE, QEL_STATE_STARTABLE_SIZE},
    {73, ";velmar_status_control=", QEL_STATE_CONTROLLABLE, QEL_STATE_CONTROLLABLE_SIZE},
    {36, ";velmar_status_health=", QEL_STATE_HEALTH, QEL_STATE_HEALTH_SIZE},
    {12, ";velmar_flag_excluded=", QEL_STATE_FLAG_EXCLUDED, QEL_STATE_FLAG_EXCLUDED_SIZE},
};

const EventAttr EVENT_RELATIONSHIP_CONFIG_ATTR_TABLE[EVENT_RELATIONSHIP_CONFIG_ATTR_TABLE_SIZE] = {
    {53, ";velmar_relationship_name=", nullptr, 1},
    {54, ";velmar_supporting_resource_name=", nullptr, 2},
    {56, ";velmar_dependent_resource_name=", nullptr, 2},
};

const EventAttr EVENT_DOMAIN_STATUS_ATTR_TABLE[EVENT_DOMAIN_STATUS_ATTR_TABLE_SIZE] = {
    {67, ";velmar_system_name=", nullptr, 2},
    {19, ";velmar_status_session=", QEL_STATE_SESSION, QEL_STATE_SESSION_SIZE},
    {15, ";velmar_status_quorum=", QEL_STATE_QUORUM, QEL_STATE_QUORUM_SIZE},
};

const EventAttr EVENT_REQUEST_CONFIG_ATTR_TABLE[EVENT_REQUEST_CONFIG_ATTR_TABLE_SIZE] = {
    {61, ";velmar_request_action=", QEL_STATE_REQUEST_ACTION, QEL_STATE_REQUEST_ACTION_SIZE},
    {58, ";velmar_request_type=", nullptr, 2},
    {62, ";velmar_request_priority=", nullptr, 1},
    {59, ";velmar_request_source=", nullptr, 2},
    {63, ";velmar_request_is_winning=", nullptr, 1},
    {64, ";velmar_request_cmt=", nullptr, 2},
    {65, ";velmar_request_operid=", nullptr, 2},
    {66, ";velmar_request_time=", nullptr, 2},
};
