// Run steps: each decodes the record at the context's instruction pointer and calls the
// instruction's operation of the context's interpreter. They check nothing: the reader checked
// every parameter, and the length of every record, when it read the data vector.
#include <cstring>

#include "engine/pcode/qel_pcode_context.h"
#include "engine/pcode/qel_pcode_maps.h"

namespace {

using I = QelPCode::Interpreter;

// The record being run, read at byte offsets from its start.
class RunRecord {
 public:
  // The instruction pointer is read once, here. Offsets keep referring to this record even if the
  // operation called moves the context's pointer, as a branch may do.
  explicit RunRecord(QelPCode::Interpreter::Context* pContext)
      : iv_pContext(pContext), iv_pRecord(static_cast<char*>(pContext->getIP())) {}
  QelPCode::Interpreter* interpreter() const { return iv_pContext->getInterpreter(); }
  unsigned int word(unsigned int uOffset) const {
    unsigned int w;
    // Copying the bytes reads the word without asking for alignment. The value is taken in host
    // order, so any translation must have been done by the preprocessing.
    std::memcpy(&w, iv_pRecord + uOffset, sizeof w);
    return w;
  }
  // The reference points into the record and is no copy, so it is good only as long as the
  // record's data. A string that was allowed to be null arrives here as a null string, not as a
  // missing argument.
  const I::String& str(unsigned int uOffset) const { return *at<I::String>(uOffset); }
  const char* text(unsigned int uOffset) const { return iv_pRecord + uOffset; }
  template <class T>
  const T* at(unsigned int uOffset) const {
    // The type is taken on trust from the caller: the offset and the type together have to match
    // the layout used by the preprocessing step of the same instruction.
    return reinterpret_cast<const T*>(iv_pRecord + uOffset);
  }
  // The offset of the word after an array.
  template <class A>
  unsigned int after(unsigned int uOffset) const {
    // The array knows its own end, and the distance from its start is its size in bytes. An array
    // at 28 that ends 20 bytes later gives 48 as the offset of what follows.
    const A* a = at<A>(uOffset);
    return uOffset +
           unsigned(reinterpret_cast<const char*>(a->end()) - reinterpret_cast<const char*>(a));
  }

 private:
  QelPCode::Interpreter::Context* iv_pContext;
  char* iv_pRecord;
};

}  // namespace

void QelPCode::Executive::runFootprint(Context* pContext) {
  RunRecord r(pContext);
  // The length at 8 is not passed on. The operation gets a plain zero-terminated text, which is
  // why preprocessFootprint insists on a zero inside the record.
  r.interpreter()->footprint(pContext, r.text(12));
}

void QelPCode::Executive::runSetWarningSuppression(Context* pContext) {
  RunRecord r(pContext);
  // The instruction code and the state are single words; the array of numbers at 16 is last
  // because its size varies.
  r.interpreter()->setWarningSuppression(pContext, r.word(8), r.word(12),
                                         r.at<I::ArrayOfUInts>(16));
}

void QelPCode::Executive::runAddGlobalProcedure(Context* pContext) {
  RunRecord r(pContext);
  // Only the id and the evaluation rank are passed. The block from 16 on, with the procedure's
  // code, is not an argument of the operation.
  r.interpreter()->addGlobalProcedure(pContext, r.str(8), r.word(12));
}

void QelPCode::Executive::runRemoveGlobalProcedure(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->removeGlobalProcedure(pContext, r.at<I::ArrayOfStrings>(8));
}

void QelPCode::Executive::runEvaluate(Context* pContext) {
  // The instruction has no parameters, so no record is decoded and the context alone tells the
  // interpreter what to work on.
  pContext->getInterpreter()->evaluate(pContext);
}

void QelPCode::Executive::runBranch(Context* pContext) {
  RunRecord r(pContext);
  // The two words after the label are what preprocessBranch left there: both zero when the label
  // is null.
  r.interpreter()->branch(pContext, r.word(8), r.str(12), r.word(16), r.word(20));
}

void QelPCode::Executive::runBranchLabel(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->branchLabel(pContext, r.str(8));
}

