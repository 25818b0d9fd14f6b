/*
 * Supplies the base behaviour behind the instruction set: a few control operations act on the
 * Context they are handed, two operations have empty bodies, and the rest refuse through one
 * shared helper. The interpreter keeps no data of its own, so each effect lands in the Context
 * passed as first argument. Nothing is returned from an operation, so a caller learns of a refusal
 * from the codes placed on the Context. A derived interpreter overrides what it supports and
 * inherits the refusal for the rest. The context header is needed because these bodies call
 * Context members, for which a forward declaration is not enough.
 */
#include "engine/pcode/qel_pcode_interpreter.h"

#include "engine/pcode/qel_pcode_context.h"

// Marks the refusal on the context and returns normally: it does not throw and does not touch the
// instruction pointer. The function has external linkage, so an interpreter in another source file
// can refuse an instruction with the same pair of codes. Changing the codes here changes the
// answer of each refusing operation below at once. pContext is dereferenced unchecked and must not
// be null.
void setInstructionNotApplicableError(QelPCode::Interpreter::Context* pContext) {
  pContext->setRetCode(QelDataVector::rcInstructionError, QelDataVector::rsnUnsupportedInstruction,
                       nullptr);
}

// Keeps the first footprint offered and ignores later ones for as long as the context still
// reports one. With "A" and then "B" offered, "A" is passed on, and "B" is dropped because
// getFootprint no longer returns null.
void QelPCode::Interpreter::footprint(Context* pContext, const char* szFootprint) {
  // The test is for a null pointer, not for empty text, so a footprint that is an empty string
  // still counts as present and blocks later ones. Without the test the last footprint would win
  // instead of the first.
  if (pContext->getFootprint() == nullptr) pContext->setFootprint(szFootprint);
}

// Translates the instruction's "suppress" flag into the context's "enable" flag. The instruction
// code and the array go through unread, so a null or empty array reaches enableWarning as it is.
void QelPCode::Interpreter::setWarningSuppression(Context* pContext, unsigned int uInstructionCode,
                                                  unsigned int fSuppressWarning,
                                                  const ArrayOfUInts* pArrayOfUInts) {
  // The comparison with zero inverts the flag: 0 gives true and the warning is enabled, while 1,
  // or another non-zero word such as 2, gives false and it is disabled. Passing the flag straight
  // through would reverse the meaning of the instruction.
  pContext->enableWarning(uInstructionCode, fSuppressWarning == 0, pArrayOfUInts);
}

// The parameters stay unnamed because the refusal does not read them; an override names the ones
// it needs. When this returns no procedure has been added, so code that depends on the addition
// has to look at the return code first.
void QelPCode::Interpreter::addGlobalProcedure(Context* pContext, const String&, unsigned int) {
  setInstructionNotApplicableError(pContext);
}

