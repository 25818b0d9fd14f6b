// The state vocabulary, the common-state functions and the parameter-to-column table of event
// rows.
#include <cstring>

#include "tarnwick/qel_evt.h"

extern "C" {

// Translates the engine's state numbers into common states and tells which event-row column a
// parameter fills. Apart from the control state, which keeps its own vocabulary, a state function
// asks entryOf for the position of the incoming number in a vocabulary table, takes that position
// as the row of a mapping table, and finds there a position in a common vocabulary. State numbers
// and table positions are both plain integers and must be kept apart, and a vocabulary table and
// its mapping table have to change together. The tables are constant, so the functions share no
// changing state.
const qel_state_status QEL_STATE_OBSERVED[13] = {
    {0, "Null"}, {1, "Unknown"}, {2, "SystemGone"}, {4, "Offline"}, {8, "Failed"},
    {256, "PendingOnline"}, {512, "Online"}, {1024, "Degraded"}, {2048, "StuckOnline"},
    {4096, "PendingOffline"}, {8192, "WasOnline"}, {16384, "Ineligible"}, {32768, "InvalidReference"}};
const qel_state_status QEL_STATE_DESIRED[4] = {{0, "Null"}, {1, "Online"}, {2, "Offline"}, {4, "ForceOffline"}};
const qel_state_status QEL_STATE_COMPOUND[8] = {
    {0, "Null"}, {1, "Problem"}, {2, "Denied"}, {4, "Inhibited"}, {8, "AwaitingAutomation"},
    {16, "InAutomation"}, {32, "Degraded"}, {64, "Satisfactory"}};
const qel_state_status QEL_STATE_BINDING[9] = {
    {0, "Null"}, {1, "Unbound"}, {2, "Bound"}, {4, "Unwanted"}, {8, "Unbindable"},
    {16, "Sacrificed"}, {32, "Sacrificial"}, {64, "Waiting"}, {128, "Check"}};
const qel_state_status QEL_STATE_AUTOMATION[10] = {
    {0, "Null"}, {1, "Unkown"}, {2, "SystemGone"}, {4, "Idle"}, {8, "Ordered"}, {16, "Busy"},
    {32, "Denied"}, {64, "Problem"}, {128, "Internal"}, {256, "Waiting"}};
const qel_state_status QEL_STATE_CONTROLLABLE[14] = {
    {0, "Null"}, {1, "Startable"}, {2, "NotStartable"}, {4, "StartInhibited"}, {8, "Denied"},
    {16, "StopInhibited"}, {32, "NotControllable"}, {64, "NodeExcluded"},
    {128, "NodeExcludedAndNotControllable"}, {256, "BrokenReference"}, {512, "ReferenceInError"},
    {1024, "NonRecoverableError"}, {2048, "NonRecoverableErrorAndNotControllable"},
    {4096, "ResourceSuspended"}};
const qel_state_status QEL_STATE_STARTABLE[5] = {{0, "Null"}, {1, "Yes"}, {2, "No"}, {4, "Inhibited"}, {8, "Denied"}};
const qel_state_status QEL_STATE_HEALTH[7] = {
    {0, "NotApplicable"}, {10, "Unknown"}, {20, "Normal"}, {30, "Warning"}, {40, "Minor"},
    {50, "Critical"}, {60, "Fatal"}};
// The numbers jump from 1 to 3, so a value cannot serve as an index: PendingQuorum is entry 2 but
// number 3.
const qel_state_status QEL_STATE_QUORUM[3] = {{0, "HasQuorum"}, {1, "NoQuorum"}, {3, "PendingQuorum"}};
const qel_state_status QEL_STATE_FLAG_EXCLUDED[2] = {{0, "NotExcluded"}, {1, "Excluded"}};
const qel_state_status QEL_STATE_SESSION[2] = {{0, "InSession"}, {1, "OutOfSession"}};
const qel_state_status QEL_STATE_REQUEST_ACTION[4] = {{1, "Lock"}, {2, "Move"}, {4, "Offline"}, {8, "Online"}};
const qel_state_status QEL_STATE_COMMON_OBSERVED[6] = {
    {0, "Unknown"}, {2, "Online"}, {3, "Offline"}, {4, "Stopping"}, {5, "NotApplicable"}, {10, "Starting"}};
const qel_state_status QEL_STATE_COMMON_DESIRED[4] = {{0, "NoChange"}, {2, "Online"}, {3, "ForceDown"}, {4, "Offline"}};
const qel_state_status QEL_STATE_COMMON_OPERATIONAL[20] = {
    {0, "Unknown"}, {1, "Ok"}, {2, "Degraded"}, {6, "Error"}, {7, "NonRecoverableError"},
    {12, "NoContact"}, {13, "LostCommunication"}, {15, "Dormant"}, {16, "SupportingEntityInError"},
    {32762, "InProgress"}, {32763, "SupportingEntityExcluded"}, {32764, "StartReqPending"},
    {32765, "StopReqPending"}, {32766, "StartReqNotWinning"}, {32767, "StopReqNotWinning"},
    {32768, "StartInhibited"}, {32769, "StopInhibited"}, {32770, "InvalidReference"},
    {32771, "BrokenReference"}, {32772, "ReferenceInError"}};
const qel_state_status QEL_STATE_COMMON_COMPOUND[5] = {{0, "Unknown"}, {1, "Ok"}, {2, "Warning"}, {4, "Error"}, {8, "Fatal"}};

// Row i belongs to entry i of QEL_STATE_OBSERVED, and its other two numbers are positions in the
// common observed and common operational tables, not state numbers. Degraded (1024) is entry 7,
// whose row {7, 1, 2} leads to Online (number 2) and Degraded (number 2).
const qel_state_common_observed_operational QEL_STATE_COMMON_OBSERVED_OPERATIONAL_TABLE[13] = {
    {0, 4, 3}, {1, 0, 5}, {2, 2, 8}, {3, 2, 1}, {4, 2, 3}, {5, 5, 9}, {6, 1, 1},
    {7, 1, 2}, {8, 3, 3}, {9, 3, 9}, {10, 1, 6}, {11, 2, 1}, {12, 0, 17}};
// One row for each entry of QEL_STATE_COMMON_OPERATIONAL, in the same order. Error is entry 3 with
// number 6, and its row {3, 3} selects compound entry 3, which is Error with number 4.
const qel_state_common_compound QEL_STATE_COMMON_COMPOUND_TABLE[20] = {
    {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 2}, {6, 2}, {7, 1}, {8, 3}, {9, 2},
    {10, 2}, {11, 2}, {12, 2}, {13, 3}, {14, 3}, {15, 2}, {16, 2}, {17, 3}, {18, 4}, {19, 3}};
// The last two rows cross over because the common table lists ForceDown before Offline: engine
// Offline (entry 2) goes to common entry 3, and ForceOffline (entry 3) to common entry 2.
const qel_state_common_desired QEL_STATE_COMMON_DESIRED_TABLE[4] = {{0, 0}, {1, 1}, {2, 3}, {3, 2}};

// The engine's configuration-event parameters (their types are the engine's) and the request
// variables the bridge passes; every other column is reached by QEL_EVT_PARAM_COLUMN_BASE + n.
const qel_evt_param_column QEL_EVT_PARAM_COLUMNS[] = {
    {0x00001, nullptr, 8},       // the resource's name (id)
    {0x10001, nullptr, 14},      // configuration change: 1 created, 2 deleted
    {0x10011, nullptr, 53},      // relationship id
    {0x10012, nullptr, 54},      // supporting resource id
    {0x10013, nullptr, -1},      // cluster name (column 3 comes from the event table)
    {0x10014, nullptr, 56},      // dependent resource id
    {0x10015, nullptr, -1},      // cluster name
    {0x10021, nullptr, 58},      // request id: the request type ("desiredStatus", "lock", ...)
    {0x10022, nullptr, 59},      // request source id
    {0x10023, nullptr, 60},      // the request's resource id
    {0x10024, nullptr, 61},      // order id: the request action (1 lock, 2 move, 4 offline, 8 online)
    {0x10025, nullptr, 62},      // priority word
    {0x10026, nullptr, 63},      // status word
    {0x10027, "/comment", 64},   // request variables, by the end of their id
    {0x10027, "/operator", 65},
    {0x10027, "/time", 66},
};
const int QEL_EVT_PARAM_COLUMNS_SIZE = int(sizeof(QEL_EVT_PARAM_COLUMNS) / sizeof(QEL_EVT_PARAM_COLUMNS[0]));

namespace {

// Variables of a logic deck's status events (parameter types 2 to 4 name a variable): the
// column of the variable's value and, for "<variable>/old", of the value before the change.
struct VariableColumn {
  // Held without the "/old" ending, which variableColumn strips before it compares.
  const char* variable;
  // An oldColumn of -1 means that the row has no column for the earlier value, so
  // "resource/nature/old" yields -1 although "resource/nature" yields 9.
  int column, oldColumn;
};
constexpr VariableColumn kVariableColumns[] = {
    {"resource/nature", 9, -1},         {"flag/excluded", 12, 13},        {"flag/quorum", 15, 16},
    {"flag/session", 19, 20},           {"status/compound", 24, 25},      {"status/observed", 26, 27},
    {"status/desired", 28, 29},         {"status/binding", 30, 31},       {"status/automation", 32, 33},
    {"status/startable", 34, 35},       {"resource/initial/event", 77, -1},
};

// Gives -1 for a null or unknown qualifier. For example, "status/observed/old" has 19 characters;
// dropping the last four leaves 15 that match "status/observed", and the result is its oldColumn,
// 27.
int variableColumn(const char* qualifier) {
  if (qualifier == nullptr) return -1;
  std::size_t n = std::strlen(qualifier);
  // The strict comparison leaves a bare "/old" whole, as there would be no variable name in front
  // of it.
  const bool old = n > 4 && std::strcmp(qualifier + n - 4, "/old") == 0;
  if (old) n -= 4;
  for (const VariableColumn& v : kVariableColumns) {
    // The lengths must agree first, because strncmp over n characters alone would let a mere
    // prefix such as "status" match the first variable that starts with it.
    if (std::strlen(v.variable) == n && std::strncmp(qualifier, v.variable, n) == 0) return old ? v.oldColumn : v.column;
  }
  return -1;
}

}  // namespace

// Tries three routes in turn: a column number carried in the type itself, a variable name for
// types 2 to 4, then the table. The result -1 covers both an unknown parameter and a known one
// without a column of its own, such as 0x10013.
int qel_evt_paramColumn(std::uint32_t paramType, const char* qualifier) {
  if (paramType >= QEL_EVT_PARAM_COLUMN_BASE && paramType < QEL_EVT_PARAM_COLUMN_BASE + QEL_EVT_COLUMNS) {
    return int(paramType - QEL_EVT_PARAM_COLUMN_BASE);
  }
  // Returns even when the variable is unknown, so these types do not reach the table below.
  if (paramType >= 2 && paramType <= 4) return variableColumn(qualifier);
  for (const qel_evt_param_column& e : QEL_EVT_PARAM_COLUMNS) {
    if (e.paramType != paramType) continue;
    // A row without a suffix matches whatever the qualifier is, so it would hide later rows of the
    // same type.
    if (e.qualifierSuffix == nullptr) return e.column;
    if (qualifier == nullptr) continue;
    const std::size_t n = std::strlen(qualifier), m = std::strlen(e.qualifierSuffix);
    // Testing n >= m first keeps the pointer from moving before the start of the qualifier. With
    // "req/comment", n is 11 and m is 8, so the comparison starts at offset 3 and column 64 is
    // returned.
    if (n >= m && std::strcmp(qualifier + n - m, e.qualifierSuffix) == 0) return e.column;
  }
  return -1;
}

}  // extern "C"