void QelPCode::Executive::runSetUserBranchCondition(Context* pContext) {
  RunRecord r(pContext);
  // The condition at 8 is one of the four user conditions by now; the word at 12 is handed over
  // next to it without being interpreted here.
  r.interpreter()->setUserBranchCondition(pContext, r.word(8), r.word(12));
}

void QelPCode::Executive::runClearResourceSelection(Context* pContext) {
  pContext->getInterpreter()->clearResourceSelection(pContext);
}

void QelPCode::Executive::runAddByName(Context* pContext) {
  RunRecord r(pContext);
  // The array is passed as a pointer into the record, so nothing is copied for long lists of
  // names.
  r.interpreter()->addByName(pContext, r.at<I::ArrayOfStrings>(8));
}

void QelPCode::Executive::runRemoveByName(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->removeByName(pContext, r.at<I::ArrayOfStrings>(8));
}

void QelPCode::Executive::runAddByRelationship(Context* pContext) {
  RunRecord r(pContext);
  // The two flags at 8 and 12 are 0 or 1 after preprocessing. The removing instruction reads the
  // same offsets, so the two steps have to change together.
  r.interpreter()->addByRelationship(pContext, r.word(8), r.word(12), r.at<I::ArrayOfRelSpecs>(16));
}

void QelPCode::Executive::runRemoveByRelationship(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->removeByRelationship(pContext, r.word(8), r.word(12),
                                        r.at<I::ArrayOfRelSpecs>(16));
}

void QelPCode::Executive::runAddByRole(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->addByRole(pContext, r.at<I::ArrayOfStrings>(8));
}

void QelPCode::Executive::runRemoveByRole(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->removeByRole(pContext, r.at<I::ArrayOfStrings>(8));
}

void QelPCode::Executive::runClearAgentSelection(Context* pContext) {
  pContext->getInterpreter()->clearAgentSelection(pContext);
}

void QelPCode::Executive::runSelectAgentByName(Context* pContext) {
  RunRecord r(pContext);
  // A single required id, passed as one string and not as an array like the name lists of the
  // resource selection.
  r.interpreter()->selectAgentByName(pContext, r.str(8));
}

void QelPCode::Executive::runSelectAsAgent(Context* pContext) {
  pContext->getInterpreter()->selectAsAgent(pContext);
}

void QelPCode::Executive::runFilterByResourceName(Context* pContext) {
  RunRecord r(pContext);
  // These strings are patterns, not ids, because their preprocessing step asked for kRegExp.
  r.interpreter()->filterByResourceName(pContext, r.at<I::ArrayOfStrings>(8));
}

void QelPCode::Executive::runFilterByNumVariable(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->filterByNumVariable(pContext, r.at<I::ArrayOfNumVars>(8));
}

void QelPCode::Executive::runFilterByTxtVariable(Context* pContext) {
  RunRecord r(pContext);
  // The three variable filters share offset 8 and differ only in the array type. A wrong type
  // would still compile into the wrong operation's layout, so type and operation name must fit.
  r.interpreter()->filterByTxtVariable(pContext, r.at<I::ArrayOfTxtVars>(8));
}

void QelPCode::Executive::runFilterByVariable(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->filterByVariable(pContext, r.at<I::ArrayOfVars>(8));
}

void QelPCode::Executive::runFilterByResourceNature(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->filterByResourceNature(pContext, r.at<I::ArrayOfStrings>(8));
}

void QelPCode::Executive::runSetVariable(Context* pContext) {
  RunRecord r(pContext);
  // The mixed, numeric and text forms of setting variables read their array at 8; the transient
  // form is the exception and starts at 12.
  r.interpreter()->setVariable(pContext, r.at<I::ArrayOfVars>(8));
}

void QelPCode::Executive::runSetNumVariable(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->setNumVariable(pContext, r.at<I::ArrayOfNumVars>(8));
}

void QelPCode::Executive::runSetTxtVariable(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->setTxtVariable(pContext, r.at<I::ArrayOfTxtVars>(8));
}

