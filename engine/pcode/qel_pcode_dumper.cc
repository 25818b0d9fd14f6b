// The dumper's operations: each writes its parameters, in operation order, in the text of their
// forms, with the value names below for flags and enumerations.
#include "engine/pcode/qel_pcode_dumper.h"

#include "engine/pcode/qel_pcode_context.h"

namespace {

using Context = QelPCode::Interpreter::Context;

const char* conditionText(unsigned int uCondition) {
  switch (uCondition) {
    case 0: return "UNCONDITIONAL";
    case 1: return "NO-RESOURCES-SELECTED";
    case 2: return "SOME-RESOURCES-SELECTED";
    case 3: return "NO-AGENTS-SELECTED";
    case 4: return "SOME-AGENTS-SELECTED";
    case 0x10000001: return "USER1";
    case 0x10000002: return "USER2";
    case 0x10000003: return "USER3";
    case 0x10000004: return "USER4";
    default: return "?????";
  }
}

const char* subRelsText(unsigned int f) { return f != 0 ? "WITH-SUBRELS" : "WITHOUT-SUBRELS"; }
const char* directionText(unsigned int n) { return n != 0 ? "BACKWARD" : "FORWARD"; }
const char* stateModelText(unsigned int n) {
  return n == 0 ? "TWO-STATE" : (n == 1 ? "THREE-STATE" : "NUMERIC");
}

void dumpBranch(Context* pContext, unsigned int uCondition, const QelDataVector::String& label,
                unsigned int uInstruction) {
  pContext->dumpInstructionParam(conditionText(uCondition), 1);
  if (label.isNull()) {
    pContext->dumpInstructionParam("EXIT-PROCEDURE", 1);
    return;
  }
  IString target(uInstruction);
  target += ".";
  target += label.getText();
  pContext->dumpInstructionParam(target.c_str(), 1);
}

}  // namespace

void QelPCode::Dumper::footprint(Context* pContext, const char* szFootprint) {
  pContext->dumpInstructionParam(szFootprint, 0);
}

void QelPCode::Dumper::setWarningSuppression(Context* pContext, unsigned int uInstructionCode,
                                             unsigned int fSuppressWarning,
                                             const ArrayOfUInts* pArrayOfUInts) {
  pContext->dumpInstructionParam(uInstructionCode);
  pContext->dumpInstructionParam(fSuppressWarning != 0 ? "SUPPRESS" : "ENABLE", 1);
  pContext->dumpInstructionParam(pArrayOfUInts);
}

void QelPCode::Dumper::addGlobalProcedure(Context* pContext, const String& strProcedureId,
                                          unsigned int uEvaluationRank) {
  pContext->dumpInstructionParam(strProcedureId);
  pContext->dumpInstructionParam(uEvaluationRank);
}