namespace {

// Returns the position, not the number: 512 in QEL_STATE_OBSERVED gives 6. Only exact values
// match, so a combination of bits such as 4 + 512 gives -1, which callers must test before
// indexing.
int entryOf(const qel_state_status* table, int size, int value) {
  for (int i = 0; i < size; ++i) {
    if (table[i].num == value) return i;
  }
  return -1;
}

constexpr int kNodeExcluded = 64, kNodeExcludedAndNotControllable = 128;
constexpr int kObservedOnline = 512, kObservedOffline = 4;
constexpr int kDesiredOnline = 1, kDesiredOffline = 2, kDesiredForceOffline = 4;
constexpr int kAutomationOrdered = 8, kAutomationBusy = 16;
constexpr int kCompoundProblem = 1;
// Positions in QEL_STATE_COMMON_OBSERVED: entry 5 carries number 10 and entry 3 carries number 4.
// An entry inserted ahead of them would silently change their meaning.
constexpr int kCommonObservedStarting = 5, kCommonObservedStopping = 3;  // entries
// Positions in QEL_STATE_COMMON_OPERATIONAL, where entries 1, 3, 9 and 10 carry the numbers 1, 6,
// 32762 and 32763.
constexpr int kOperationalOk = 1, kOperationalError = 3, kOperationalInProgress = 9,
              kOperationalExcluded = 10;  // entries

}  // namespace