void QelPCode::Executive::runAddRequest(Context* pContext) {
  RunRecord r(pContext);
  // Seven words lie between the two ids and the time reference. Those at 28 and 32 form the
  // timeout and those at 36 and 40 the expiration; swapping any two would go unnoticed by the
  // compiler, as they share one type.
  r.interpreter()->addRequest(pContext, r.str(8), r.str(12), r.word(16), r.word(20), r.word(24),
                              r.word(28), r.word(32), r.word(36), r.word(40), r.str(44),
                              r.at<I::ArrayOfVars>(48));
}

void QelPCode::Executive::runGenerateRequest(Context* pContext) {
  RunRecord r(pContext);
  // The ten strings from 8 to 44 are ids of variables, not the values themselves. The first two
  // are required and the other eight may be null, in the order of the labels in
  // preprocessGenerateRequest: action, priority, modifiers, timeout date and time, expiration date
  // and time, time reference.
  r.interpreter()->generateRequest(pContext, r.str(8), r.str(12), r.str(16), r.str(20), r.str(24),
                                   r.str(28), r.str(32), r.str(36), r.str(40), r.str(44),
                                   r.at<I::ArrayOfTxtVars>(48));
}

void QelPCode::Executive::runRemoveRequest(Context* pContext) {
  RunRecord r(pContext);
  // Request id first, then the source id, the same order and offsets as at the start of an added
  // request.
  r.interpreter()->removeRequest(pContext, r.str(8), r.str(12));
}

void QelPCode::Executive::runCopyVariable(Context* pContext) {
  RunRecord r(pContext);
  // The elements are copy specifications and not variables with values, so this array type must
  // not be exchanged with that of runSetVariable.
  r.interpreter()->copyVariable(pContext, r.at<I::ArrayOfCopyVarSpecs>(8));
}

void QelPCode::Executive::runRemoveWinningRequest(Context* pContext) {
  RunRecord r(pContext);
  // The operations on a winning request that follow need no more than the request id; a source id
  // is not part of their records.
  r.interpreter()->removeWinningRequest(pContext, r.str(8));
}

void QelPCode::Executive::runSatisfyWinningRequest(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->satisfyWinningRequest(pContext, r.str(8));
}

void QelPCode::Executive::runLockWinningRequest(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->lockWinningRequest(pContext, r.str(8));
}

void QelPCode::Executive::runUnlockWinningRequest(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->unlockWinningRequest(pContext, r.str(8));
}

void QelPCode::Executive::runSetTransientVariable(Context* pContext) {
  RunRecord r(pContext);
  // The word at 8 comes ahead of the array and shifts it to 12, compared with runSetVariable.
  r.interpreter()->setTransientVariable(pContext, r.word(8), r.at<I::ArrayOfVars>(12));
}

void QelPCode::Executive::runFilterRequestsByNumVariable(Context* pContext) {
  RunRecord r(pContext);
  // The request id takes offset 8 in the three request filters, so their arrays begin at 12 where
  // the resource filters begin at 8.
  r.interpreter()->filterRequestsByNumVariable(pContext, r.str(8), r.at<I::ArrayOfNumVars>(12));
}

void QelPCode::Executive::runFilterRequestsByTxtVariable(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->filterRequestsByTxtVariable(pContext, r.str(8), r.at<I::ArrayOfTxtVars>(12));
}

void QelPCode::Executive::runFilterRequestsByVariable(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->filterRequestsByVariable(pContext, r.str(8), r.at<I::ArrayOfVars>(12));
}

void QelPCode::Executive::runQueryData(Context* pContext) {
  RunRecord r(pContext);
  // The descriptor is handed out in place, in the form that its preprocessing step left in the
  // record.
  r.interpreter()->queryData(pContext, r.at<I::TableDescriptor>(8));
}

void QelPCode::Executive::runQueryMoreData(Context* pContext) {
  RunRecord r(pContext);
  // The only parameter is a word, and it is passed as read; there is no descriptor here, in
  // contrast to runQueryData.
  r.interpreter()->queryMoreData(pContext, r.word(8));
}

void QelPCode::Executive::runDefineQuery(Context* pContext) {
  RunRecord r(pContext);
  // The record has the layout of a query record, which is why its preprocessing simply reuses that
  // of the query.
  r.interpreter()->defineQuery(pContext, r.at<I::TableDescriptor>(8));
}