// The array is neither dereferenced nor counted, so a null pointer, an empty list and a list of
// ten names produce the same refusal. An override that walks the list has to deal with null and
// empty itself.
void QelPCode::Interpreter::removeGlobalProcedure(Context* pContext, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

// No evaluation is started and the context's selection and variables are left alone; the codes set
// by the helper are the sole effect.
void QelPCode::Interpreter::evaluate(Context* pContext) {
  setInstructionNotApplicableError(pContext);
}

// Jumps by overwriting the context's position, either unconditionally or when a condition holds.
// The label name is not used: the target is given completely by uLabelOffset and uInstruction, so
// no label is searched for at run time. Both values are handed on without a range check, which
// means the record has to carry a valid target already.
void QelPCode::Interpreter::branch(Context* pContext, unsigned int uCondition,
                                   const String& strLabelId, unsigned int uLabelOffset,
                                   unsigned int uInstruction) {
  // Condition 0 means "jump regardless", and the short-circuit keeps checkBranchCondition from
  // being asked about it. For a non-zero condition, say 3, the context decides: a false answer
  // returns here with position and instruction unchanged, so the branch is not taken, and a true
  // answer falls through to the jump.
  if (uCondition != 0 && !pContext->checkBranchCondition(uCondition)) return;
  // The position and the instruction value belong together and are replaced as a pair. For
  // uLabelOffset 240 and uInstruction 12 the context gets setIP(240) and setInstruction(12);
  // updating just one of them would leave the context describing two different places.
  pContext->setIP(uLabelOffset);
  pContext->setInstruction(uInstruction);
}

// Has to stay free of side effects, because a procedure also meets labels while running straight
// through. Inheriting the usual refusal here would put an error on the context at each label
// passed. Nothing needs to be recorded for later jumps either, since branch carries its target as
// an offset.
void QelPCode::Interpreter::branchLabel(Context* pContext, const String& strLabelId) {
  // A label only marks a place.
}

// Stores a condition value on the context after reducing it to 0 or 1. The condition number itself
// is passed on unchecked, so whether it is acceptable is for the context to decide.
void QelPCode::Interpreter::setUserBranchCondition(Context* pContext, unsigned int uCondition,
                                                   unsigned int uConditionValue) {
  // A value of 5 is stored as 1 and a value of 0 stays 0. Code that reads the condition back can
  // therefore compare with 1 and need not allow for other non-zero words.
  pContext->setUserBranchCondition(uCondition, uConditionValue != 0 ? 1 : 0);
}

// Refuses even though clearing may sound harmless: the request is not treated as already done, and
// an error is left on the context. An interpreter that has nothing to clear but must accept the
// instruction needs its own empty override.
void QelPCode::Interpreter::clearResourceSelection(Context* pContext) {
  setInstructionNotApplicableError(pContext);
}

// The names are not looked up, so an unknown name gets the same unsupported-instruction reason as
// a known one. The selection gains nothing from this call.
void QelPCode::Interpreter::addByName(Context* pContext, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::removeByName(Context* pContext, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

// Flag, depth and relationship list are refused together without being examined. A depth of 0 or
// an empty list therefore does not lead to a different reason code than a sensible request.
void QelPCode::Interpreter::addByRelationship(Context* pContext, unsigned int, unsigned int,
                                              const ArrayOfRelSpecs*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::removeByRelationship(Context* pContext, unsigned int, unsigned int,
                                                 const ArrayOfRelSpecs*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::addByRole(Context* pContext, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::removeByRole(Context* pContext, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

// Agent selection is refused separately from resource selection, so an interpreter that overrides
// clearResourceSelection still refuses this one until it overrides it too.
void QelPCode::Interpreter::clearAgentSelection(Context* pContext) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::selectAgentByName(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::selectAsAgent(Context* pContext) {
  setInstructionNotApplicableError(pContext);
}

// A refused filter narrows nothing. Because the procedure goes on afterwards, the instructions
// that follow see the selection exactly as it was before the filter, not an empty one.
void QelPCode::Interpreter::filterByResourceName(Context* pContext, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::filterByNumVariable(Context* pContext, const ArrayOfNumVars*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::filterByTxtVariable(Context* pContext, const ArrayOfTxtVars*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::filterByVariable(Context* pContext, const ArrayOfVars*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::filterByResourceNature(Context* pContext, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

// The refusal covers the instruction as a whole and not each element: an array of three variables
// leads to one setRetCode call, and none of the three is written. There is no partly applied
// assignment to undo.
void QelPCode::Interpreter::setVariable(Context* pContext, const ArrayOfVars*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::setNumVariable(Context* pContext, const ArrayOfNumVars*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::setTxtVariable(Context* pContext, const ArrayOfTxtVars*) {
  setInstructionNotApplicableError(pContext);
}

// Dates, times, priority and modifiers are not interpreted before the refusal. A request whose
// timeout has already passed is answered like one that lies in the future, and no request is
// stored in either case.
void QelPCode::Interpreter::addRequest(Context* pContext, const String&, const String&,
                                       unsigned int, unsigned int, unsigned int, unsigned int,
                                       unsigned int, unsigned int, unsigned int, const String&,
                                       const ArrayOfVars*) {
  setInstructionNotApplicableError(pContext);
}

// None of the strings is resolved and no request is built. An override has to do that lookup
// itself, including the case where a named variable does not exist.
void QelPCode::Interpreter::generateRequest(Context* pContext, const String&, const String&,
                                            const String&, const String&, const String&,
                                            const String&, const String&, const String&,
                                            const String&, const String&, const ArrayOfTxtVars*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::removeRequest(Context* pContext, const String&, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::copyVariable(Context* pContext, const ArrayOfCopyVarSpecs*) {
  setInstructionNotApplicableError(pContext);
}

// The reason code says that the instruction is unsupported, not that the request was missing,
// since no request is searched for. A caller cannot use this answer to find out whether the id
// exists.
void QelPCode::Interpreter::removeWinningRequest(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::satisfyWinningRequest(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

// No lock is taken, so there is nothing for a later unlockWinningRequest to release. That call is
// refused in the same way, and the pair leaves no state behind that would have to be balanced.
void QelPCode::Interpreter::lockWinningRequest(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::unlockWinningRequest(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

// The array is not read and no variable changes, so there is no change to be ignored or reported,
// whichever way the leading flag is set.
void QelPCode::Interpreter::setTransientVariable(Context* pContext, unsigned int,
                                                 const ArrayOfVars*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::filterRequestsByNumVariable(Context* pContext, const String&,
                                                        const ArrayOfNumVars*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::filterRequestsByTxtVariable(Context* pContext, const String&,
                                                        const ArrayOfTxtVars*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::filterRequestsByVariable(Context* pContext, const String&,
                                                     const ArrayOfVars*) {
  setInstructionNotApplicableError(pContext);
}

// No table is produced here, not even an empty one. The refusal is visible in the return code, so
// a missing result must not be read as "no rows matched".
void QelPCode::Interpreter::queryData(Context* pContext, const TableDescriptor*) {
  setInstructionNotApplicableError(pContext);
}

// Nothing is remembered about an earlier query, so the refusal does not depend on whether
// queryData or defineQuery came before. An interpreter that supports continued queries has to keep
// its progress outside the interpreter object.
void QelPCode::Interpreter::queryMoreData(Context* pContext, unsigned int) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::defineQuery(Context* pContext, const TableDescriptor*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::queryRelationshipPartners(Context* pContext, unsigned int, unsigned int,
                                                      const ArrayOfRelSpecs*) {
  setInstructionNotApplicableError(pContext);
}

// The begin and end values are not compared. A range that ends before it begins is refused for the
// same reason as a proper one, and the check is left to an override.
void QelPCode::Interpreter::queryHistory(Context* pContext, unsigned int, unsigned int,
                                         unsigned int, unsigned int, unsigned int, unsigned int,
                                         unsigned int) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::queryTriggerUsage(Context* pContext, unsigned int,
                                              const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::queryTriggerCorrelations(Context* pContext, unsigned int,
                                                     const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

// Nothing is sent from here and no recipient is looked for. The role and the action are ignored,
// so the refusal says nothing about whether the role exists.
void QelPCode::Interpreter::sendOrder(Context* pContext, const String&, unsigned int) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::sendMessage(Context* pContext, const String&, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::sendResourceMessage(Context* pContext, const String&,
                                                const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::setGroupPolicy(Context* pContext, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::setGroupMemberPolicy(Context* pContext, const String&,
                                                 const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

// The message is dropped, not kept for later writing. An interpreter that wants to tolerate
// history instructions without recording them must override this with an empty body, or each one
// leaves an error on the context.
void QelPCode::Interpreter::recordHistory(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::recordResourceHistory(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::recordVariableHistory(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::recordWinningVoteHistory(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::queryHistoryLogData(Context* pContext, unsigned int, unsigned int) {
  setInstructionNotApplicableError(pContext);
}

// No timer comes into being, so a stop date and time, valid or not, have no effect. A matching
// stopTimer is refused as well, without checking whether the timer was ever started.
void QelPCode::Interpreter::startTimer(Context* pContext, const String&, unsigned int, unsigned int,
                                       const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::stopTimer(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

// Binding and unbinding are refused independently of each other; no bound state is tracked, so an
// unbind without an earlier bind gets the same answer as one that follows it.
void QelPCode::Interpreter::bind(Context* pContext) { setInstructionNotApplicableError(pContext); }

void QelPCode::Interpreter::unbind(Context* pContext) {
  setInstructionNotApplicableError(pContext);
}

// No stream is opened, and therefore a later deactivateEventStream has nothing to close.
// Overriding one of the two without the other would leave a supported activation whose
// deactivation is refused.
void QelPCode::Interpreter::activateEventStream(Context* pContext, unsigned int,
                                                const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::deactivateEventStream(Context* pContext, unsigned int,
                                                  const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::generateEvent(Context* pContext, unsigned int, unsigned int) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::generateRequestEvent(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

// No agent is created and the agent selection is not changed. Instructions that follow in the same
// procedure must not count on the new agent being present.
void QelPCode::Interpreter::createAgent(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::disconnectAgent(Context* pContext, unsigned int, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::linkToAgent(Context* pContext, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::unlinkFromAgent(Context* pContext, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

// No update is opened. completeConfiguration and deleteConfiguration are refused one by one in the
// same manner, so a full update sequence yields a refusal at each step and not just at the first.
void QelPCode::Interpreter::updateConfiguration(Context* pContext, unsigned int, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::completeConfiguration(Context* pContext) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::deleteConfiguration(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::setClusterName(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

// The action values, relationship and direction are not validated, and no rule is stored that
// could influence later requests.
void QelPCode::Interpreter::addRequestPropagation(Context* pContext, const String&, unsigned int,
                                                  const String&, unsigned int, unsigned int,
                                                  unsigned int) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::removeRequestPropagation(Context* pContext, const String&, unsigned int,
                                                     const String&, unsigned int, unsigned int) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::addRelationshipDependency(Context* pContext, const String&,
                                                      unsigned int, unsigned int, unsigned int,
                                                      unsigned int) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::removeRelationshipDependency(Context* pContext, const String&,
                                                         unsigned int) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::addRelationshipCondition(Context* pContext, const String&,
                                                     const String&, unsigned int, unsigned int,
                                                     unsigned int, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::removeRelationshipCondition(Context* pContext, const String&,
                                                        const String&, unsigned int) {
  setInstructionNotApplicableError(pContext);
}

// Does not check whether the condition it refers to exists. Since addRelationshipCondition is
// refused above, there is none that this base could have created.
void QelPCode::Interpreter::addRelationshipConditionOperator(Context* pContext, const String&,
                                                             const String&, unsigned int,
                                                             const ArrayOfOperators*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::addAgentRole(Context* pContext, const String&, unsigned int,
                                         unsigned int, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::removeAgentRole(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::addAgentOrder(Context* pContext, const String&, unsigned int,
                                          unsigned int, const String&, const String&,
                                          const ArrayOfStrings*, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::removeAgentOrder(Context* pContext, const String&, unsigned int) {
  setInstructionNotApplicableError(pContext);
}

// No resource is created or selected. Because the procedure continues, a following setVariable
// would still apply to whatever was selected before, in an interpreter that supports that
// instruction.
void QelPCode::Interpreter::createResource(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::destroyResource(Context* pContext) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::addRelationship(Context* pContext, const String&, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::removeRelationship(Context* pContext, const String&, const String&,
                                               int) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::linkToTrigger(Context* pContext, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::unlinkFromTrigger(Context* pContext, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::createTrigger(Context* pContext, const String&, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::destroyTrigger(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

// Neither the trigger nor the correlation id is looked up, so a missing trigger and a duplicate
// correlation are both answered with the same unsupported reason.
void QelPCode::Interpreter::createCorrelation(Context* pContext, const String&, const String&,
                                              unsigned int, unsigned int, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::destroyCorrelation(Context* pContext, const String&, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::addCorrelationOperator(Context* pContext, const String&, const String&,
                                                   const ArrayOfOperators*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::assignCorrelationAction(Context* pContext, const String&, const String&,
                                                    const String&, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::assignCorrelationHistory(Context* pContext, const String&,
                                                     const String&, const String&, const String&,
                                                     const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::assignTriggerAction(Context* pContext, const String&, const String&,
                                                const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::createGroup(Context* pContext, const String&, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::addGroupMember(Context* pContext, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::removeGroupMember(Context* pContext, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::addVariableHistory(Context* pContext, const String&,
                                               const ArrayOfVarHistoryMsgs*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::removeVariableHistory(Context* pContext, const String&,
                                                  const ArrayOfUInts*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::addMessage(Context* pContext, const String&, const String&,
                                       const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::removeMessage(Context* pContext, const ArrayOfStrings*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::loadMessage(Context* pContext, const ArrayOfUInts*) {
  setInstructionNotApplicableError(pContext);
}

// Creation is refused before the variable ids are looked at. Nothing is registered, and
// destroyTimer below makes no use of the fact.
void QelPCode::Interpreter::createTimer(Context* pContext, const String&, const String&,
                                        const String&, const String&, const String&, const String&,
                                        const String&, const String&, unsigned int) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::destroyTimer(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::addRelationshipClass(Context* pContext, const String&,
                                                 const ArrayOfRelSpecs*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::removeRelationshipClass(Context* pContext, const String&,
                                                    const ArrayOfRelSpecs*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::setTimeRef(Context* pContext, const String&, const String&,
                                       unsigned int) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::removeTimeRef(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::defineEvent(Context* pContext, unsigned int, unsigned int,
                                        const ArrayOfEventDataDescrs*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::undefineEvent(Context* pContext, unsigned int, unsigned int) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::setSchedule(Context* pContext, unsigned int, const String&,
                                        const ArrayOfIntervals*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::destroySchedule(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::querySchedule(Context* pContext, unsigned int, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::destroyOverride(Context* pContext, unsigned int, const String&,
                                            const ArrayOfDates*) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::queryOverride(Context* pContext, unsigned int, unsigned int,
                                          const String&, unsigned int, unsigned int) {
  setInstructionNotApplicableError(pContext);
}

// The difference is not examined, so a positive, a negative and a zero shift are all refused
// alike. No stored time is adjusted here.
void QelPCode::Interpreter::dstSwitched(Context* pContext, long) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::readConfiguration(Context* pContext, const String&, const String&,
                                              unsigned int, unsigned int) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::applyConfiguration(Context* pContext, unsigned int) {
  setInstructionNotApplicableError(pContext);
}

// Does not reset the context. The call adds an error code to it, so this must not be used as a way
// to clear earlier results.
void QelPCode::Interpreter::reset(Context* pContext) { setInstructionNotApplicableError(pContext); }

void QelPCode::Interpreter::startProcessing(Context* pContext) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::stopProcessing(Context* pContext) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::recordDiagInfoSnapshot(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::startDiagInfoRecording(Context* pContext, const String&) {
  setInstructionNotApplicableError(pContext);
}

void QelPCode::Interpreter::stopDiagInfoRecording(Context* pContext) {
  setInstructionNotApplicableError(pContext);
}

// Refuses, whereas disableQueueProcessing below does not. For queue 4, enabling sets
// rcInstructionError on the context, while disabling queue 4 leaves the context untouched.
void QelPCode::Interpreter::enableQueueProcessing(Context* pContext, unsigned int) {
  setInstructionNotApplicableError(pContext);
}

// The return code is not set to success either: whatever an earlier instruction left on the
// context stays there. Replacing the empty body with the usual refusal would turn a harmless
// instruction into a reported error.
void QelPCode::Interpreter::disableQueueProcessing(Context* pContext, unsigned int uQueueId) {
  // Only the administration interpreter serves queues; elsewhere this has no effect.
}
