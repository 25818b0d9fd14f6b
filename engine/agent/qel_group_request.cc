// Group requests: the one request a group makes from its winning desired-status vote.
#include <algorithm>
#include <string>

#include "engine/agent/qel_group.h"
#include "engine/core/qel_structure.h"

QelResourceGroup::GroupRequest::Factory QelResourceGroup::GroupRequest::cv_factory;
unsigned QelResourceGroup::GroupRequest::cv_uNumOfRequests = 0;

namespace {

using L = QelLogic;
using Handle = QelImmStr::Handle;

QelImmStr desiredStatus() { return QelImmStr(L::AgentRequest::DesiredStatus::cv_szId, QelVariable::dictionary()); }

QelAgent::Request::Source* sourceFor(const QelResourceGroup::Vote* vote, const QelResourceGroup* group) {
  std::string name = "GROUP ";
  name += QelImmStr::getText(group->getId().getHandle()).c_str();
  if (vote && vote->getRequest()->getSource()) {
    name += ": ";
    name += QelImmStr::getText(vote->getRequest()->getSource()->getId().getHandle()).c_str();
  }
  return QelStructure::current->locateOrAddRequestSource(name.c_str(), 0);
}

}  // namespace

unsigned QelResourceGroup::GroupRequest::priorityFor(const Vote* vote, const QelResourceGroup* group) {
  if (!vote) return group->getGroupRequestPrtyAdj();
  const unsigned p = effectivePriority(vote);
  return (p & 0xF000u) == 0xF000u ? p : p + group->getGroupRequestPrtyAdj();
}

QelResourceGroup::GroupRequest::GroupRequest(unsigned orderId, Vote* vote, QelResourceGroup* group)
    : QelAgent::Request(desiredStatus().getHandle(), sourceFor(vote, group), orderId, priorityFor(vote, group), nullptr,
                        vote ? vote->getRequest()->getModifiers() : 0, 0, 0, 0, 0),
      iv_pGroupResource(group) {
  QelAgent::Request* winning = vote ? vote->getRequest() : nullptr;
  iv_fGroupRequestEntryPoint = !winning || winning->getOwnerResource() == static_cast<QelResource*>(group) ||
                               winning->isGroupRequestEntryPoint(group);
  getSource()->addRequest(this);
  if (winning) {
    addVariables(winning);
  } else {
    for (const auto& v : L::Group::DefaultRequest::cv_vars) setRequestVariable(v.szId, v.uNumber, v.szText);
  }
  ++cv_uNumOfRequests;
}

QelResourceGroup::GroupRequest::GroupRequest(const QelAgent::Request::Saved& saved, QelResourceGroup* group, bool fEntryPoint)
    : QelAgent::Request(saved, nullptr), iv_pGroupResource(group), iv_fGroupRequestEntryPoint(fEntryPoint) {
  ++cv_uNumOfRequests;
}

QelResourceGroup::GroupRequest::~GroupRequest() {
  --cv_uNumOfRequests;
  if (iv_pGroupResource && iv_pGroupResource->iv_pGroupRequest == this) iv_pGroupResource->iv_pGroupRequest = nullptr;
}

void QelResourceGroup::GroupRequest::setupPersistentDescriptor(PersistentDescriptor* d) const {
  setupCommonDescriptor(d);
  d->hGroupResourceId = iv_pGroupResource ? iv_pGroupResource->getId().getPersistentHandle() : nullptr;
  d->fGroupRequestEntryPoint = iv_fGroupRequestEntryPoint ? 1 : 0;
}

QelResourceGroup::GroupRequest* QelResourceGroup::GroupRequest::Factory::restoreObject(const PersistentDescriptor* d) {
  QelStructure* s = QelStructure::current;
  Handle* id = QelVariable::locateSavedHandle(d->hRequestId);
  Handle* groupId = QelVariable::locateSavedHandle(d->hGroupResourceId);
  QelResource* r = s && groupId ? s->locateResource(groupId) : nullptr;
  QelResourceGroup* group = r ? r->castToResourceGroup() : nullptr;
  if (!group || !id) return nullptr;
  Handle* sourceId = QelVariable::locateSavedHandle(d->hSourceId);
  const Saved saved = savedOf(d, id, s->locateOrAddRequestSource(sourceId ? QelImmStr::getText(sourceId).c_str() : "", 0));
  auto* q = new GroupRequest(saved, group, d->fGroupRequestEntryPoint != 0);
  q->restoreVariables(d);
  group->addOrReplaceGroupRequest(q);
  group->evaluate();
  group->queueForEvaluation();
  return q;
}
