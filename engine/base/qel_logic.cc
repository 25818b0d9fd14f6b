/*
 * Interns the fixed texts of QelLogic in the dictionary of the live structure part, and translates
 * status bits and order ids. acquireHandles() fills the handle slots declared in the header;
 * releaseHandles() walks the same tables and empties them, so both see the same texts. The bit2num
 * functions share one table search, which relies on each table listing its bits in the order of
 * the matching numbers.
 */
#include "engine/base/qel_logic.h"

#include "engine/base/qel_mem_part.h"

namespace {

struct Item {
  const char* text;
  QelImmStr::Handle** handle;
};

// The two macros take a text and the address of its handle slot from one class name, so a row
// cannot mix two classes.
#define VAR(C) {C::cv_szVariableId, &C::cv_hVariableId}
#define ID(C) {C::cv_szId, &C::cv_hId}
using L = QelLogic;
using R = QelLogic::Relationship;

// The 85 single well-known texts; the four status text arrays follow in acquireHandles.
const Item kItems[] = {
    ID(R::Subscribe), ID(R::SubscribeEvent), ID(R::Bind), ID(R::Selects), ID(R::RunsOn),
    ID(R::Uses), ID(R::Collocated), ID(R::Affinity), ID(R::AntiAffinity), ID(R::AntiCollocated),
    ID(R::IsStartable), ID(R::Shadow), ID(R::MakesWay), ID(R::DependsOn), ID(R::StartsAfter),
    ID(R::StopsAfter), ID(R::ForceDown), ID(R::IfOnline), ID(R::IfOffline), ID(R::IfNotOnline),
    ID(R::IfNotOffline), ID(R::HasMember), ID(R::BindHasMember), ID(R::HasAlternative),
    ID(R::IsScheduling), ID(R::IsScheduling::Disabled),
    ID(L::Time::Local), ID(L::Resource::QelGlobals), ID(L::AgentRole::GroupObserver),
    ID(L::AgentRole::GroupAutomater), ID(L::AgentRequest::DesiredStatus),
    {L::AgentRequest::cv_szVarDefaultRequestLockText,
     &L::AgentRequest::cv_hVarDefaultRequestLockText},
    {L::AgentRequest::DesiredStatus::cv_szVarRequestDescriptor,
     &L::AgentRequest::DesiredStatus::cv_hVarRequestDescriptor},
    VAR(L::AgentComms::WordEncoding), VAR(L::AgentComms::CharEncoding),
    VAR(L::DromaConfigPointer), VAR(L::DromaMove), VAR(L::DromaMoveNodeList),
    VAR(L::DesiredStatus), VAR(L::ObservedStatus), VAR(L::BindingStatus),
    VAR(L::StartableStatus), VAR(L::StartableGroupFlag), VAR(L::FailedGroupFlag),
    VAR(L::Group::Mode), VAR(L::Group::Nature), VAR(L::Group::Passive),
    VAR(L::Group::PriorityToStart), VAR(L::SuspendedRegistrationFlag), VAR(L::AutomationFlag),
    VAR(L::DromaMembersUnbound), VAR(L::DromaForceGroupEvaluation),
    VAR(L::Correlation::RequiredOnline), VAR(L::Correlation::IsViable), VAR(L::ResourceNature),
    VAR(L::ResourceDisallowed), VAR(L::ResourceControllable), VAR(L::ResourceInitialEvent),
    VAR(L::BindingPriority), VAR(L::BindingConstraint), VAR(L::BindingPolicy),
    VAR(L::BindingMandatory), VAR(L::UsageLimit), VAR(L::UsageCount), VAR(L::ExcludedFlag),
    VAR(L::ChosenFlag), VAR(L::OrderingFlag), VAR(L::DromaExcludeList), VAR(L::DromaInMoveScope),
    VAR(L::DromaOrderBindPhase), VAR(L::ExternalStartFlag), VAR(L::ExternalStopFlag),
    VAR(L::AttributeDescription), VAR(L::AttributeCategory), VAR(L::AttributeSubType),
    VAR(L::AttributeCodeVersion), VAR(L::AttributeTracingLevel), VAR(L::History::LastDiscarded),
    {L::History::ResourceDeleted::cv_szMessage, &L::History::ResourceDeleted::cv_hMessage},
    {L::History::TakeoverProcess::cv_szMessage, &L::History::TakeoverProcess::cv_hMessage},
    {L::History::TimerExpired::cv_szMessage, &L::History::TimerExpired::cv_hMessage},
    ID(L::Message::RequestSatisfy), ID(L::Message::RequestTimeout),
    ID(L::Message::RequestTimeoutCancel), ID(L::Message::RequestExpired),
};
// A text added to the header needs a row above and a new count here. The check cannot notice a
// text that has no row; its handle would stay null.
static_assert(sizeof(kItems) / sizeof(kItems[0]) == 85);

#undef VAR
#undef ID

template <std::size_t N>
void acquireArray(const char* const (&texts)[N], QelImmStr::Handle* (&handles)[N],
                  QelImmStr::Dictionary* d) {
  for (std::size_t i = 0; i < N; ++i) handles[i] = d->acquireHandle(texts[i]);
}

template <std::size_t N>
void releaseArray(QelImmStr::Handle* (&handles)[N]) {
  for (auto& h : handles) {
    QelImmStr::releaseHandle(h);
    h = nullptr;
  }
}

void release(QelImmStr::Handle*& h) {
  QelImmStr::releaseHandle(h);
  h = nullptr;
}

}  // namespace