void QelPCode::Executive::runQueryRelationshipPartners(Context* pContext) {
  RunRecord r(pContext);
  // The word at 8 precedes the flag at 12, so the flag does not sit where runAddByRelationship has
  // it, though both arrays start at 16.
  r.interpreter()->queryRelationshipPartners(pContext, r.word(8), r.word(12),
                                             r.at<I::ArrayOfRelSpecs>(16));
}

void QelPCode::Executive::runQueryHistory(Context* pContext) {
  RunRecord r(pContext);
  // Seven words in a row: the begin is the pair 16 and 20, the end the pair 24 and 28, and the
  // last word, at 32, is 0, 1 or 2.
  r.interpreter()->queryHistory(pContext, r.word(8), r.word(12), r.word(16), r.word(20), r.word(24),
                                r.word(28), r.word(32));
}

void QelPCode::Executive::runQueryTriggerUsage(Context* pContext) {
  RunRecord r(pContext);
  // The word comes first and the trigger ids follow at 12; the query for correlations uses the
  // same layout.
  r.interpreter()->queryTriggerUsage(pContext, r.word(8), r.at<I::ArrayOfStrings>(12));
}

void QelPCode::Executive::runQueryTriggerCorrelations(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->queryTriggerCorrelations(pContext, r.word(8), r.at<I::ArrayOfStrings>(12));
}

void QelPCode::Executive::runSendOrder(Context* pContext) {
  RunRecord r(pContext);
  // The role id was checked as a required string, and the word at 12 goes along unchanged.
  r.interpreter()->sendOrder(pContext, r.str(8), r.word(12));
}

void QelPCode::Executive::runSendMessage(Context* pContext) {
  RunRecord r(pContext);
  // The parameter array may be empty and its entries may be null, so the operation has to cope
  // with both.
  r.interpreter()->sendMessage(pContext, r.str(8), r.at<I::ArrayOfStrings>(12));
}

void QelPCode::Executive::runSendResourceMessage(Context* pContext) {
  RunRecord r(pContext);
  // The layout is that of runSendMessage; only the operation differs.
  r.interpreter()->sendResourceMessage(pContext, r.str(8), r.at<I::ArrayOfStrings>(12));
}

void QelPCode::Executive::runSetGroupPolicy(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->setGroupPolicy(pContext, r.at<I::ArrayOfStrings>(8));
}

void QelPCode::Executive::runSetGroupMemberPolicy(Context* pContext) {
  RunRecord r(pContext);
  // The member id comes first, so the policies start at 12, while the policies of the group itself
  // start at 8.
  r.interpreter()->setGroupMemberPolicy(pContext, r.str(8), r.at<I::ArrayOfStrings>(12));
}

void QelPCode::Executive::runRecordHistory(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->recordHistory(pContext, r.str(8));
}

void QelPCode::Executive::runRecordResourceHistory(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->recordResourceHistory(pContext, r.str(8));
}

void QelPCode::Executive::runRecordVariableHistory(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->recordVariableHistory(pContext, r.str(8));
}

void QelPCode::Executive::runRecordWinningVoteHistory(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->recordWinningVoteHistory(pContext, r.str(8));
}

void QelPCode::Executive::runQueryHistoryLogData(Context* pContext) {
  RunRecord r(pContext);
  // The selection flag at 12 is 0 or 1 here; the value 2 known from runQueryHistory does not
  // occur.
  r.interpreter()->queryHistoryLogData(pContext, r.word(8), r.word(12));
}

void QelPCode::Executive::runStartTimer(Context* pContext) {
  RunRecord r(pContext);
  // The words at 12 and 16 are a stop date and time only when the first is above 2. With 0, 1 or 2
  // it is a selector, and the pair was not checked as a date. The time reference at 20 may be
  // null.
  r.interpreter()->startTimer(pContext, r.str(8), r.word(12), r.word(16), r.str(20));
}

void QelPCode::Executive::runStopTimer(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->stopTimer(pContext, r.str(8));
}

void QelPCode::Executive::runBind(Context* pContext) { pContext->getInterpreter()->bind(pContext); }

void QelPCode::Executive::runUnbind(Context* pContext) {
  pContext->getInterpreter()->unbind(pContext);
}

