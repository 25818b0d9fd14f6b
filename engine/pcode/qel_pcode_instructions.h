// The instruction set of the p-code machine: one X-macro row per instruction, in code order.
//
// X(Name, code, P, W): Name is the instruction's name (the enumerator is inst + Name, the
// preprocessing step preprocess + Name, the run step run + Name); code is
// (group << 24) | (operation << 16) | 0x0001; P says whether a dump writes parameters after the
// name; W says whether the reader may convert every word after the code itself.
// Threads: constant data.
// Invariants: each code appears once; both dispatch maps are built from this one list.
#pragma once

// clang-format off
#define QEL_PCODE_INSTRUCTIONS(X) \
  X(Footprint, 0x01010001, 1, 0) \
  X(SetWarningSuppression, 0x01020001, 1, 1) \
  X(AddGlobalProcedure, 0x01030001, 1, 0) \
  X(RemoveGlobalProcedure, 0x01040001, 1, 1) \
  X(Evaluate, 0x01050001, 0, 0) \
  X(Branch, 0x01060001, 1, 1) \
  X(BranchLabel, 0x01070001, 1, 1) \
  X(SetUserBranchCondition, 0x01080001, 1, 1) \
  X(ClearResourceSelection, 0x02010001, 0, 0) \
  X(AddByName, 0x02020001, 1, 1) \
  X(RemoveByName, 0x02030001, 1, 1) \
  X(AddByRelationship, 0x02040001, 1, 1) \
  X(RemoveByRelationship, 0x02050001, 1, 1) \
  X(AddByRole, 0x02060001, 1, 1) \
  X(RemoveByRole, 0x02070001, 1, 1) \
  X(ClearAgentSelection, 0x02110001, 0, 0) \
  X(SelectAgentByName, 0x02120001, 1, 1) \
  X(SelectAsAgent, 0x02130001, 0, 0) \
  X(FilterByResourceName, 0x02210001, 1, 1) \
  X(FilterByNumVariable, 0x02220001, 1, 1) \
  X(FilterByTxtVariable, 0x02230001, 1, 1) \
  X(FilterByVariable, 0x02240001, 1, 1) \
  X(FilterByResourceNature, 0x02250001, 1, 1) \
  X(SetVariable, 0x03010001, 1, 1) \
  X(SetNumVariable, 0x03020001, 1, 1) \
  X(SetTxtVariable, 0x03030001, 1, 1) \
  X(AddRequest, 0x03040001, 1, 1) \
  X(RemoveRequest, 0x03050001, 1, 1) \
  X(CopyVariable, 0x03060001, 1, 1) \
  X(RemoveWinningRequest, 0x03070001, 1, 1) \
  X(SetTransientVariable, 0x03080001, 1, 1) \
  X(FilterRequestsByNumVariable, 0x03090001, 1, 1) \
  X(FilterRequestsByTxtVariable, 0x030A0001, 1, 1) \
  X(FilterRequestsByVariable, 0x030B0001, 1, 1) \
  X(SatisfyWinningRequest, 0x030C0001, 1, 1) \
  X(LockWinningRequest, 0x030D0001, 1, 1) \
  X(UnlockWinningRequest, 0x030E0001, 1, 1) \
  X(GenerateRequest, 0x030F0001, 1, 1) \
  X(QueryData, 0x03110001, 1, 1) \
  X(QueryMoreData, 0x03120001, 1, 1) \
  X(DefineQuery, 0x03130001, 1, 1) \
  X(QueryRelationshipPartners, 0x03140001, 1, 1) \
  X(QueryHistory, 0x03150001, 1, 1) \
  X(QueryTriggerUsage, 0x03160001, 1, 1) \
  X(QueryTriggerCorrelations, 0x03170001, 1, 1) \
  X(SendOrder, 0x03210001, 1, 1) \
  X(SendMessage, 0x03220001, 1, 1) \
  X(SendResourceMessage, 0x03230001, 1, 1) \
  X(SetGroupPolicy, 0x03410001, 1, 1) \
  X(SetGroupMemberPolicy, 0x03420001, 1, 1) \
  X(RecordHistory, 0x03510001, 1, 1) \
  X(RecordResourceHistory, 0x03520001, 1, 1) \
  X(RecordVariableHistory, 0x03530001, 1, 1) \
  X(RecordWinningVoteHistory, 0x03540001, 1, 1) \
  X(QueryHistoryLogData, 0x03610001, 1, 1) \
  X(StartTimer, 0x03710001, 1, 1) \
  X(StopTimer, 0x03720001, 1, 1) \
  X(Bind, 0x03810001, 0, 0) \
  X(Unbind, 0x03820001, 0, 0) \
  X(ActivateEventStream, 0x03910001, 1, 1) \
  X(DeactivateEventStream, 0x03920001, 1, 1) \
  X(GenerateEvent, 0x03930001, 1, 1) \
  X(GenerateRequestEvent, 0x03940001, 1, 1) \
  X(CreateAgent, 0x04010001, 1, 1) \
  X(DisconnectAgent, 0x04020001, 1, 1) \
  X(LinkToAgent, 0x04110001, 1, 1) \
  X(UnlinkFromAgent, 0x04120001, 1, 1) \
  X(UpdateConfiguration, 0x04310001, 1, 1) \
  X(CompleteConfiguration, 0x04320001, 0, 0) \
  X(DeleteConfiguration, 0x04330001, 1, 1) \
  X(SetClusterName, 0x04410001, 1, 1) \
  X(AddRequestPropagation, 0x05010001, 1, 1) \
  X(RemoveRequestPropagation, 0x05020001, 1, 1) \
  X(AddRelationshipCondition, 0x05030001, 1, 1) \
  X(RemoveRelationshipCondition, 0x05040001, 1, 1) \
  X(AddRelationshipConditionOperator, 0x05050001, 1, 1) \
  X(AddAgentRole, 0x05060001, 1, 1) \
  X(RemoveAgentRole, 0x05070001, 1, 1) \
  X(AddAgentOrder, 0x05080001, 1, 1) \
  X(RemoveAgentOrder, 0x05090001, 1, 1) \
  X(CreateResource, 0x05110001, 1, 1) \
  X(DestroyResource, 0x05120001, 1, 0) \
  X(AddRelationship, 0x05130001, 1, 1) \
  X(RemoveRelationship, 0x05140001, 1, 1) \
  X(LinkToTrigger, 0x05150001, 1, 1) \
  X(UnlinkFromTrigger, 0x05160001, 1, 1) \
  X(CreateTrigger, 0x05210001, 1, 1) \
  X(DestroyTrigger, 0x05220001, 1, 1) \
  X(CreateCorrelation, 0x05230001, 1, 1) \
  X(DestroyCorrelation, 0x05240001, 1, 1) \
  X(AddCorrelationOperator, 0x05250001, 1, 1) \
  X(AssignCorrelationAction, 0x05260001, 1, 1) \
  X(AssignCorrelationHistory, 0x05270001, 1, 1) \
  X(AssignTriggerAction, 0x05280001, 1, 1) \
  X(CreateGroup, 0x05310001, 1, 1) \
  X(AddGroupMember, 0x05320001, 1, 1) \
  X(RemoveGroupMember, 0x05330001, 1, 1) \
  X(AddVariableHistory, 0x05410001, 1, 1) \
  X(RemoveVariableHistory, 0x05420001, 1, 1) \
  X(AddMessage, 0x05510001, 1, 1) \
  X(RemoveMessage, 0x05520001, 1, 1) \
  X(LoadMessage, 0x05530001, 1, 1) \
  X(CreateTimer, 0x05610001, 1, 1) \
  X(DestroyTimer, 0x05620001, 1, 1) \
  X(AddRelationshipClass, 0x05710001, 1, 1) \
  X(RemoveRelationshipClass, 0x05720001, 1, 1) \
  X(SetTimeRef, 0x05810001, 1, 1) \
  X(RemoveTimeRef, 0x05820001, 1, 1) \
  X(AddRelationshipDependency, 0x05910001, 1, 1) \
  X(RemoveRelationshipDependency, 0x05920001, 1, 1) \
  X(DefineEvent, 0x05A10001, 1, 1) \
  X(UndefineEvent, 0x05A20001, 1, 1) \
  X(SetSchedule, 0x06010001, 1, 1) \
  X(DestroySchedule, 0x06020001, 1, 1) \
  X(QuerySchedule, 0x06030001, 1, 1) \
  X(DestroyOverride, 0x06040001, 1, 1) \
  X(QueryOverride, 0x06050001, 1, 1) \
  X(DstSwitched, 0x06060001, 0, 1) \
  X(ReadConfiguration, 0x08010001, 1, 1) \
  X(ApplyConfiguration, 0x08020001, 1, 1) \
  X(Reset, 0x08030001, 0, 0) \
  X(StartProcessing, 0x08040001, 0, 0) \
  X(StopProcessing, 0x08050001, 0, 0) \
  X(RecordDiagInfoSnapshot, 0x08060001, 1, 1) \
  X(StartDiagInfoRecording, 0x08070001, 1, 1) \
  X(StopDiagInfoRecording, 0x08080001, 0, 0) \
  X(EnableQueueProcessing, 0x08090001, 1, 1) \
  X(DisableQueueProcessing, 0x080A0001, 1, 1)
// clang-format on
