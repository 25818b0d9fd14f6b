// QelPCode::Interpreter: the base of every interpreter, one virtual operation per instruction.
//
// The run step of each record decodes its parameters and calls the operation of the context's
// interpreter with the context first, then the parameters in record order: words by value,
// strings by reference, arrays and table descriptors as pointers into the record. Five control
// operations (footprint, setWarningSuppression, branch, branchLabel, setUserBranchCondition) do
// their work here; disableQueueProcessing does nothing; every other base operation reports that
// the instruction does not apply to this interpreter (rcInstructionError,
// rsnUnsupportedInstruction) and the procedure goes on.
// Threads: interpreters hold no state; all state of a run is in the context (engine thread).
// Invariants: slot order is the order of the declarations below.
#pragma once

#include "engine/dv/qel_data_vector.h"
#include "engine/pcode/qel_pcode.h"

// No operation is pure virtual, so the base can be instantiated and a derived class may override
// as few operations as it likes. An override has to repeat the parameter types exactly; otherwise
// it declares a new function that hides the base one, and calls through a base pointer still reach
// the refusal. Marking it "override" makes the compiler catch this. A new operation inserted in
// the middle shifts the slots of those after it.
class QelPCode::Interpreter {
 public:
  // A forward declaration is enough here because the operations take just a pointer. Code that
  // calls a Context member has to include the context header as well.
  class Context;

  using String = QelDataVector::String;
  using TableDescriptor = QelDataVector::TableDescriptor;
  using ArrayOfUInts = QelDataVector::ArrayOfUInts;
  using ArrayOfDates = QelDataVector::ArrayOfDates;
  using ArrayOfStrings = QelDataVector::ArrayOfStrings;
  using ArrayOfVars = QelDataVector::ArrayOfVars;
  using ArrayOfNumVars = QelDataVector::ArrayOfNumVars;
  using ArrayOfTxtVars = QelDataVector::ArrayOfTxtVars;
  using ArrayOfCopyVarSpecs = QelDataVector::ArrayOfCopyVarSpecs;
  using ArrayOfVarHistoryMsgs = QelDataVector::ArrayOfVarHistoryMsgs;
  using ArrayOfEventDataDescrs = QelDataVector::ArrayOfEventDataDescrs;
  using ArrayOfRelSpecs = QelDataVector::ArrayOfRelSpecs;
  using ArrayOfOperators = QelDataVector::ArrayOfOperators;
  using ArrayOfIntervals = QelDataVector::ArrayOfIntervals;

  // There are no data members to initialise.
  Interpreter() = default;
  // Virtual so that deleting a derived interpreter through a base pointer runs the derived
  // destructor. It is declared ahead of the operations; on the common ABIs virtual functions take
  // their slots in declaration order, so moving it below them would shift their positions.
  virtual ~Interpreter() = default;

