// Built-in name tables and their replacement from files.
#include <fstream>
#include <sstream>

#include "engine/dv/qel_data_vector.h"
#include "tarnwick/tarnwick.h"
#include "tarnwick/tvs_compiler.h"
#include "tarnwick/tvs_tables.h"

namespace {

// Builds the four built-in tables that turn names into numbers, loads further tables from
// definition files, and resolves names for the tvs code. The built-in tables are made during
// static initialisation and reached through global pointers that the lookups read afresh on each
// call, so a pointer set to another table takes effect at once. Nothing here locks those pointers,
// so they must not be changed while another thread looks names up. The order of the reason names
// matters, since each position is used as the reason's number.
const char* const kReasonNames[] = {
    "rsnNoResourcesSelected", "rsnNoMatches", "rsnBrokenRelationships", "rsnNoAgentsSelected",
    "rsnRoleNotFound", "rsnAgentNotFound", "rsnNotAnAgent", "rsnMultipleAgentsFound",
    "rsnTableOverride", "rsnTableNotFound", "rsnUnknownTableScope", "rsnProcedureNotFound",
    "rsnInternalAgentSelected", "rsnRequestSourceNotFound", "rsnRequestNotFound",
    "rsnOrderIsNotSupported", "rsnRelationshipCouldNotBeAdded", "rsnRelationshipNotFound",
    "rsnTriggerNotFound", "rsnTriggerLinkNotFound", "rsnAgentLinkNotFound",
    "rsnNonGroupAgentSelected", "rsnGroupMemberNotFound", "rsnNotAGroupMember",
    "rsnGroupPolicyCouldNotBeSet", "rsnGroupMemberPolicyCouldNotBeSet",
    "rsnConfigurationUpdateModeIsNotSet", "rsnProcedureCouldNotBeAdded", "rsnOrderNotFound",
    "rsnPropagationNotFound", "rsnRequiredTriggerNotFound", "rsnResourceCouldNotBeCreated",
    "rsnGroupCouldNotBeCreated", "rsnAgentCouldNotBeCreated", "rsnCorrelationNotFound",
    "rsnUnknownGroupType", "rsnSupportingResourceNotFound",
    "rsnConfigurationUpdateModeIsStillSet", "rsnConfigurationSourceNotFound",
    "rsnConditionCouldNotBeAdded", "rsnConditionNotFound", "rsnUnsupportedInstruction",
    "rsnUnknownInstruction", "rsnNoHistoriesFound", "rsnInvalidTableScope",
    "rsnVariableHistoryNotFound", "rsnTRUPerror", "rsnResourceNotInList",
    "rsnScheduleCouldNotBeCreated", "rsnGroupMemberCouldNotBeAdded", "rsnInvalidConfigLocation",
    "rsnConfigMapCouldNotBeOpened", "rsnConfigMapReadError", "rsnConfigMapIsNotValid",
    "rsnConfigIdNotFound", "rsnConfigSetCouldNotBeOpened", "rsnConfigSetMissingPartId",
    "rsnConfigSetMissingPartType", "rsnConfigSetInvalidPartType",
    "rsnConfigSetMissingPartSignature", "rsnConfigSetReadError", "rsnConfigPartDuplicateSkip",
    "rsnConfigPartNoUpdateSkip", "rsnConfigSetNoPartsFound", "rsnConfigPartCouldNotBeOpened",
    "rsnConfigPartIsNotValid", "rsnConfigPartReadError", "rsnNoConfigPartsFoundForUpdate",
    "rsnProcessingConfigPart", "rsnDeletingConfigPart", "rsnMessageNotFound",
    "rsnNoMessageClassesDefined", "rsnMessageIsNotValid", "rsnMessageCouldNotBeLoad",
    "rsnConfigSetNoConfigLevelDefined", "rsnQualifierIsNotSupported", "rsnColumnIsNotSupported",
    "rsnUnreferencedBranchLabel", "rsnBranchLabelNotFound", "rsnArrayIsEmpty",
    "rsnTimerNotFound", "rsnTimerIsNotRunning", "rsnTimerOverride", "rsnTimerResourceNotFound",
    "rsnQualifiedTableWithBlockColumns", "rsnIncompatiblePersistentStateImage",
    "rsnPersistentStateImagePartCouldNotBeOpened", "rsnPersistentStateImagePartIsNotValid",
    "rsnPersistentStateImagePartReadError", "rsnPersistentStateImagePartWriteError",
    "rsnPersistentStateQueueCorrupted", "rsnOverrideFileNotAvailable",
    "rsnRelationshipClassNotFound", "rsnDSTDeactivationOccured", "rsnRelationshipLoopDetected",
    "rsnDiagInfoRecordingFailure", "rsnAlreadyInDiagInfoRecordingMode",
    "rsnNotInDiagInfoRecordingMode", "rsnTimeRefNotFound", "rsnAgentCommsAddressNotSet",
    "rsnRequestNotLocked", "rsnDependencyNotFound", "rsnInvalidStateModel", "rsnEventNotFound",
    "rsnExecutionStepLimitReached"};
// Stops the build when a reason is added on one side only. It compares counts, so two names in
// swapped places would still pass.
static_assert(sizeof kReasonNames / sizeof kReasonNames[0] == QelDataVector::rsn_TOTAL_);

// Instructions and fixed words share one table, which the caller owns.
qel_hash* builtinConstants() {
  auto* h = new qel_hash;
  // The "inst" prefix keeps instruction names apart from the other constants; builtinInstructions
  // stores the same codes without it.
  for (const tvs::Instruction& i : tvs::instructions()) h->byName[std::string("inst") + i.name] = i.code;
  // Numbers repeat between groups, for instance rcOK, relOR and opElement are all 0, so the table
  // can be read from name to number but not back.
  const std::pair<const char*, unsigned> words[] = {
      {"rcOK", 0}, {"rcInformation", 2}, {"rcWarning", 4}, {"rcInstructionError", 8},
      {"rcWorkItemError", 12},
      {"mvInconsistentWorkItem", 0x10001}, {"mvConsistentWorkItem", 0x20001},
      {"mvNotificationWorkItem", 0x30001}, {"mvProcessRequestWorkItem", 0x40001},
      {"mvAdministrationWorkItem", 0x50001}, {"mvScheduleWorkItem", 0x60001},
      {"mvManagerResponse", 0x70001}, {"mvManagerRequest", 0x80001},
      {"mvEventNotification", 0x90001},
      {"relOR", 0}, {"relAND", 1}, {"relNOT", 2},
      {"opElement", 0}, {"opLesser", 1}, {"opLesserEquals", 2}, {"opEquals", 3},
      {"opGreaterEquals", 4}, {"opGreater", 5}, {"opPlus", 0x100}, {"opMinus", 0x101},
      {"opTimes", 0x102}, {"opDivide", 0x103}, {"opMax", 0x104}, {"opMin", 0x105},
      {"opUnion", 0x106}, {"opIntersect", 0x107}, {"opSet", 0x108},
      {"EMPTY-TIME", 0xFFFFFFFF},
      // Request status and modifier bits.
      {"stsPending", 0}, {"stsLost", 1}, {"stsWinning", 2}, {"stsLock", 0x10},
      {"stsSatisfied", 0x10000000}, {"stsTimedout", 0x20000000},
      {"stsExpirationTimeout", 0x40000000},
      {"modTest", 0x1}, {"modTimeoutNotify", 0x2}, {"modTimeoutCancel", 0x4},
      {"modSatisfyNotify", 0x8}, {"modVoid", 0x10}, {"modVoidLocally", 0x20},
      {"modNoEvents", 0x40}, {"modShadow", 0x80}, {"modEventAfterEval", 0x100},
      {"modLocal", 0x10000000}, {"modNotifyDromaAdd", 0x20000000},
      {"modNotifyDromaDel", 0x40000000}, {"modNoSubWinPropag", 0x80000000},
      // Status bits of the engine's vocabulary.
      {"DesiredStatus.Null", 0}, {"DesiredStatus.Available", 1}, {"DesiredStatus.Unavailable", 2},
      {"ObservedStatus.Null", 0}, {"ObservedStatus.Unknown", 1}, {"ObservedStatus.SysGone", 2},
      {"ObservedStatus.SoftDown", 4}, {"ObservedStatus.HardDown", 8},
      {"ObservedStatus.Starting", 256}, {"ObservedStatus.Available", 512},
      {"ObservedStatus.Degraded", 1024}, {"ObservedStatus.Problem", 2048},
      {"ObservedStatus.Stopping", 4096}, {"ObservedStatus.WasAvailable", 8192},
      {"ObservedStatus.StandBy", 16384}, {"ObservedStatus.Inhibited", 32768},
      {"BindingStatus.None", 0}, {"BindingStatus.Unbound", 1}, {"BindingStatus.Bound", 2},
      {"BindingStatus.Unwanted", 4}, {"BindingStatus.Unbindable", 8},
      {"BindingStatus.Sacrificed", 16}, {"BindingStatus.Sacrifical", 32},
      {"BindingStatus.Waiting", 64}, {"BindingStatus.Excluded", 0x10000000},
      {"StartableStatus.Null", 0}, {"StartableStatus.Yes", 1}, {"StartableStatus.No", 2},
      {"StartableStatus.Inhibited", 4},
      // Order ids of the built-in roles and requests.
      {"GroupAutomater.MakeAvailable", 1}, {"GroupAutomater.MakeUnavailable", 2},
      {"GroupAutomater.TriggerBind", 4}, {"GroupObserver.StatusUpdate", 1},
      {"DesiredStatus.Order.Null", 0}, {"DesiredStatus.Order.MakeUnavailable", 4},
      {"DesiredStatus.Order.MakeAvailable", 8}, {"DesiredStatus.Order.MakeAvailableVelmar", 16}};
  // Assignment through the index operator means that a repeated name keeps its last value, and
  // that a word would replace an instruction entry with the same key.
  for (const auto& [name, value] : words) h->byName[name] = value;
  return h;
}

// Stores the code that getReasonCode returns for r, not r itself, so the numbers found in this
// table need not equal positions in kReasonNames.
qel_hash* builtinReasons() {
  auto* h = new qel_hash;
  for (unsigned r = 0; r < QelDataVector::rsn_TOTAL_; ++r) {
    h->byName[kReasonNames[r]] = QelDataVector::getReasonCode(QelDataVector::RetCodeReason(r));
  }
  return h;
}

qel_hash* builtinInstructions() {
  auto* h = new qel_hash;
  for (const tvs::Instruction& i : tvs::instructions()) h->byName[i.name] = i.code;
  return h;
}

// The loop relies on a closing entry whose name is null; kConditions has no separate count here.
qel_hash* builtinConditions() {
  auto* h = new qel_hash;
  for (const tvs::Keyword* k = tvs::kConditions; k->name != nullptr; ++k) h->byName[k->name] = k->value;
  return h;
}

// Only a failed open gives false. An empty file succeeds with empty text, and binary mode hands
// the bytes over without newline translation.
bool readFile(const char* path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

// The result tells a missing name from one whose value is 0, such as rcOK. On a miss the value is
// not written, and a null table simply has no names.
bool find(const qel_hash* h, const std::string& name, unsigned* value) {
  if (h == nullptr) return false;
  auto it = h->byName.find(name);
  if (it == h->byName.end()) return false;
  *value = it->second;
  return true;
}

}  // namespace

extern "C" {

// Zero initialisation makes these pointers null until their initialisers have run, so a lookup
// from another file's static initialiser may meet a null table.
qel_hash* var_htab = builtinConstants();
qel_hash* var_htab_l = builtinReasons();
// A null pointer here has a meaning of its own: findInstructionNamed and instructionName then fall
// back on the built-in names.
qel_hash* inst_htab = builtinInstructions();
qel_hash* inst_htab_l = builtinConditions();

// The result holds what the file defines and is not merged with the built-in constants. An
// unreadable file gives null without a message; a failed compilation prints its diagnostics and
// drops the table. The caller owns a returned table and releases it with qel_hash_destroy.
qel_hash* qel_create_varpool(const char* path) {
  std::string text;
  if (path == nullptr || !readFile(path, &text)) return nullptr;
  auto* h = new qel_hash;
  tvs::Diagnostics diag;
  if (!tvs::Compiler::compileDefinitions(text, path, h->byName, diag)) {
    for (const std::string& line : diag.lines) std::fprintf(stderr, "%s\n", line.c_str());
    delete h;
    return nullptr;
  }
  return h;
}

// Collects both files into one table and tolerates the loss of either. If instPath is unreadable
// and condPath compiles, the table is still returned; null means that neither succeeded.
qel_hash* qel_create_instpool(const char* instPath, const char* condPath) {
  auto* h = new qel_hash;
  bool any = false;
  for (const char* path : {instPath, condPath}) {
    std::string text;
    if (path == nullptr || !readFile(path, &text)) continue;
    tvs::Diagnostics diag;
    // Both passes write to the same map, so the condition file is compiled with the instruction
    // file's names already present.
    if (!tvs::Compiler::compileDefinitions(text, path, h->byName, diag)) {
      for (const std::string& line : diag.lines) std::fprintf(stderr, "%s\n", line.c_str());
      // A failed file does not end the loop, so the other one still gets its turn.
      continue;
    }
    any = true;
  }
  if (!any) {
    delete h;
    return nullptr;
  }
  return h;
}

// Null is accepted. A table must no longer be reachable through the global pointers when it is
// destroyed, as the lookups would follow them.
void qel_hash_destroy(qel_hash* table) { delete table; }

}  // extern "C"

namespace tvs {

// Searches constants, then reasons, then conditions, and the first hit wins, so a name in var_htab
// hides the same name in the later tables. Plain instruction names are not searched; the built-in
// constants offer them with the "inst" prefix.
bool lookupSharedConstant(const std::string& name, unsigned* value) {
  return find(var_htab, name, value) || find(var_htab_l, name, value) ||
         find(inst_htab_l, name, value);
}

// The table in use decides which names exist. If it maps a name to an instruction's code, that
// name works even when the built-in name differs.
const Instruction* findInstructionNamed(const std::string& name) {
  unsigned code;
  if (find(inst_htab, name, &code)) return findInstruction(code);
  // Reached when the name was not found. With a table present the answer is null, even for a name
  // that the built-in list knows.
  if (inst_htab == nullptr) return findInstruction(name);
  return nullptr;
}

// The reverse of findInstructionNamed: picks a name that the current table understands for this
// instruction.
std::string instructionName(const Instruction& spec) {
  if (inst_htab == nullptr) return spec.name;
  auto it = inst_htab->byName.find(spec.name);
  // The code must agree as well as the name. If the table gives name A to code 5 while the
  // instruction A has code 3, and B maps to 3, the answer is B and not A.
  if (it != inst_htab->byName.end() && it->second == spec.code) return spec.name;
  for (const auto& [name, code] : inst_htab->byName) {
    // When several names share the code, the first in the map's iteration order is returned.
    if (code == spec.code) return name;
  }
  return spec.name;
}

}  // namespace tvs