void QelPCode::Executive::runActivateEventStream(Context* pContext) {
  RunRecord r(pContext);
  // The patterns follow the word at 8. Deactivation reads the same offsets, as one preprocessing
  // step serves both instructions.
  r.interpreter()->activateEventStream(pContext, r.word(8), r.at<I::ArrayOfStrings>(12));
}

void QelPCode::Executive::runDeactivateEventStream(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->deactivateEventStream(pContext, r.word(8), r.at<I::ArrayOfStrings>(12));
}

void QelPCode::Executive::runGenerateEvent(Context* pContext) {
  RunRecord r(pContext);
  // Two plain words and nothing else, in contrast to runGenerateRequestEvent, which names a
  // request by its id.
  r.interpreter()->generateEvent(pContext, r.word(8), r.word(12));
}

void QelPCode::Executive::runGenerateRequestEvent(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->generateRequestEvent(pContext, r.str(8));
}

void QelPCode::Executive::runCreateAgent(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->createAgent(pContext, r.str(8));
}

void QelPCode::Executive::runDisconnectAgent(Context* pContext) {
  RunRecord r(pContext);
  // The word comes before the string here, so the id is at 12 and not at 8 as in runCreateAgent.
  r.interpreter()->disconnectAgent(pContext, r.word(8), r.str(12));
}

void QelPCode::Executive::runLinkToAgent(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->linkToAgent(pContext, r.at<I::ArrayOfStrings>(8));
}

void QelPCode::Executive::runUnlinkFromAgent(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->unlinkFromAgent(pContext, r.at<I::ArrayOfStrings>(8));
}

void QelPCode::Executive::runUpdateConfiguration(Context* pContext) {
  RunRecord r(pContext);
  // As in runDisconnectAgent, a word comes first and the string second; the argument order of the
  // operation follows the record.
  r.interpreter()->updateConfiguration(pContext, r.word(8), r.str(12));
}

void QelPCode::Executive::runCompleteConfiguration(Context* pContext) {
  pContext->getInterpreter()->completeConfiguration(pContext);
}

void QelPCode::Executive::runDeleteConfiguration(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->deleteConfiguration(pContext, r.str(8));
}

void QelPCode::Executive::runSetClusterName(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->setClusterName(pContext, r.str(8));
}

void QelPCode::Executive::runAddRequestPropagation(Context* pContext) {
  RunRecord r(pContext);
  // The record mixes strings and words: 8 and 16 are strings, 12 and the words from 20 to 28 are
  // numbers.
  r.interpreter()->addRequestPropagation(pContext, r.str(8), r.word(12), r.str(16), r.word(20),
                                         r.word(24), r.word(28));
}

void QelPCode::Executive::runRemoveRequestPropagation(Context* pContext) {
  RunRecord r(pContext);
  // The first five parameters are those of the adding instruction, at the same offsets; the word
  // at 28 is not needed to remove.
  r.interpreter()->removeRequestPropagation(pContext, r.str(8), r.word(12), r.str(16), r.word(20),
                                            r.word(24));
}

void QelPCode::Executive::runAddRelationshipDependency(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->addRelationshipDependency(pContext, r.str(8), r.word(12), r.word(16), r.word(20),
                                             r.word(24));
}

void QelPCode::Executive::runRemoveRelationshipDependency(Context* pContext) {
  RunRecord r(pContext);
  // The string at 8 and the word at 12 suffice for removal, while adding takes three more words up
  // to 24.
  r.interpreter()->removeRelationshipDependency(pContext, r.str(8), r.word(12));
}

void QelPCode::Executive::runAddRelationshipCondition(Context* pContext) {
  RunRecord r(pContext);
  // Two strings and three words come before the array, which therefore begins at 28.
  r.interpreter()->addRelationshipCondition(pContext, r.str(8), r.str(12), r.word(16), r.word(20),
                                            r.word(24), r.at<I::ArrayOfStrings>(28));
}

void QelPCode::Executive::runRemoveRelationshipCondition(Context* pContext) {
  RunRecord r(pContext);
  // The first three parameters match those of adding a condition, and
  // runAddRelationshipConditionOperator starts with the same three. Keep these offsets equal in
  // the three steps.
  r.interpreter()->removeRelationshipCondition(pContext, r.str(8), r.str(12), r.word(16));
}