void QelPCode::Dumper::removeGlobalProcedure(Context* pContext,
                                             const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::evaluate(Context*) {}

void QelPCode::Dumper::branch(Context* pContext, unsigned int uCondition, const String& strLabelId,
                              unsigned int, unsigned int uInstruction) {
  dumpBranch(pContext, uCondition, strLabelId, uInstruction);
}

void QelPCode::Dumper::branchLabel(Context* pContext, const String& strLabelId) {
  pContext->dumpInstructionParam(strLabelId);
}

void QelPCode::Dumper::setUserBranchCondition(Context* pContext, unsigned int uCondition,
                                              unsigned int uConditionValue) {
  pContext->dumpInstructionParam(conditionText(uCondition), 1);
  pContext->dumpInstructionParam(uConditionValue != 0 ? "TRUE" : "FALSE", 1);
}

void QelPCode::Dumper::clearResourceSelection(Context*) {}

void QelPCode::Dumper::addByName(Context* pContext, const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::removeByName(Context* pContext, const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::addByRelationship(Context* pContext, unsigned int fIncludingSubRels,
                                         unsigned int nDepth,
                                         const ArrayOfRelSpecs* pArrayOfRelSpecs) {
  pContext->dumpInstructionParam(subRelsText(fIncludingSubRels), 1);
  pContext->dumpInstructionParam(nDepth != 0 ? "ONLY-CHILDREN" : "ALL", 1);
  pContext->dumpInstructionParam(pArrayOfRelSpecs, 0);
}

void QelPCode::Dumper::removeByRelationship(Context* pContext, unsigned int fIncludingSubRels,
                                            unsigned int nDepth,
                                            const ArrayOfRelSpecs* pArrayOfRelSpecs) {
  pContext->dumpInstructionParam(subRelsText(fIncludingSubRels), 1);
  pContext->dumpInstructionParam(nDepth != 0 ? "ONLY-CHILDREN" : "ALL", 1);
  pContext->dumpInstructionParam(pArrayOfRelSpecs, 0);
}

void QelPCode::Dumper::addByRole(Context* pContext, const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::removeByRole(Context* pContext, const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::clearAgentSelection(Context*) {}

void QelPCode::Dumper::selectAgentByName(Context* pContext, const String& strAgentId) {
  pContext->dumpInstructionParam(strAgentId);
}

void QelPCode::Dumper::selectAsAgent(Context*) {}

void QelPCode::Dumper::filterByResourceName(Context* pContext,
                                            const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::filterByNumVariable(Context* pContext,
                                           const ArrayOfNumVars* pArrayOfNumVars) {
  pContext->dumpInstructionParam(pArrayOfNumVars);
}

void QelPCode::Dumper::filterByTxtVariable(Context* pContext,
                                           const ArrayOfTxtVars* pArrayOfTxtVars) {
  pContext->dumpInstructionParam(pArrayOfTxtVars);
}

void QelPCode::Dumper::filterByVariable(Context* pContext, const ArrayOfVars* pArrayOfVars) {
  pContext->dumpInstructionParam(pArrayOfVars);
}

void QelPCode::Dumper::filterByResourceNature(Context* pContext,
                                              const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::setVariable(Context* pContext, const ArrayOfVars* pArrayOfVars) {
  pContext->dumpInstructionParam(pArrayOfVars);
}

void QelPCode::Dumper::setNumVariable(Context* pContext, const ArrayOfNumVars* pArrayOfNumVars) {
  pContext->dumpInstructionParam(pArrayOfNumVars);
}

void QelPCode::Dumper::setTxtVariable(Context* pContext, const ArrayOfTxtVars* pArrayOfTxtVars) {
  pContext->dumpInstructionParam(pArrayOfTxtVars);
}

void QelPCode::Dumper::addRequest(Context* pContext, const String& strRequestId,
                                  const String& strRequestSourceId, unsigned int uAction,
                                  unsigned int uPriority, unsigned int uModifiers,
                                  unsigned int uTimeoutDate, unsigned int uTimeoutTime,
                                  unsigned int uExpiredDate, unsigned int uExpiredTime,
                                  const String& strExpiredTimeRefId,
                                  const ArrayOfVars* pArrayOfVars) {
  pContext->dumpInstructionParam(strRequestId);
  pContext->dumpInstructionParam(strRequestSourceId);
  pContext->dumpInstructionParam(uAction);
  pContext->dumpInstructionParam(uPriority);
  pContext->dumpInstructionParam(uModifiers);
  pContext->dumpTimeout(uTimeoutDate, uTimeoutTime);
  pContext->dumpTimeout(uExpiredDate, uExpiredTime);
  pContext->dumpInstructionParam(strExpiredTimeRefId);
  pContext->dumpInstructionParam(pArrayOfVars);
}

void QelPCode::Dumper::generateRequest(
    Context* pContext, const String& strVarIdRequestId, const String& strVarIdRequestSourceId,
    const String& strVarIdOrderId, const String& strVarIdPriority, const String& strVarIdModifiers,
    const String& strVarIdTimeoutDate, const String& strVarIdTimeoutTime,
    const String& strVarIdExpiredDate, const String& strVarIdExpiredTime,
    const String& strVarIdExpiredTimeRefId, const ArrayOfTxtVars* pArrayOfTxtVars) {
  pContext->dumpInstructionParam(strVarIdRequestId);
  pContext->dumpInstructionParam(strVarIdRequestSourceId);
  pContext->dumpInstructionParam(strVarIdOrderId);
  pContext->dumpInstructionParam(strVarIdPriority);
  pContext->dumpInstructionParam(strVarIdModifiers);
  pContext->dumpInstructionParam(strVarIdTimeoutDate);
  pContext->dumpInstructionParam(strVarIdTimeoutTime);
  pContext->dumpInstructionParam(strVarIdExpiredDate);
  pContext->dumpInstructionParam(strVarIdExpiredTime);
  pContext->dumpInstructionParam(strVarIdExpiredTimeRefId);
  pContext->dumpInstructionParam(pArrayOfTxtVars);
}

void QelPCode::Dumper::removeRequest(Context* pContext, const String& strRequestId,
                                     const String& strRequestSource) {
  pContext->dumpInstructionParam(strRequestId);
  pContext->dumpInstructionParam(strRequestSource);
}

void QelPCode::Dumper::copyVariable(Context* pContext,
                                    const ArrayOfCopyVarSpecs* pArrayOfCopyVarSpecs) {
  pContext->dumpInstructionParam(pArrayOfCopyVarSpecs);
}

void QelPCode::Dumper::removeWinningRequest(Context* pContext, const String& strRequestId) {
  pContext->dumpInstructionParam(strRequestId);
}

void QelPCode::Dumper::satisfyWinningRequest(Context* pContext, const String& strRequestId) {
  pContext->dumpInstructionParam(strRequestId);
}

void QelPCode::Dumper::lockWinningRequest(Context* pContext, const String& strRequestId) {
  pContext->dumpInstructionParam(strRequestId);
}

void QelPCode::Dumper::unlockWinningRequest(Context* pContext, const String& strRequestId) {
  pContext->dumpInstructionParam(strRequestId);
}

void QelPCode::Dumper::setTransientVariable(Context* pContext, unsigned int fIgnoreVariableChange,
                                            const ArrayOfVars* pArrayOfVars) {
  pContext->dumpInstructionParam(fIgnoreVariableChange != 0 ? "IGNORE-CHANGE" : "PROCESS-CHANGE",
                                 1);
  pContext->dumpInstructionParam(pArrayOfVars);
}

void QelPCode::Dumper::filterRequestsByNumVariable(Context* pContext, const String& strRequestId,
                                                   const ArrayOfNumVars* pArrayOfNumVars) {
  pContext->dumpInstructionParam(strRequestId);
  pContext->dumpInstructionParam(pArrayOfNumVars);
}

void QelPCode::Dumper::filterRequestsByTxtVariable(Context* pContext, const String& strRequestId,
                                                   const ArrayOfTxtVars* pArrayOfTxtVars) {
  pContext->dumpInstructionParam(strRequestId);
  pContext->dumpInstructionParam(pArrayOfTxtVars);
}

void QelPCode::Dumper::filterRequestsByVariable(Context* pContext, const String& strRequestId,
                                                const ArrayOfVars* pArrayOfVars) {
  pContext->dumpInstructionParam(strRequestId);
  pContext->dumpInstructionParam(pArrayOfVars);
}

void QelPCode::Dumper::queryData(Context* pContext, const TableDescriptor* pTableDescriptor) {
  pContext->dumpInstructionParam(pTableDescriptor, 1);
}

void QelPCode::Dumper::queryMoreData(Context* pContext, unsigned int uTableId) {
  pContext->dumpInstructionParam(uTableId);
}

void QelPCode::Dumper::defineQuery(Context* pContext, const TableDescriptor* pTableDescriptor) {
  pContext->dumpInstructionParam(pTableDescriptor, 1);
}

void QelPCode::Dumper::queryRelationshipPartners(Context* pContext, unsigned int uTableId,
                                                 unsigned int fIncludingSubRels,
                                                 const ArrayOfRelSpecs* pArrayOfRelSpecs) {
  pContext->dumpInstructionParam(uTableId);
  pContext->dumpInstructionParam(subRelsText(fIncludingSubRels), 1);
  pContext->dumpInstructionParam(pArrayOfRelSpecs, 0);
}

void QelPCode::Dumper::queryHistory(Context* pContext, unsigned int uTableId, unsigned int uToken,
                                    unsigned int uBegDate, unsigned int uBegTime,
                                    unsigned int uEndDate, unsigned int uEndTime,
                                    unsigned int fForSelectedResources) {
  pContext->dumpInstructionParam(uTableId);
  pContext->dumpInstructionParam(uToken);
  pContext->dumpTimeout(uBegDate, uBegTime);
  pContext->dumpTimeout(uEndDate, uEndTime);
  pContext->dumpInstructionParam(
      fForSelectedResources == 2 ? "GLOBAL"
                                 : (fForSelectedResources == 1 ? "FOR-SELECTED-RESOURCES" : "ALL"),
      1);
}

void QelPCode::Dumper::queryTriggerUsage(Context* pContext, unsigned int uTableId,
                                         const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(uTableId);
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::queryTriggerCorrelations(Context* pContext, unsigned int uTableId,
                                                const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(uTableId);
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::sendOrder(Context* pContext, const String& strRoleId, unsigned int uAction) {
  pContext->dumpInstructionParam(strRoleId);
  pContext->dumpInstructionParam(uAction);
}

void QelPCode::Dumper::sendMessage(Context* pContext, const String& strMessageId,
                                   const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(strMessageId);
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::sendResourceMessage(Context* pContext, const String& strMessageId,
                                           const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(strMessageId);
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::setGroupPolicy(Context* pContext, const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::setGroupMemberPolicy(Context* pContext, const String& strGroupMemberId,
                                            const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(strGroupMemberId);
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::recordHistory(Context* pContext, const String& strHistoryMsg) {
  pContext->dumpInstructionParam(strHistoryMsg);
}

void QelPCode::Dumper::recordResourceHistory(Context* pContext, const String& strHistoryMsg) {
  pContext->dumpInstructionParam(strHistoryMsg);
}

void QelPCode::Dumper::recordVariableHistory(Context* pContext, const String& strVariableId) {
  pContext->dumpInstructionParam(strVariableId);
}

void QelPCode::Dumper::recordWinningVoteHistory(Context* pContext, const String& strRequestId) {
  pContext->dumpInstructionParam(strRequestId);
}

void QelPCode::Dumper::queryHistoryLogData(Context* pContext, unsigned int uTableId,
                                           unsigned int fForSelectedResources) {
  pContext->dumpInstructionParam(uTableId);
  pContext->dumpInstructionParam(fForSelectedResources == 1 ? "*" : "FOR-SELECTED-RESOURCES", 1);
}

void QelPCode::Dumper::startTimer(Context* pContext, const String& strTimerId,
                                  unsigned int uStopDate, unsigned int uStopTime,
                                  const String& strTimeRefId) {
  pContext->dumpInstructionParam(strTimerId);
  if (uStopDate < 3) {
    pContext->dumpInstructionParam(uStopDate);
    pContext->dumpInstructionParam(uStopTime);
  } else {
    pContext->dumpTimeout(uStopDate, uStopTime);
  }
  pContext->dumpInstructionParam(strTimeRefId);
}

void QelPCode::Dumper::stopTimer(Context* pContext, const String& strTimerId) {
  pContext->dumpInstructionParam(strTimerId);
}

void QelPCode::Dumper::bind(Context*) {}

void QelPCode::Dumper::unbind(Context*) {}

void QelPCode::Dumper::activateEventStream(Context* pContext, unsigned int uEventFamilyId,
                                           const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(uEventFamilyId);
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::deactivateEventStream(Context* pContext, unsigned int uEventFamilyId,
                                             const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(uEventFamilyId);
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::generateEvent(Context* pContext, unsigned int uEventFamilyId,
                                     unsigned int uEventTypeId) {
  pContext->dumpInstructionParam(uEventFamilyId);
  pContext->dumpInstructionParam(uEventTypeId);
}

void QelPCode::Dumper::generateRequestEvent(Context* pContext, const String& strRequestId) {
  pContext->dumpInstructionParam(strRequestId);
}

void QelPCode::Dumper::createAgent(Context* pContext, const String& strAgentId) {
  pContext->dumpInstructionParam(strAgentId);
}

void QelPCode::Dumper::disconnectAgent(Context* pContext, unsigned int uReason,
                                       const String& strReason) {
  pContext->dumpInstructionParam(uReason);
  pContext->dumpInstructionParam(strReason);
}

void QelPCode::Dumper::linkToAgent(Context* pContext, const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::unlinkFromAgent(Context* pContext, const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::updateConfiguration(Context* pContext, unsigned int nUpdateMode,
                                           const String& strConfigSourceId) {
  pContext->dumpInstructionParam(nUpdateMode == 1 ? "PARTIAL" : "COMPLETE", 1);
  pContext->dumpInstructionParam(strConfigSourceId);
}

void QelPCode::Dumper::completeConfiguration(Context*) {}

void QelPCode::Dumper::deleteConfiguration(Context* pContext, const String& strConfigSourceId) {
  pContext->dumpInstructionParam(strConfigSourceId);
}

void QelPCode::Dumper::setClusterName(Context* pContext, const String& strClusterName) {
  pContext->dumpInstructionParam(strClusterName);
}

void QelPCode::Dumper::addRequestPropagation(Context* pContext, const String& strRequestId,
                                             unsigned int uSourceAction,
                                             const String& strRelationshipId,
                                             unsigned int nRelationshipDir,
                                             unsigned int fIncludingSubRels,
                                             unsigned int uTargetAction) {
  pContext->dumpInstructionParam(strRequestId);
  pContext->dumpInstructionParam(uSourceAction);
  pContext->dumpInstructionParam(strRelationshipId);
  pContext->dumpInstructionParam(directionText(nRelationshipDir), 1);
  pContext->dumpInstructionParam(subRelsText(fIncludingSubRels), 1);
  pContext->dumpInstructionParam(uTargetAction);
}

void QelPCode::Dumper::removeRequestPropagation(Context* pContext, const String& strRequestId,
                                                unsigned int uSourceAction,
                                                const String& strRelationshipId,
                                                unsigned int nRelationshipDir,
                                                unsigned int fIncludingSubRels) {
  pContext->dumpInstructionParam(strRequestId);
  pContext->dumpInstructionParam(uSourceAction);
  pContext->dumpInstructionParam(strRelationshipId);
  pContext->dumpInstructionParam(directionText(nRelationshipDir), 1);
  pContext->dumpInstructionParam(subRelsText(fIncludingSubRels), 1);
}

void QelPCode::Dumper::addRelationshipDependency(Context* pContext, const String& strConditionId,
                                                 unsigned int nRelationshipDir,
                                                 unsigned int nRelation, unsigned int nStateModel,
                                                 unsigned int uEvaluationRank) {
  pContext->dumpInstructionParam(strConditionId);
  pContext->dumpInstructionParam(directionText(nRelationshipDir), 1);
  pContext->dumpInstructionParam(nRelation);
  pContext->dumpInstructionParam(stateModelText(nStateModel), 1);
  pContext->dumpInstructionParam(uEvaluationRank);
}

void QelPCode::Dumper::removeRelationshipDependency(Context* pContext, const String& strConditionId,
                                                    unsigned int nRelationshipDir) {
  pContext->dumpInstructionParam(strConditionId);
  pContext->dumpInstructionParam(directionText(nRelationshipDir), 1);
}

void QelPCode::Dumper::addRelationshipCondition(Context* pContext, const String& strConditionId,
                                                const String& strRelationshipId,
                                                unsigned int nRelationshipDir,
                                                unsigned int nStateModel,
                                                unsigned int uEvaluationRank,
                                                const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(strConditionId);
  pContext->dumpInstructionParam(strRelationshipId);
  pContext->dumpInstructionParam(directionText(nRelationshipDir), 1);
  pContext->dumpInstructionParam(stateModelText(nStateModel), 1);
  pContext->dumpInstructionParam(uEvaluationRank);
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::removeRelationshipCondition(Context* pContext, const String& strConditionId,
                                                   const String& strRelationshipId,
                                                   unsigned int nRelationshipDir) {
  pContext->dumpInstructionParam(strConditionId);
  pContext->dumpInstructionParam(strRelationshipId);
  pContext->dumpInstructionParam(directionText(nRelationshipDir), 1);
}

void QelPCode::Dumper::addRelationshipConditionOperator(Context* pContext,
                                                        const String& strConditionId,
                                                        const String& strRelationshipId,
                                                        unsigned int nRelationshipDir,
                                                        const ArrayOfOperators* pArrayOfOperators) {
  pContext->dumpInstructionParam(strConditionId);
  pContext->dumpInstructionParam(strRelationshipId);
  pContext->dumpInstructionParam(directionText(nRelationshipDir), 1);
  pContext->dumpInstructionParam(pArrayOfOperators);
}

void QelPCode::Dumper::addAgentRole(Context* pContext, const String& strRoleId,
                                    unsigned int fShared, unsigned int nDisconnectAction,
                                    const String& strRequiredTriggerId) {
  pContext->dumpInstructionParam(strRoleId);
  pContext->dumpInstructionParam(fShared != 0 ? "SHARED" : "NON-SHARED:", 1);
  pContext->dumpInstructionParam(nDisconnectAction);
  pContext->dumpInstructionParam(strRequiredTriggerId);
}

void QelPCode::Dumper::removeAgentRole(Context* pContext, const String& strRoleId) {
  pContext->dumpInstructionParam(strRoleId);
}

void QelPCode::Dumper::addAgentOrder(Context* pContext, const String& strRoleId,
                                     unsigned int uAction, unsigned int uCounterMask,
                                     const String& strLockRequestId, const String& strDescription,
                                     const ArrayOfStrings* pArrayOfOrderVarIds,
                                     const ArrayOfStrings* pArrayOfResetVarIds) {
  pContext->dumpInstructionParam(strRoleId);
  pContext->dumpInstructionParam(uAction);
  pContext->dumpInstructionParam(uCounterMask);
  pContext->dumpInstructionParam(strLockRequestId);
  pContext->dumpInstructionParam(strDescription);
  pContext->dumpInstructionParam(pArrayOfOrderVarIds);
  pContext->dumpInstructionParam(pArrayOfResetVarIds);
}

void QelPCode::Dumper::removeAgentOrder(Context* pContext, const String& strRoleId,
                                        unsigned int uAction) {
  pContext->dumpInstructionParam(strRoleId);
  pContext->dumpInstructionParam(uAction);
}

void QelPCode::Dumper::createResource(Context* pContext, const String& strResourceId) {
  pContext->dumpInstructionParam(strResourceId);
}

void QelPCode::Dumper::destroyResource(Context*) {}

void QelPCode::Dumper::addRelationship(Context* pContext, const String& strRelationshipId,
                                       const String& strSupportingResourceId) {
  pContext->dumpInstructionParam(strRelationshipId);
  pContext->dumpInstructionParam(strSupportingResourceId);
}

void QelPCode::Dumper::removeRelationship(Context* pContext, const String& strRelationshipId,
                                          const String& strSupportingResourceId,
                                          int fIncludingSubRels) {
  pContext->dumpInstructionParam(strRelationshipId);
  pContext->dumpInstructionParam(strSupportingResourceId);
  pContext->dumpInstructionParam(subRelsText(fIncludingSubRels), 1);
}

void QelPCode::Dumper::linkToTrigger(Context* pContext, const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::unlinkFromTrigger(Context* pContext, const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::createTrigger(Context* pContext, const String& strTriggerId,
                                     const String& strDescription) {
  pContext->dumpInstructionParam(strTriggerId);
  pContext->dumpInstructionParam(strDescription);
}

void QelPCode::Dumper::destroyTrigger(Context* pContext, const String& strTriggerId) {
  pContext->dumpInstructionParam(strTriggerId);
}

void QelPCode::Dumper::createCorrelation(Context* pContext, const String& strTriggerId,
                                         const String& strCorrelationId, unsigned int nStateModel,
                                         unsigned int uEvaluationRank,
                                         const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(strTriggerId);
  pContext->dumpInstructionParam(strCorrelationId);
  pContext->dumpInstructionParam(stateModelText(nStateModel), 1);
  pContext->dumpInstructionParam(uEvaluationRank);
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::destroyCorrelation(Context* pContext, const String& strTriggerId,
                                          const String& strCorrelationId) {
  pContext->dumpInstructionParam(strTriggerId);
  pContext->dumpInstructionParam(strCorrelationId);
}

void QelPCode::Dumper::addCorrelationOperator(Context* pContext, const String& strTriggerId,
                                              const String& strCorrelationId,
                                              const ArrayOfOperators* pArrayOfOperators) {
  pContext->dumpInstructionParam(strTriggerId);
  pContext->dumpInstructionParam(strCorrelationId);
  pContext->dumpInstructionParam(pArrayOfOperators);
}

void QelPCode::Dumper::assignCorrelationAction(Context* pContext, const String& strTriggerId,
                                               const String& strCorrelationId,
                                               const String& strSatisfiedActionId,
                                               const String& strNonSatisfiedActionId) {
  pContext->dumpInstructionParam(strTriggerId);
  pContext->dumpInstructionParam(strCorrelationId);
  pContext->dumpInstructionParam(strSatisfiedActionId);
  pContext->dumpInstructionParam(strNonSatisfiedActionId);
}

void QelPCode::Dumper::assignCorrelationHistory(Context* pContext, const String& strTriggerId,
                                                const String& strCorrelationId,
                                                const String& strSatisfiedHistoryMsg,
                                                const String& strNonSatisfiedHistoryMsg,
                                                const String& strUnevaluatedHistoryMsg) {
  pContext->dumpInstructionParam(strTriggerId);
  pContext->dumpInstructionParam(strCorrelationId);
  pContext->dumpInstructionParam(strSatisfiedHistoryMsg);
  pContext->dumpInstructionParam(strNonSatisfiedHistoryMsg);
  pContext->dumpInstructionParam(strUnevaluatedHistoryMsg);
}

void QelPCode::Dumper::assignTriggerAction(Context* pContext, const String& strTriggerId,
                                           const String& strSetupActionId,
                                           const String& strCleanupActionId) {
  pContext->dumpInstructionParam(strTriggerId);
  pContext->dumpInstructionParam(strSetupActionId);
  pContext->dumpInstructionParam(strCleanupActionId);
}

void QelPCode::Dumper::createGroup(Context* pContext, const String& strGroupTypeId,
                                   const String& strGroupResourceId) {
  pContext->dumpInstructionParam(strGroupTypeId);
  pContext->dumpInstructionParam(strGroupResourceId);
}

void QelPCode::Dumper::addGroupMember(Context* pContext, const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::removeGroupMember(Context* pContext, const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::addVariableHistory(Context* pContext, const String& strVariableId,
                                          const ArrayOfVarHistoryMsgs* pArrayOfVarHistoryMsgs) {
  pContext->dumpInstructionParam(strVariableId);
  pContext->dumpInstructionParam(pArrayOfVarHistoryMsgs);
}

void QelPCode::Dumper::removeVariableHistory(Context* pContext, const String& strVariableId,
                                             const ArrayOfUInts* pArrayOfUInts) {
  pContext->dumpInstructionParam(strVariableId);
  pContext->dumpInstructionParam(pArrayOfUInts);
}

void QelPCode::Dumper::addMessage(Context* pContext, const String& strMessageId,
                                  const String& strMessageText,
                                  const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(strMessageId);
  pContext->dumpInstructionParam(strMessageText);
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::removeMessage(Context* pContext, const ArrayOfStrings* pArrayOfStrings) {
  pContext->dumpInstructionParam(pArrayOfStrings);
}

void QelPCode::Dumper::loadMessage(Context* pContext, const ArrayOfUInts* pArrayOfUInts) {
  pContext->dumpInstructionParam(pArrayOfUInts);
}

void QelPCode::Dumper::createTimer(Context* pContext, const String& strTimerId,
                                   const String& strDescription, const String& strActionId,
                                   const String& strDelayVariableId,
                                   const String& strStopDateVariableId,
                                   const String& strStopTimeVariableId,
                                   const String& strTimeRefVariableId,
                                   const String& strVariableResourceId, unsigned int uModifiers) {
  pContext->dumpInstructionParam(strTimerId);
  pContext->dumpInstructionParam(strDescription);
  pContext->dumpInstructionParam(strActionId);
  pContext->dumpInstructionParam(strDelayVariableId);
  pContext->dumpInstructionParam(strStopDateVariableId);
  pContext->dumpInstructionParam(strStopTimeVariableId);
  pContext->dumpInstructionParam(strTimeRefVariableId);
  pContext->dumpInstructionParam(strVariableResourceId);
  pContext->dumpInstructionParam(uModifiers);
}

void QelPCode::Dumper::destroyTimer(Context* pContext, const String& strTimerId) {
  pContext->dumpInstructionParam(strTimerId);
}

void QelPCode::Dumper::addRelationshipClass(Context* pContext, const String& strClassId,
                                            const ArrayOfRelSpecs* pArrayOfRelSpecs) {
  pContext->dumpInstructionParam(strClassId);
  pContext->dumpInstructionParam(pArrayOfRelSpecs, 1);
}

void QelPCode::Dumper::removeRelationshipClass(Context* pContext, const String& strClassId,
                                               const ArrayOfRelSpecs* pArrayOfRelSpecs) {
  pContext->dumpInstructionParam(strClassId);
  pContext->dumpInstructionParam(pArrayOfRelSpecs, 1);
}

void QelPCode::Dumper::setTimeRef(Context* pContext, const String& strTimeRefId,
                                  const String& strDescription, unsigned int uOffsetFromGMT) {
  pContext->dumpInstructionParam(strTimeRefId);
  pContext->dumpInstructionParam(strDescription);
  pContext->dumpInstructionParam(uOffsetFromGMT);
}

void QelPCode::Dumper::removeTimeRef(Context* pContext, const String& strTimeRefId) {
  pContext->dumpInstructionParam(strTimeRefId);
}

void QelPCode::Dumper::defineEvent(Context* pContext, unsigned int uEventFamilyId,
                                   unsigned int uEventTypeId,
                                   const ArrayOfEventDataDescrs* pArrayOfEventDataDescrs) {
  pContext->dumpInstructionParam(uEventFamilyId);
  pContext->dumpInstructionParam(uEventTypeId);
  pContext->dumpInstructionParam(pArrayOfEventDataDescrs);
}

void QelPCode::Dumper::undefineEvent(Context* pContext, unsigned int uEventFamilyId,
                                     unsigned int uEventTypeId) {
  pContext->dumpInstructionParam(uEventFamilyId);
  pContext->dumpInstructionParam(uEventTypeId);
}

void QelPCode::Dumper::setSchedule(Context* pContext, unsigned int uType,
                                   const String& strScheduleId,
                                   const ArrayOfIntervals* pArrayOfIntervals) {
  pContext->dumpInstructionParam(uType);
  pContext->dumpInstructionParam(strScheduleId);
  pContext->dumpInstructionParam(pArrayOfIntervals);
}

void QelPCode::Dumper::destroySchedule(Context* pContext, const String& strScheduleId) {
  pContext->dumpInstructionParam(strScheduleId);
}

void QelPCode::Dumper::querySchedule(Context* pContext, unsigned int uTableId,
                                     const String& strScheduleId) {
  pContext->dumpInstructionParam(uTableId);
  pContext->dumpInstructionParam(strScheduleId);
}

void QelPCode::Dumper::destroyOverride(Context* pContext, unsigned int uType,
                                       const String& strScheduleId,
                                       const ArrayOfDates* pArrayOfDates) {
  pContext->dumpInstructionParam(uType);
  pContext->dumpInstructionParam(strScheduleId);
  pContext->dumpInstructionParam(pArrayOfDates);
}

void QelPCode::Dumper::queryOverride(Context* pContext, unsigned int uTableId, unsigned int uType,
                                     const String& strScheduleId, unsigned int uDate,
                                     unsigned int uNumOfDays) {
  pContext->dumpInstructionParam(uTableId);
  pContext->dumpInstructionParam(uType);
  pContext->dumpInstructionParam(strScheduleId);
  pContext->dumpInstructionParam(uDate);
  pContext->dumpInstructionParam(uNumOfDays);
}

void QelPCode::Dumper::dstSwitched(Context*, long) {}

void QelPCode::Dumper::readConfiguration(Context* pContext, const String& strConfigLocation,
                                         const String& strConfigId, unsigned int uAction,
                                         unsigned int uActionArgs) {
  pContext->dumpInstructionParam(strConfigLocation);
  pContext->dumpInstructionParam(strConfigId);
  pContext->dumpInstructionParam(uAction == 0 ? "INITIAL" : (uAction == 1 ? "REFRESH" : "RECOVER"),
                                 1);
  pContext->dumpInstructionParam(uActionArgs);
}

void QelPCode::Dumper::applyConfiguration(Context* pContext, unsigned int uAction) {
  pContext->dumpInstructionParam(uAction == 1 ? "UPDATE" : "CANCEL", 1);
}

void QelPCode::Dumper::reset(Context*) {}

void QelPCode::Dumper::startProcessing(Context*) {}

void QelPCode::Dumper::stopProcessing(Context*) {}

void QelPCode::Dumper::recordDiagInfoSnapshot(Context* pContext, const String& strDestination) {
  pContext->dumpInstructionParam(strDestination);
}

void QelPCode::Dumper::startDiagInfoRecording(Context* pContext, const String& strDestination) {
  pContext->dumpInstructionParam(strDestination);
}

void QelPCode::Dumper::stopDiagInfoRecording(Context*) {}

void QelPCode::Dumper::enableQueueProcessing(Context* pContext, unsigned int uQueueId) {
  pContext->dumpInstructionParam(uQueueId);
}

void QelPCode::Dumper::disableQueueProcessing(Context* pContext, unsigned int uQueueId) {
  pContext->dumpInstructionParam(uQueueId);
}