  // The 128 operations, in slot order.
  virtual void footprint(Context* pContext, const char* szFootprint);
  // A non-zero fSuppressWarning turns the warning off, which is the opposite sense of the flag
  // that Context::enableWarning takes. An override that forwards to the context has to invert it
  // in the same way.
  virtual void setWarningSuppression(Context* pContext, unsigned int uInstructionCode,
                                     unsigned int fSuppressWarning,
                                     const ArrayOfUInts* pArrayOfUInts);
  virtual void addGlobalProcedure(Context* pContext, const String& strProcedureId,
                                  unsigned int uEvaluationRank);
  virtual void removeGlobalProcedure(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void evaluate(Context* pContext);
  // The last two words form the jump target and must be applied together; the label id is not
  // needed for the jump. uCondition 0 stands for an unconditional branch, and an override has to
  // keep that meaning.
  virtual void branch(Context* pContext, unsigned int uCondition, const String& strLabelId,
                      unsigned int uLabelOffset, unsigned int uInstruction);
  // An override must tolerate being reached in normal sequence as well as after a jump.
  virtual void branchLabel(Context* pContext, const String& strLabelId);
  // Condition number first, value second. Both are plain words, so swapping them compiles: (7, 1)
  // sets condition 7 to 1, whereas (1, 7) sets condition 1 to 1, because the value is reduced to 0
  // or 1.
  virtual void setUserBranchCondition(Context* pContext, unsigned int uCondition,
                                      unsigned int uConditionValue);
  virtual void clearResourceSelection(Context* pContext);
  virtual void addByName(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void removeByName(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  // The flag comes before the depth, and the compiler cannot tell them apart. Passing depth 3 and
  // flag 1 in the wrong order gives flag 3, still non-zero, and depth 1, so the mistake shows up
  // just as a smaller reach.
  virtual void addByRelationship(Context* pContext, unsigned int fIncludingSubRels,
                                 unsigned int nDepth, const ArrayOfRelSpecs* pArrayOfRelSpecs);
  virtual void removeByRelationship(Context* pContext, unsigned int fIncludingSubRels,
                                    unsigned int nDepth, const ArrayOfRelSpecs* pArrayOfRelSpecs);
  virtual void addByRole(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void removeByRole(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void clearAgentSelection(Context* pContext);
  virtual void selectAgentByName(Context* pContext, const String& strAgentId);
  virtual void selectAsAgent(Context* pContext);
  virtual void filterByResourceName(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  // The numeric, text and general variants are separate operations with their own names, not
  // overloads. Each takes its own array type, and an override that uses the array type of a
  // sibling does not override anything.
  virtual void filterByNumVariable(Context* pContext, const ArrayOfNumVars* pArrayOfNumVars);
  virtual void filterByTxtVariable(Context* pContext, const ArrayOfTxtVars* pArrayOfTxtVars);
  virtual void filterByVariable(Context* pContext, const ArrayOfVars* pArrayOfVars);
  virtual void filterByResourceNature(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void setVariable(Context* pContext, const ArrayOfVars* pArrayOfVars);
  virtual void setNumVariable(Context* pContext, const ArrayOfNumVars* pArrayOfNumVars);
  virtual void setTxtVariable(Context* pContext, const ArrayOfTxtVars* pArrayOfTxtVars);
  // Seven unsigned words stand in a row: action, priority, modifiers, then date and time of the
  // timeout, then date and time of the expiry. In both pairs the date precedes the time, and a
  // mix-up is not caught by the compiler.
  virtual void addRequest(Context* pContext, const String& strRequestId,
                          const String& strRequestSourceId, unsigned int uAction,
                          unsigned int uPriority, unsigned int uModifiers,
                          unsigned int uTimeoutDate, unsigned int uTimeoutTime,
                          unsigned int uExpiredDate, unsigned int uExpiredTime,
                          const String& strExpiredTimeRefId, const ArrayOfVars* pArrayOfVars);
  // By their names, these strings are ids of variables and not the values themselves: where
  // addRequest takes the priority as a number, this takes the id of a variable for it. The closing
  // array is ArrayOfTxtVars, while addRequest ends with ArrayOfVars.
  virtual void generateRequest(Context* pContext, const String& strVarIdRequestId,
                               const String& strVarIdRequestSourceId, const String& strVarIdOrderId,
                               const String& strVarIdPriority, const String& strVarIdModifiers,
                               const String& strVarIdTimeoutDate, const String& strVarIdTimeoutTime,
                               const String& strVarIdExpiredDate, const String& strVarIdExpiredTime,
                               const String& strVarIdExpiredTimeRefId,
                               const ArrayOfTxtVars* pArrayOfTxtVars);
  // Two strings of the same type, request id first and source second; exchanged arguments compile
  // without complaint.
  virtual void removeRequest(Context* pContext, const String& strRequestId,
                             const String& strRequestSource);
  virtual void copyVariable(Context* pContext, const ArrayOfCopyVarSpecs* pArrayOfCopyVarSpecs);
  virtual void removeWinningRequest(Context* pContext, const String& strRequestId);
  virtual void satisfyWinningRequest(Context* pContext, const String& strRequestId);
  virtual void lockWinningRequest(Context* pContext, const String& strRequestId);
  virtual void unlockWinningRequest(Context* pContext, const String& strRequestId);
  // Unlike setVariable, this has a flag in front of the array, so the two cannot share one
  // override although both take ArrayOfVars.
  virtual void setTransientVariable(Context* pContext, unsigned int fIgnoreVariableChange,
                                    const ArrayOfVars* pArrayOfVars);
  virtual void filterRequestsByNumVariable(Context* pContext, const String& strRequestId,
                                           const ArrayOfNumVars* pArrayOfNumVars);
  virtual void filterRequestsByTxtVariable(Context* pContext, const String& strRequestId,
                                           const ArrayOfTxtVars* pArrayOfTxtVars);
  virtual void filterRequestsByVariable(Context* pContext, const String& strRequestId,
                                        const ArrayOfVars* pArrayOfVars);
  virtual void queryData(Context* pContext, const TableDescriptor* pTableDescriptor);
  // Gets a table id and no descriptor, so whatever is needed to continue a query has to be found
  // again from this number and the context.
  virtual void queryMoreData(Context* pContext, unsigned int uTableId);
  virtual void defineQuery(Context* pContext, const TableDescriptor* pTableDescriptor);
  // Begins with a table id and has no depth, whereas addByRelationship begins with the
  // sub-relationship flag and has one. The type lists are identical, so arguments copied from one
  // call to the other compile but mean something else: (1, 3) is flag 1 and depth 3 there, table 1
  // and flag 3 here.
  virtual void queryRelationshipPartners(Context* pContext, unsigned int uTableId,
                                         unsigned int fIncludingSubRels,
                                         const ArrayOfRelSpecs* pArrayOfRelSpecs);
  // Seven words in a row: table, token, begin date and time, end date and time, and last the flag
  // that limits the query to selected resources. As with the requests, each date stands before its
  // time.
  virtual void queryHistory(Context* pContext, unsigned int uTableId, unsigned int uToken,
                            unsigned int uBegDate, unsigned int uBegTime, unsigned int uEndDate,
                            unsigned int uEndTime, unsigned int fForSelectedResources);
  virtual void queryTriggerUsage(Context* pContext, unsigned int uTableId,
                                 const ArrayOfStrings* pArrayOfStrings);
  virtual void queryTriggerCorrelations(Context* pContext, unsigned int uTableId,
                                        const ArrayOfStrings* pArrayOfStrings);
  virtual void sendOrder(Context* pContext, const String& strRoleId, unsigned int uAction);
  virtual void sendMessage(Context* pContext, const String& strMessageId,
                           const ArrayOfStrings* pArrayOfStrings);
  virtual void sendResourceMessage(Context* pContext, const String& strMessageId,
                                   const ArrayOfStrings* pArrayOfStrings);
  virtual void setGroupPolicy(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void setGroupMemberPolicy(Context* pContext, const String& strGroupMemberId,
                                    const ArrayOfStrings* pArrayOfStrings);
  virtual void recordHistory(Context* pContext, const String& strHistoryMsg);
  virtual void recordResourceHistory(Context* pContext, const String& strHistoryMsg);
  virtual void recordVariableHistory(Context* pContext, const String& strVariableId);
  virtual void recordWinningVoteHistory(Context* pContext, const String& strRequestId);
  // Uses the same flag as queryHistory, but directly behind the table id, since there is no token
  // and no range here.
  virtual void queryHistoryLogData(Context* pContext, unsigned int uTableId,
                                   unsigned int fForSelectedResources);
  // The date precedes the time, and the time reference follows as a string. stopTimer receives
  // just the timer id, so the id alone has to identify a running timer.
  virtual void startTimer(Context* pContext, const String& strTimerId, unsigned int uStopDate,
                          unsigned int uStopTime, const String& strTimeRefId);
  virtual void stopTimer(Context* pContext, const String& strTimerId);
  virtual void bind(Context* pContext);
  virtual void unbind(Context* pContext);
  // Names a whole event family with a list of strings, while generateEvent below takes a family
  // and a type as two adjacent numbers, family first.
  virtual void activateEventStream(Context* pContext, unsigned int uEventFamilyId,
                                   const ArrayOfStrings* pArrayOfStrings);
  virtual void deactivateEventStream(Context* pContext, unsigned int uEventFamilyId,
                                     const ArrayOfStrings* pArrayOfStrings);
  virtual void generateEvent(Context* pContext, unsigned int uEventFamilyId,
                             unsigned int uEventTypeId);
  virtual void generateRequestEvent(Context* pContext, const String& strRequestId);
  virtual void createAgent(Context* pContext, const String& strAgentId);
  // Carries the reason twice, as a number and as text. The base relates neither to the other, so
  // an override cannot assume that they agree.
  virtual void disconnectAgent(Context* pContext, unsigned int uReason, const String& strReason);
  virtual void linkToAgent(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void unlinkFromAgent(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  // The mode comes before the source id. completeConfiguration has no operand besides the context,
  // so an override has to find there which update is being completed; a member of the interpreter
  // would break the rule that interpreters hold no state.
  virtual void updateConfiguration(Context* pContext, unsigned int nUpdateMode,
                                   const String& strConfigSourceId);
  virtual void completeConfiguration(Context* pContext);
  virtual void deleteConfiguration(Context* pContext, const String& strConfigSourceId);
  virtual void setClusterName(Context* pContext, const String& strClusterName);
  virtual void addRequestPropagation(Context* pContext, const String& strRequestId,
                                     unsigned int uSourceAction, const String& strRelationshipId,
                                     unsigned int nRelationshipDir, unsigned int fIncludingSubRels,
                                     unsigned int uTargetAction);
  // Takes the same leading operands as addRequestPropagation but no target action. Two
  // propagations that differ just in their target, say source action 1 with targets 2 and 3,
  // cannot be told apart by this call.
  virtual void removeRequestPropagation(Context* pContext, const String& strRequestId,
                                        unsigned int uSourceAction, const String& strRelationshipId,
                                        unsigned int nRelationshipDir,
                                        unsigned int fIncludingSubRels);
  // Direction, relation, state model and rank are four words in a row. Removal takes the condition
  // id and the direction only, so relation, model and rank do not help to pick out a dependency.
  virtual void addRelationshipDependency(Context* pContext, const String& strConditionId,
                                         unsigned int nRelationshipDir, unsigned int nRelation,
                                         unsigned int nStateModel, unsigned int uEvaluationRank);
  virtual void removeRelationshipDependency(Context* pContext, const String& strConditionId,
                                            unsigned int nRelationshipDir);
  // Condition id, relationship id and direction identify the condition;
  // removeRelationshipCondition and addRelationshipConditionOperator repeat these three in the
  // same order. A change to the identifying operands has to be made in all three operations.
  virtual void addRelationshipCondition(Context* pContext, const String& strConditionId,
                                        const String& strRelationshipId,
                                        unsigned int nRelationshipDir, unsigned int nStateModel,
                                        unsigned int uEvaluationRank,
                                        const ArrayOfStrings* pArrayOfStrings);
  virtual void removeRelationshipCondition(Context* pContext, const String& strConditionId,
                                           const String& strRelationshipId,
                                           unsigned int nRelationshipDir);
  virtual void addRelationshipConditionOperator(Context* pContext, const String& strConditionId,
                                                const String& strRelationshipId,
                                                unsigned int nRelationshipDir,
                                                const ArrayOfOperators* pArrayOfOperators);
  virtual void addAgentRole(Context* pContext, const String& strRoleId, unsigned int fShared,
                            unsigned int nDisconnectAction, const String& strRequiredTriggerId);
  virtual void removeAgentRole(Context* pContext, const String& strRoleId);
  // Ends with two arrays of the same type: the order variables first, the reset variables second.
  // Swapping them compiles and would exchange their roles unnoticed.
  virtual void addAgentOrder(Context* pContext, const String& strRoleId, unsigned int uAction,
                             unsigned int uCounterMask, const String& strLockRequestId,
                             const String& strDescription,
                             const ArrayOfStrings* pArrayOfOrderVarIds,
                             const ArrayOfStrings* pArrayOfResetVarIds);
  // Role and action together name the order. The counter mask and the lock request of
  // addAgentOrder play no part, so two orders with the same role and action would be
  // indistinguishable here.
  virtual void removeAgentOrder(Context* pContext, const String& strRoleId, unsigned int uAction);
  virtual void createResource(Context* pContext, const String& strResourceId);
  virtual void destroyResource(Context* pContext);
  virtual void addRelationship(Context* pContext, const String& strRelationshipId,
                               const String& strSupportingResourceId);
  // fIncludingSubRels is a signed int here, while the other operations with this flag use unsigned
  // int. An override written with unsigned int would not replace this function, and the base
  // refusal would still answer.
  virtual void removeRelationship(Context* pContext, const String& strRelationshipId,
                                  const String& strSupportingResourceId, int fIncludingSubRels);
  virtual void linkToTrigger(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void unlinkFromTrigger(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void createTrigger(Context* pContext, const String& strTriggerId,
                             const String& strDescription);
  virtual void destroyTrigger(Context* pContext, const String& strTriggerId);
  // The trigger id comes before the correlation id, here and in the correlation operations that
  // follow. Both are strings, so a reversed pair is not noticed at compile time.
  virtual void createCorrelation(Context* pContext, const String& strTriggerId,
                                 const String& strCorrelationId, unsigned int nStateModel,
                                 unsigned int uEvaluationRank,
                                 const ArrayOfStrings* pArrayOfStrings);
  virtual void destroyCorrelation(Context* pContext, const String& strTriggerId,
                                  const String& strCorrelationId);
  virtual void addCorrelationOperator(Context* pContext, const String& strTriggerId,
                                      const String& strCorrelationId,
                                      const ArrayOfOperators* pArrayOfOperators);
  // The action for the satisfied case precedes the one for the non-satisfied case.
  // assignCorrelationHistory keeps this order and adds a third text for the unevaluated case.
  virtual void assignCorrelationAction(Context* pContext, const String& strTriggerId,
                                       const String& strCorrelationId,
                                       const String& strSatisfiedActionId,
                                       const String& strNonSatisfiedActionId);
  virtual void assignCorrelationHistory(Context* pContext, const String& strTriggerId,
                                        const String& strCorrelationId,
                                        const String& strSatisfiedHistoryMsg,
                                        const String& strNonSatisfiedHistoryMsg,
                                        const String& strUnevaluatedHistoryMsg);
  // Setup before cleanup: exchanged ids compile and would run the two actions at each other's
  // moment.
  virtual void assignTriggerAction(Context* pContext, const String& strTriggerId,
                                   const String& strSetupActionId,
                                   const String& strCleanupActionId);
  virtual void createGroup(Context* pContext, const String& strGroupTypeId,
                           const String& strGroupResourceId);
  virtual void addGroupMember(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void removeGroupMember(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  virtual void addVariableHistory(Context* pContext, const String& strVariableId,
                                  const ArrayOfVarHistoryMsgs* pArrayOfVarHistoryMsgs);
  // Selects the entries to remove by numbers, although addVariableHistory supplies them as
  // ArrayOfVarHistoryMsgs. An override of both needs a fixed relation between an entry and its
  // number.
  virtual void removeVariableHistory(Context* pContext, const String& strVariableId,
                                     const ArrayOfUInts* pArrayOfUInts);
  virtual void addMessage(Context* pContext, const String& strMessageId,
                          const String& strMessageText, const ArrayOfStrings* pArrayOfStrings);
  virtual void removeMessage(Context* pContext, const ArrayOfStrings* pArrayOfStrings);
  // Takes an array of numbers, whereas addMessage and removeMessage work with string ids, so the
  // same list cannot serve for both.
  virtual void loadMessage(Context* pContext, const ArrayOfUInts* pArrayOfUInts);
  // Eight strings in a row; the last five are, by their names, ids of a delay, stop date, stop
  // time and time reference variable and of the resource involved. startTimer, by contrast,
  // receives its stop date and time directly as words.
  virtual void createTimer(Context* pContext, const String& strTimerId,
                           const String& strDescription, const String& strActionId,
                           const String& strDelayVariableId, const String& strStopDateVariableId,
                           const String& strStopTimeVariableId, const String& strTimeRefVariableId,
                           const String& strVariableResourceId, unsigned int uModifiers);
  virtual void destroyTimer(Context* pContext, const String& strTimerId);
  virtual void addRelationshipClass(Context* pContext, const String& strClassId,
                                    const ArrayOfRelSpecs* pArrayOfRelSpecs);
  virtual void removeRelationshipClass(Context* pContext, const String& strClassId,
                                       const ArrayOfRelSpecs* pArrayOfRelSpecs);
  // The offset is unsigned, so a negative offset would arrive wrapped: -60 becomes 4294967236 in a
  // 32-bit word. An override that calculates with signed offsets has to convert it back first.
  virtual void setTimeRef(Context* pContext, const String& strTimeRefId,
                          const String& strDescription, unsigned int uOffsetFromGMT);
  virtual void removeTimeRef(Context* pContext, const String& strTimeRefId);
  virtual void defineEvent(Context* pContext, unsigned int uEventFamilyId,
                           unsigned int uEventTypeId,
                           const ArrayOfEventDataDescrs* pArrayOfEventDataDescrs);
  virtual void undefineEvent(Context* pContext, unsigned int uEventFamilyId,
                             unsigned int uEventTypeId);
  // The type word stands before the schedule id. destroySchedule has no type, while
  // destroyOverride and queryOverride do have one, so type and id are both available for overrides
  // but not for removing a schedule.
  virtual void setSchedule(Context* pContext, unsigned int uType, const String& strScheduleId,
                           const ArrayOfIntervals* pArrayOfIntervals);
  virtual void destroySchedule(Context* pContext, const String& strScheduleId);
  virtual void querySchedule(Context* pContext, unsigned int uTableId, const String& strScheduleId);
  virtual void destroyOverride(Context* pContext, unsigned int uType, const String& strScheduleId,
                               const ArrayOfDates* pArrayOfDates);
  // Table id and type are adjacent words, followed by the id and then by a start date and a number
  // of days. The extent is a count and not an end date, unlike the range of queryHistory.
  virtual void queryOverride(Context* pContext, unsigned int uTableId, unsigned int uType,
                             const String& strScheduleId, unsigned int uDate,
                             unsigned int uNumOfDays);
  // Signed, so the shift can go either way. The width of long depends on the platform, 32 bits on
  // Windows and 64 bits on common 64-bit Unix systems, so an override should not rely on more than
  // 32 bits.
  virtual void dstSwitched(Context* pContext, long offsetDiff);
  // Location before configuration id, then the action followed by its arguments packed in a single
  // word. applyConfiguration takes an action too, but no arguments for it.
  virtual void readConfiguration(Context* pContext, const String& strConfigLocation,
                                 const String& strConfigId, unsigned int uAction,
                                 unsigned int uActionArgs);
  virtual void applyConfiguration(Context* pContext, unsigned int uAction);
  virtual void reset(Context* pContext);
  virtual void startProcessing(Context* pContext);
  virtual void stopProcessing(Context* pContext);
  virtual void recordDiagInfoSnapshot(Context* pContext, const String& strDestination);
  virtual void startDiagInfoRecording(Context* pContext, const String& strDestination);
  // Has no destination operand, so an override has to find the recording started by
  // startDiagInfoRecording through the context.
  virtual void stopDiagInfoRecording(Context* pContext);
  virtual void enableQueueProcessing(Context* pContext, unsigned int uQueueId);
  // Should be overridden together with enableQueueProcessing. An interpreter that overrides just
  // the enabling side would accept a queue and then ignore the request to disable it, with no
  // error on the context to show for it.
  virtual void disableQueueProcessing(Context* pContext, unsigned int uQueueId);
};

// Reports the not-applicable problem on the context: rcInstructionError,
// rsnUnsupportedInstruction, no detail text.
void setInstructionNotApplicableError(QelPCode::Interpreter::Context* pContext);