void QelPCode::Executive::runAddRelationshipConditionOperator(Context* pContext) {
  RunRecord r(pContext);
  // The operators follow directly after the three leading parameters, at 20. They have their own
  // array type and cannot be read as strings.
  r.interpreter()->addRelationshipConditionOperator(pContext, r.str(8), r.str(12), r.word(16),
                                                    r.at<I::ArrayOfOperators>(20));
}

void QelPCode::Executive::runAddAgentRole(Context* pContext) {
  RunRecord r(pContext);
  // The second string comes after both words, at 20; removal uses only the id at 8.
  r.interpreter()->addAgentRole(pContext, r.str(8), r.word(12), r.word(16), r.str(20));
}

void QelPCode::Executive::runRemoveAgentRole(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->removeAgentRole(pContext, r.str(8));
}

void QelPCode::Executive::runAddAgentOrder(Context* pContext) {
  RunRecord r(pContext);
  // Two string arrays stand one behind the other. Only the first has a fixed offset; the second
  // begins where the first ends, so its place is computed from the record on each run. If the
  // first array takes 20 bytes, the second starts at 48.
  r.interpreter()->addAgentOrder(pContext, r.str(8), r.word(12), r.word(16), r.str(20), r.str(24),
                                 r.at<I::ArrayOfStrings>(28),
                                 r.at<I::ArrayOfStrings>(r.after<I::ArrayOfStrings>(28)));
}

void QelPCode::Executive::runRemoveAgentOrder(Context* pContext) {
  RunRecord r(pContext);
  // String and word are the first two parameters of the adding record, and they are enough for the
  // removal.
  r.interpreter()->removeAgentOrder(pContext, r.str(8), r.word(12));
}

void QelPCode::Executive::runCreateResource(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->createResource(pContext, r.str(8));
}

void QelPCode::Executive::runDestroyResource(Context* pContext) {
  // The instruction carries no id, so the operation gets only the context.
  pContext->getInterpreter()->destroyResource(pContext);
}

void QelPCode::Executive::runAddRelationship(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->addRelationship(pContext, r.str(8), r.str(12));
}

void QelPCode::Executive::runRemoveRelationship(Context* pContext) {
  RunRecord r(pContext);
  // The word is converted to a signed number before it is passed, so a stored 0xFFFFFFFF arrives
  // as -1 and not as a huge count.
  r.interpreter()->removeRelationship(pContext, r.str(8), r.str(12), int(r.word(16)));
}

void QelPCode::Executive::runLinkToTrigger(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->linkToTrigger(pContext, r.at<I::ArrayOfStrings>(8));
}

void QelPCode::Executive::runUnlinkFromTrigger(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->unlinkFromTrigger(pContext, r.at<I::ArrayOfStrings>(8));
}

void QelPCode::Executive::runCreateTrigger(Context* pContext) {
  RunRecord r(pContext);
  // Two strings side by side: exchanging the offsets 8 and 12 would compile just as well, so check
  // the order against the operation's parameters.
  r.interpreter()->createTrigger(pContext, r.str(8), r.str(12));
}

void QelPCode::Executive::runDestroyTrigger(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->destroyTrigger(pContext, r.str(8));
}

void QelPCode::Executive::runCreateCorrelation(Context* pContext) {
  RunRecord r(pContext);
  // The array of strings comes after two strings and two words, at 24.
  r.interpreter()->createCorrelation(pContext, r.str(8), r.str(12), r.word(16), r.word(20),
                                     r.at<I::ArrayOfStrings>(24));
}

void QelPCode::Executive::runDestroyCorrelation(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->destroyCorrelation(pContext, r.str(8), r.str(12));
}

void QelPCode::Executive::runAddCorrelationOperator(Context* pContext) {
  RunRecord r(pContext);
  // The two leading strings match those of runCreateCorrelation, but there are no words after
  // them, so the operators already begin at 16.
  r.interpreter()->addCorrelationOperator(pContext, r.str(8), r.str(12),
                                          r.at<I::ArrayOfOperators>(16));
}