void QelLogic::acquireHandles() {
  // The structure part must already be current, as the handles come from its dictionary. Each slot
  // is overwritten without a look at its old value, so a second call needs a releaseHandles()
  // before it.
  QelImmStr::Dictionary* d = QelGlobPartFor<QelPart::Structure>::current;
  for (const Item& item : kItems) *item.handle = d->acquireHandle(item.text);
  acquireArray(ObservedStatus::cv_szText, ObservedStatus::cv_hText, d);
  acquireArray(BindingStatus::cv_szText, BindingStatus::cv_hText, d);
  acquireArray(StartableGroupFlag::cv_szText, StartableGroupFlag::cv_hText, d);
  acquireArray(Group::Mode::cv_szText, Group::Mode::cv_hText, d);
  for (auto& v : Group::DefaultRequest::cv_vars) {
    v.hId = d->acquireHandle(v.szId);
    // An entry without a default text gets a null handle; all ten entries in the header are of
    // that kind.
    v.hText = v.szText ? d->acquireHandle(v.szText) : nullptr;
  }
}

void QelLogic::releaseHandles() {
  for (const Item& item : kItems) release(*item.handle);
  releaseArray(ObservedStatus::cv_hText);
  releaseArray(BindingStatus::cv_hText);
  releaseArray(StartableGroupFlag::cv_hText);
  releaseArray(Group::Mode::cv_hText);
  for (auto& v : Group::DefaultRequest::cv_vars) {
    release(v.hId);
    release(v.hText);
  }
}

namespace {
// The position of a bit in its table is its number. In the ObservedStatus table bit 512 stands at
// index 6, which is Num::Available. A bit that is not in the table gives 0, just as the zero bit
// does, so a combination such as 512 | 1024 also comes out as 0.
template <std::size_t N>
unsigned bitToNum(const unsigned (&table)[N], unsigned bit) {
  for (unsigned i = 0; i < N; ++i) {
    if (table[i] == bit) return i;
  }
  return 0;
}
}  // namespace

QelLogic::DesiredStatus::Num::Value QelLogic::DesiredStatus::bit2num(Bit::Value bit) {
  return Num::Value(bitToNum(cv_xlatNum2Bit, bit));
}

QelLogic::ObservedStatus::Num::Value QelLogic::ObservedStatus::bit2num(Bit::Value bit) {
  return Num::Value(bitToNum(cv_xlatNum2Bit, bit));
}

QelLogic::BindingStatus::Num::Value QelLogic::BindingStatus::bit2num(Bit::Value bit) {
  return Num::Value(bitToNum(cv_xlatNum2Bit, bit));
}

QelLogic::AgentRequest::DesiredStatus::OrderId::Id
QelLogic::AgentRole::GroupAutomater::OrderId::convertToRequestOrderId(Id id) {
  using Req = QelLogic::AgentRequest::DesiredStatus::OrderId;
  // The two enums number their orders differently: MakeAvailable is 1 here and 8 there,
  // MakeUnavailable 2 and 4. TriggerBind is 4 here, so a plain cast would turn it into a request
  // to make unavailable; the default branch gives Null instead.
  switch (id) {
    case MakeAvailable: return Req::MakeAvailable;
    case MakeUnavailable: return Req::MakeUnavailable;
    default: return Req::Null;
  }
}
