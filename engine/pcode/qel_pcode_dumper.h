// QelPCode::Dumper: the interpreter that lists procedures as text. Each of its 128 operations,
// instead of acting, appends the instruction's parameters to the context's dump line, so the
// run steps that execute a record also write it (the procedure dump of an answer).
// Threads: no state; used on the engine thread while a context dumps a procedure.
// Invariants: its operations never move the instruction pointer and never report problems.
#pragma once

#include "engine/pcode/qel_pcode_interpreter.h"

class QelPCode::Dumper final : public QelPCode::Interpreter {
 public:
  void footprint(Context* pContext, const char* szFootprint) override;
  void setWarningSuppression(Context* pContext, unsigned int uInstructionCode,
                             unsigned int fSuppressWarning,
                             const ArrayOfUInts* pArrayOfUInts) override;
  void addGlobalProcedure(Context* pContext, const String& strProcedureId,
                          unsigned int uEvaluationRank) override;
  void removeGlobalProcedure(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void evaluate(Context* pContext) override;
  void branch(Context* pContext, unsigned int uCondition, const String& strLabelId,
              unsigned int uLabelOffset, unsigned int uInstruction) override;
  void branchLabel(Context* pContext, const String& strLabelId) override;
  void setUserBranchCondition(Context* pContext, unsigned int uCondition,
                              unsigned int uConditionValue) override;
  void clearResourceSelection(Context* pContext) override;
  void addByName(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void removeByName(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void addByRelationship(Context* pContext, unsigned int fIncludingSubRels, unsigned int nDepth,
                         const ArrayOfRelSpecs* pArrayOfRelSpecs) override;
  void removeByRelationship(Context* pContext, unsigned int fIncludingSubRels, unsigned int nDepth,
                            const ArrayOfRelSpecs* pArrayOfRelSpecs) override;
  void addByRole(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void removeByRole(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void clearAgentSelection(Context* pContext) override;
  void selectAgentByName(Context* pContext, const String& strAgentId) override;
  void selectAsAgent(Context* pContext) override;
  void filterByResourceName(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void filterByNumVariable(Context* pContext, const ArrayOfNumVars* pArrayOfNumVars) override;
  void filterByTxtVariable(Context* pContext, const ArrayOfTxtVars* pArrayOfTxtVars) override;
  void filterByVariable(Context* pContext, const ArrayOfVars* pArrayOfVars) override;
  void filterByResourceNature(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void setVariable(Context* pContext, const ArrayOfVars* pArrayOfVars) override;
  void setNumVariable(Context* pContext, const ArrayOfNumVars* pArrayOfNumVars) override;
  void setTxtVariable(Context* pContext, const ArrayOfTxtVars* pArrayOfTxtVars) override;
  void addRequest(Context* pContext, const String& strRequestId, const String& strRequestSourceId,
                  unsigned int uAction, unsigned int uPriority, unsigned int uModifiers,
                  unsigned int uTimeoutDate, unsigned int uTimeoutTime, unsigned int uExpiredDate,
                  unsigned int uExpiredTime, const String& strExpiredTimeRefId,
                  const ArrayOfVars* pArrayOfVars) override;
  void generateRequest(Context* pContext, const String& strVarIdRequestId,
                       const String& strVarIdRequestSourceId, const String& strVarIdOrderId,
                       const String& strVarIdPriority, const String& strVarIdModifiers,
                       const String& strVarIdTimeoutDate, const String& strVarIdTimeoutTime,
                       const String& strVarIdExpiredDate, const String& strVarIdExpiredTime,
                       const String& strVarIdExpiredTimeRefId,
                       const ArrayOfTxtVars* pArrayOfTxtVars) override;
  void removeRequest(Context* pContext, const String& strRequestId,
                     const String& strRequestSource) override;
  void copyVariable(Context* pContext, const ArrayOfCopyVarSpecs* pArrayOfCopyVarSpecs) override;
  void removeWinningRequest(Context* pContext, const String& strRequestId) override;
  void satisfyWinningRequest(Context* pContext, const String& strRequestId) override;
  void lockWinningRequest(Context* pContext, const String& strRequestId) override;
  void unlockWinningRequest(Context* pContext, const String& strRequestId) override;
  void setTransientVariable(Context* pContext, unsigned int fIgnoreVariableChange,
                            const ArrayOfVars* pArrayOfVars) override;
  void filterRequestsByNumVariable(Context* pContext, const String& strRequestId,
                                   const ArrayOfNumVars* pArrayOfNumVars) override;
  void filterRequestsByTxtVariable(Context* pContext, const String& strRequestId,
                                   const ArrayOfTxtVars* pArrayOfTxtVars) override;
  void filterRequestsByVariable(Context* pContext, const String& strRequestId,
                                const ArrayOfVars* pArrayOfVars) override;
  void queryData(Context* pContext, const TableDescriptor* pTableDescriptor) override;
  void queryMoreData(Context* pContext, unsigned int uTableId) override;
  void defineQuery(Context* pContext, const TableDescriptor* pTableDescriptor) override;
  void queryRelationshipPartners(Context* pContext, unsigned int uTableId,
                                 unsigned int fIncludingSubRels,
                                 const ArrayOfRelSpecs* pArrayOfRelSpecs) override;
  void queryHistory(Context* pContext, unsigned int uTableId, unsigned int uToken,
                    unsigned int uBegDate, unsigned int uBegTime, unsigned int uEndDate,
                    unsigned int uEndTime, unsigned int fForSelectedResources) override;
  void queryTriggerUsage(Context* pContext, unsigned int uTableId,
                         const ArrayOfStrings* pArrayOfStrings) override;
  void queryTriggerCorrelations(Context* pContext, unsigned int uTableId,
                                const ArrayOfStrings* pArrayOfStrings) override;
  void sendOrder(Context* pContext, const String& strRoleId, unsigned int uAction) override;
  void sendMessage(Context* pContext, const String& strMessageId,
                   const ArrayOfStrings* pArrayOfStrings) override;
  void sendResourceMessage(Context* pContext, const String& strMessageId,
                           const ArrayOfStrings* pArrayOfStrings) override;
  void setGroupPolicy(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void setGroupMemberPolicy(Context* pContext, const String& strGroupMemberId,
                            const ArrayOfStrings* pArrayOfStrings) override;
  void recordHistory(Context* pContext, const String& strHistoryMsg) override;
  void recordResourceHistory(Context* pContext, const String& strHistoryMsg) override;
  void recordVariableHistory(Context* pContext, const String& strVariableId) override;
  void recordWinningVoteHistory(Context* pContext, const String& strRequestId) override;
  void queryHistoryLogData(Context* pContext, unsigned int uTableId,
                           unsigned int fForSelectedResources) override;
  void startTimer(Context* pContext, const String& strTimerId, unsigned int uStopDate,
                  unsigned int uStopTime, const String& strTimeRefId) override;
  void stopTimer(Context* pContext, const String& strTimerId) override;
  void bind(Context* pContext) override;
  void unbind(Context* pContext) override;
  void activateEventStream(Context* pContext, unsigned int uEventFamilyId,
                           const ArrayOfStrings* pArrayOfStrings) override;
  void deactivateEventStream(Context* pContext, unsigned int uEventFamilyId,
                             const ArrayOfStrings* pArrayOfStrings) override;
  void generateEvent(Context* pContext, unsigned int uEventFamilyId,
                     unsigned int uEventTypeId) override;
  void generateRequestEvent(Context* pContext, const String& strRequestId) override;
  void createAgent(Context* pContext, const String& strAgentId) override;
  void disconnectAgent(Context* pContext, unsigned int uReason, const String& strReason) override;
  void linkToAgent(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void unlinkFromAgent(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void updateConfiguration(Context* pContext, unsigned int nUpdateMode,
                           const String& strConfigSourceId) override;
  void completeConfiguration(Context* pContext) override;
  void deleteConfiguration(Context* pContext, const String& strConfigSourceId) override;
  void setClusterName(Context* pContext, const String& strClusterName) override;
  void addRequestPropagation(Context* pContext, const String& strRequestId,
                             unsigned int uSourceAction, const String& strRelationshipId,
                             unsigned int nRelationshipDir, unsigned int fIncludingSubRels,
                             unsigned int uTargetAction) override;
  void removeRequestPropagation(Context* pContext, const String& strRequestId,
                                unsigned int uSourceAction, const String& strRelationshipId,
                                unsigned int nRelationshipDir,
                                unsigned int fIncludingSubRels) override;
  void addRelationshipDependency(Context* pContext, const String& strConditionId,
                                 unsigned int nRelationshipDir, unsigned int nRelation,
                                 unsigned int nStateModel, unsigned int uEvaluationRank) override;
  void removeRelationshipDependency(Context* pContext, const String& strConditionId,
                                    unsigned int nRelationshipDir) override;
  void addRelationshipCondition(Context* pContext, const String& strConditionId,
                                const String& strRelationshipId, unsigned int nRelationshipDir,
                                unsigned int nStateModel, unsigned int uEvaluationRank,
                                const ArrayOfStrings* pArrayOfStrings) override;
  void removeRelationshipCondition(Context* pContext, const String& strConditionId,
                                   const String& strRelationshipId,
                                   unsigned int nRelationshipDir) override;
  void addRelationshipConditionOperator(Context* pContext, const String& strConditionId,
                                        const String& strRelationshipId,
                                        unsigned int nRelationshipDir,
                                        const ArrayOfOperators* pArrayOfOperators) override;
  void addAgentRole(Context* pContext, const String& strRoleId, unsigned int fShared,
                    unsigned int nDisconnectAction, const String& strRequiredTriggerId) override;
  void removeAgentRole(Context* pContext, const String& strRoleId) override;
  void addAgentOrder(Context* pContext, const String& strRoleId, unsigned int uAction,
                     unsigned int uCounterMask, const String& strLockRequestId,
                     const String& strDescription, const ArrayOfStrings* pArrayOfOrderVarIds,
                     const ArrayOfStrings* pArrayOfResetVarIds) override;
  void removeAgentOrder(Context* pContext, const String& strRoleId, unsigned int uAction) override;
  void createResource(Context* pContext, const String& strResourceId) override;
  void destroyResource(Context* pContext) override;
  void addRelationship(Context* pContext, const String& strRelationshipId,
                       const String& strSupportingResourceId) override;
  void removeRelationship(Context* pContext, const String& strRelationshipId,
                          const String& strSupportingResourceId, int fIncludingSubRels) override;
  void linkToTrigger(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void unlinkFromTrigger(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void createTrigger(Context* pContext, const String& strTriggerId,
                     const String& strDescription) override;
  void destroyTrigger(Context* pContext, const String& strTriggerId) override;
  void createCorrelation(Context* pContext, const String& strTriggerId,
                         const String& strCorrelationId, unsigned int nStateModel,
                         unsigned int uEvaluationRank,
                         const ArrayOfStrings* pArrayOfStrings) override;
  void destroyCorrelation(Context* pContext, const String& strTriggerId,
                          const String& strCorrelationId) override;
  void addCorrelationOperator(Context* pContext, const String& strTriggerId,
                              const String& strCorrelationId,
                              const ArrayOfOperators* pArrayOfOperators) override;
  void assignCorrelationAction(Context* pContext, const String& strTriggerId,
                               const String& strCorrelationId, const String& strSatisfiedActionId,
                               const String& strNonSatisfiedActionId) override;
  void assignCorrelationHistory(Context* pContext, const String& strTriggerId,
                                const String& strCorrelationId,
                                const String& strSatisfiedHistoryMsg,
                                const String& strNonSatisfiedHistoryMsg,
                                const String& strUnevaluatedHistoryMsg) override;
  void assignTriggerAction(Context* pContext, const String& strTriggerId,
                           const String& strSetupActionId,
                           const String& strCleanupActionId) override;
  void createGroup(Context* pContext, const String& strGroupTypeId,
                   const String& strGroupResourceId) override;
  void addGroupMember(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void removeGroupMember(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void addVariableHistory(Context* pContext, const String& strVariableId,
                          const ArrayOfVarHistoryMsgs* pArrayOfVarHistoryMsgs) override;
  void removeVariableHistory(Context* pContext, const String& strVariableId,
                             const ArrayOfUInts* pArrayOfUInts) override;
  void addMessage(Context* pContext, const String& strMessageId, const String& strMessageText,
                  const ArrayOfStrings* pArrayOfStrings) override;
  void removeMessage(Context* pContext, const ArrayOfStrings* pArrayOfStrings) override;
  void loadMessage(Context* pContext, const ArrayOfUInts* pArrayOfUInts) override;
  void createTimer(Context* pContext, const String& strTimerId, const String& strDescription,
                   const String& strActionId, const String& strDelayVariableId,
                   const String& strStopDateVariableId, const String& strStopTimeVariableId,
                   const String& strTimeRefVariableId, const String& strVariableResourceId,
                   unsigned int uModifiers) override;
  void destroyTimer(Context* pContext, const String& strTimerId) override;
  void addRelationshipClass(Context* pContext, const String& strClassId,
                            const ArrayOfRelSpecs* pArrayOfRelSpecs) override;
  void removeRelationshipClass(Context* pContext, const String& strClassId,
                               const ArrayOfRelSpecs* pArrayOfRelSpecs) override;
  void setTimeRef(Context* pContext, const String& strTimeRefId, const String& strDescription,
                  unsigned int uOffsetFromGMT) override;
  void removeTimeRef(Context* pContext, const String& strTimeRefId) override;
  void defineEvent(Context* pContext, unsigned int uEventFamilyId, unsigned int uEventTypeId,
                   const ArrayOfEventDataDescrs* pArrayOfEventDataDescrs) override;
  void undefineEvent(Context* pContext, unsigned int uEventFamilyId,
                     unsigned int uEventTypeId) override;
  void setSchedule(Context* pContext, unsigned int uType, const String& strScheduleId,
                   const ArrayOfIntervals* pArrayOfIntervals) override;
  void destroySchedule(Context* pContext, const String& strScheduleId) override;
  void querySchedule(Context* pContext, unsigned int uTableId,
                     const String& strScheduleId) override;
  void destroyOverride(Context* pContext, unsigned int uType, const String& strScheduleId,
                       const ArrayOfDates* pArrayOfDates) override;
  void queryOverride(Context* pContext, unsigned int uTableId, unsigned int uType,
                     const String& strScheduleId, unsigned int uDate,
                     unsigned int uNumOfDays) override;
  void dstSwitched(Context* pContext, long offsetDiff) override;
  void readConfiguration(Context* pContext, const String& strConfigLocation,
                         const String& strConfigId, unsigned int uAction,
                         unsigned int uActionArgs) override;
  void applyConfiguration(Context* pContext, unsigned int uAction) override;
  void reset(Context* pContext) override;
  void startProcessing(Context* pContext) override;
  void stopProcessing(Context* pContext) override;
  void recordDiagInfoSnapshot(Context* pContext, const String& strDestination) override;
  void startDiagInfoRecording(Context* pContext, const String& strDestination) override;
  void stopDiagInfoRecording(Context* pContext) override;
  void enableQueueProcessing(Context* pContext, unsigned int uQueueId) override;
  void disableQueueProcessing(Context* pContext, unsigned int uQueueId) override;
};