void QelPCode::Executive::runAssignCorrelationAction(Context* pContext) {
  RunRecord r(pContext);
  // Four strings without an array or a word, at consecutive offsets from 8 to 20.
  r.interpreter()->assignCorrelationAction(pContext, r.str(8), r.str(12), r.str(16), r.str(20));
}

void QelPCode::Executive::runAssignCorrelationHistory(Context* pContext) {
  RunRecord r(pContext);
  // One string longer than the action record: the fifth is at 24.
  r.interpreter()->assignCorrelationHistory(pContext, r.str(8), r.str(12), r.str(16), r.str(20),
                                            r.str(24));
}

void QelPCode::Executive::runAssignTriggerAction(Context* pContext) {
  RunRecord r(pContext);
  // A trigger needs one leading string less than a correlation, which moves the remaining two
  // forward to 12 and 16.
  r.interpreter()->assignTriggerAction(pContext, r.str(8), r.str(12), r.str(16));
}

void QelPCode::Executive::runCreateGroup(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->createGroup(pContext, r.str(8), r.str(12));
}

void QelPCode::Executive::runAddGroupMember(Context* pContext) {
  RunRecord r(pContext);
  // The record holds just the list of members; the group itself is not named in it.
  r.interpreter()->addGroupMember(pContext, r.at<I::ArrayOfStrings>(8));
}

void QelPCode::Executive::runRemoveGroupMember(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->removeGroupMember(pContext, r.at<I::ArrayOfStrings>(8));
}

void QelPCode::Executive::runAddVariableHistory(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->addVariableHistory(pContext, r.str(8), r.at<I::ArrayOfVarHistoryMsgs>(12));
}

void QelPCode::Executive::runRemoveVariableHistory(Context* pContext) {
  RunRecord r(pContext);
  // The elements here are plain numbers, although the array sits at the same offset as the history
  // messages of the adding instruction. The two array types must not be mixed up.
  r.interpreter()->removeVariableHistory(pContext, r.str(8), r.at<I::ArrayOfUInts>(12));
}

void QelPCode::Executive::runAddMessage(Context* pContext) {
  RunRecord r(pContext);
  // The strings at 8 and 12 are single values, and the array at 16 holds a varying number of
  // further strings.
  r.interpreter()->addMessage(pContext, r.str(8), r.str(12), r.at<I::ArrayOfStrings>(16));
}

void QelPCode::Executive::runRemoveMessage(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->removeMessage(pContext, r.at<I::ArrayOfStrings>(8));
}

void QelPCode::Executive::runLoadMessage(Context* pContext) {
  RunRecord r(pContext);
  // The array holds numbers and not ids, unlike the one in runRemoveMessage at the same offset.
  r.interpreter()->loadMessage(pContext, r.at<I::ArrayOfUInts>(8));
}

void QelPCode::Executive::runCreateTimer(Context* pContext) {
  RunRecord r(pContext);
  // Eight strings from 8 to 36 and one word at 40. As the strings have one type, only their order
  // tells the operation which is which.
  r.interpreter()->createTimer(pContext, r.str(8), r.str(12), r.str(16), r.str(20), r.str(24),
                               r.str(28), r.str(32), r.str(36), r.word(40));
}

void QelPCode::Executive::runDestroyTimer(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->destroyTimer(pContext, r.str(8));
}

void QelPCode::Executive::runAddRelationshipClass(Context* pContext) {
  RunRecord r(pContext);
  // The class id comes first and its relationship specifications follow at 12; removal has the
  // same layout.
  r.interpreter()->addRelationshipClass(pContext, r.str(8), r.at<I::ArrayOfRelSpecs>(12));
}

void QelPCode::Executive::runRemoveRelationshipClass(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->removeRelationshipClass(pContext, r.str(8), r.at<I::ArrayOfRelSpecs>(12));
}

void QelPCode::Executive::runSetTimeRef(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->setTimeRef(pContext, r.str(8), r.str(12), r.word(16));
}

void QelPCode::Executive::runRemoveTimeRef(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->removeTimeRef(pContext, r.str(8));
}