extern "C" {

// The control state has no mapping table; the matching engine entry is itself the result. On
// failure the function returns 1 and leaves the output untouched.
int qel_state_getCommonControlState(int control, qel_state_status* out) {
  const int e = entryOf(QEL_STATE_CONTROLLABLE, QEL_STATE_CONTROLLABLE_SIZE, control);
  if (out == nullptr || e < 0) return 1;
  *out = QEL_STATE_CONTROLLABLE[e];
  return 0;
}

// Desired 4 is entry 3, its mapping row {3, 2} points at common entry 2, and the output is
// ForceDown with number 3.
int qel_state_getCommonDesiredState(int desired, int commonControl, qel_state_status* out) {
  const int e = entryOf(QEL_STATE_DESIRED, QEL_STATE_DESIRED_SIZE, desired);
  if (out == nullptr || e < 0) return 1;
  *out = QEL_STATE_COMMON_DESIRED[QEL_STATE_COMMON_DESIRED_TABLE[e].commonDesiredStatus];
  (void)commonControl;
  return 0;
}

// Starts from the table's pair and then lets automation, compound and control states override it,
// in that order, with later steps winning. Both outputs are written together at the end, so a
// failure changes neither.
int qel_state_getCommonObservedOperationalStates(int observed, int desired, int automation,
                                                 int compound, int commonControl,
                                                 qel_state_status* observedOut,
                                                 qel_state_status* operationalOut) {
  const int e = entryOf(QEL_STATE_OBSERVED, QEL_STATE_OBSERVED_SIZE, observed);
  if (observedOut == nullptr || operationalOut == nullptr || e < 0) return 1;
  int commonObserved = QEL_STATE_COMMON_OBSERVED_OPERATIONAL_TABLE[e].commonObservedStatus;
  int operational = QEL_STATE_COMMON_OBSERVED_OPERATIONAL_TABLE[e].commonOperationalStatus;
  const bool working = automation == kAutomationOrdered || automation == kAutomationBusy;
  // Without this an offline resource being started would read Offline and Ok; it becomes Starting
  // and InProgress instead. The opposite case below turns an online resource being stopped into
  // Stopping and InProgress.
  if (working && desired == kDesiredOnline && observed == kObservedOffline) {
    commonObserved = kCommonObservedStarting;
    operational = kOperationalInProgress;
  } else if (working && (desired == kDesiredOffline || desired == kDesiredForceOffline) &&
             observed == kObservedOnline) {
    commonObserved = kCommonObservedStopping;
    operational = kOperationalInProgress;
  }
  // Only Ok is raised to Error, so a more specific state, including the InProgress set just above,
  // survives a compound problem.
  if (compound == kCompoundProblem && operational == kOperationalOk) operational = kOperationalError;
  // Comes last so that exclusion of the node hides any other operational state, while the observed
  // state stays as computed.
  if (commonControl == kNodeExcluded || commonControl == kNodeExcludedAndNotControllable) {
    operational = kOperationalExcluded;
  }
  *observedOut = QEL_STATE_COMMON_OBSERVED[commonObserved];
  *operationalOut = QEL_STATE_COMMON_OPERATIONAL[operational];
  return 0;
}

// Reads just the number of the operational state. For 32763 the entry is 10, its row {10, 2}
// points at compound entry 2, and the result is Warning.
int qel_state_getCommonCompoundState(const qel_state_status* operational, qel_state_status* out) {
  if (operational == nullptr || out == nullptr) return 1;
  const int e = entryOf(QEL_STATE_COMMON_OPERATIONAL, QEL_STATE_COMMON_OPERATIONAL_SIZE, operational->num);
  if (e < 0) return 1;
  *out = QEL_STATE_COMMON_COMPOUND[QEL_STATE_COMMON_COMPOUND_TABLE[e].commonCompoundStatus];
  return 0;
}

}  // extern "C"