void QelPCode::Executive::runDefineEvent(Context* pContext) {
  RunRecord r(pContext);
  // Two words lead the record, and the data descriptions follow at 16. Undefining the event
  // repeats the two words but has no descriptions.
  r.interpreter()->defineEvent(pContext, r.word(8), r.word(12),
                               r.at<I::ArrayOfEventDataDescrs>(16));
}

void QelPCode::Executive::runUndefineEvent(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->undefineEvent(pContext, r.word(8), r.word(12));
}

void QelPCode::Executive::runSetSchedule(Context* pContext) {
  RunRecord r(pContext);
  // The word at 8 precedes the string, so the string is at 12 here and in runQuerySchedule, but at
  // 8 in runDestroySchedule.
  r.interpreter()->setSchedule(pContext, r.word(8), r.str(12), r.at<I::ArrayOfIntervals>(16));
}

void QelPCode::Executive::runDestroySchedule(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->destroySchedule(pContext, r.str(8));
}

void QelPCode::Executive::runQuerySchedule(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->querySchedule(pContext, r.word(8), r.str(12));
}

void QelPCode::Executive::runDestroyOverride(Context* pContext) {
  RunRecord r(pContext);
  // The array holds dates, not intervals as in runSetSchedule, though both begin at 16.
  r.interpreter()->destroyOverride(pContext, r.word(8), r.str(12), r.at<I::ArrayOfDates>(16));
}

void QelPCode::Executive::runQueryOverride(Context* pContext) {
  RunRecord r(pContext);
  // Two words come first, so the string is at 16, followed by two more words.
  r.interpreter()->queryOverride(pContext, r.word(8), r.word(12), r.str(16), r.word(20),
                                 r.word(24));
}

void QelPCode::Executive::runDstSwitched(Context* pContext) {
  RunRecord r(pContext);
  // The word holds a signed value. Going through int first keeps the sign when long is wider:
  // 0xFFFFF1F0 becomes -3600, while a direct conversion to a 64-bit long would give 4294963696.
  r.interpreter()->dstSwitched(pContext, long(int(r.word(8))));
}

void QelPCode::Executive::runReadConfiguration(Context* pContext) {
  RunRecord r(pContext);
  // Two strings and then two words, in the order in which the operation takes them.
  r.interpreter()->readConfiguration(pContext, r.str(8), r.str(12), r.word(16), r.word(20));
}

void QelPCode::Executive::runApplyConfiguration(Context* pContext) {
  RunRecord r(pContext);
  // A single word selects what the operation does with the configuration; its value is not
  // examined here.
  r.interpreter()->applyConfiguration(pContext, r.word(8));
}

void QelPCode::Executive::runReset(Context* pContext) {
  // Reset, like starting and stopping the processing below, has no parameters, so the record is
  // not looked at.
  pContext->getInterpreter()->reset(pContext);
}

void QelPCode::Executive::runStartProcessing(Context* pContext) {
  pContext->getInterpreter()->startProcessing(pContext);
}

void QelPCode::Executive::runStopProcessing(Context* pContext) {
  pContext->getInterpreter()->stopProcessing(pContext);
}

void QelPCode::Executive::runRecordDiagInfoSnapshot(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->recordDiagInfoSnapshot(pContext, r.str(8));
}

void QelPCode::Executive::runStartDiagInfoRecording(Context* pContext) {
  RunRecord r(pContext);
  // The string at 8 is laid out as in the snapshot instruction; stopping the recording takes no
  // parameter.
  r.interpreter()->startDiagInfoRecording(pContext, r.str(8));
}

void QelPCode::Executive::runStopDiagInfoRecording(Context* pContext) {
  pContext->getInterpreter()->stopDiagInfoRecording(pContext);
}

void QelPCode::Executive::runEnableQueueProcessing(Context* pContext) {
  RunRecord r(pContext);
  // Enabling and disabling read the same word at 8 and differ only in the operation called.
  r.interpreter()->enableQueueProcessing(pContext, r.word(8));
}

void QelPCode::Executive::runDisableQueueProcessing(Context* pContext) {
  RunRecord r(pContext);
  r.interpreter()->disableQueueProcessing(pContext, r.word(8));
}
