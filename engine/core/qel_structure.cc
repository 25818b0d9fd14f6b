#include "engine/core/qel_structure.h"

#include <algorithm>
#include <cstring>

QelStructure* QelStructure::current = nullptr;

QelStructure::QelStructure() : iv_hnsResources(std::make_unique<QelResourceHNS::RootDir>()) {
  dictionary()->enableUsageTracking(1);
  current = this;
}

QelStructure::~QelStructure() {
  // Resources first (in id order, so teardown events come in a fixed order), then triggers.
  std::vector<QelResource*> all;
  iv_hnsResources->allObjectsDo(
      [](QelResourceHNS::Object* o, void* p) {
        static_cast<std::vector<QelResource*>*>(p)->push_back(static_cast<QelResource*>(o));
        return true;
      },
      &all, 0);
  std::sort(all.begin(), all.end(), [](QelResource* a, QelResource* b) {
    return QelHandleTextLess()(a->getId().getHandle(), b->getId().getHandle());
  });
  for (QelResource* r : all) r->getResourceFactory()->deleteResource(r);
  while (!iv_collOfTriggers.empty()) delete iv_collOfTriggers.begin()->second;
  iv_collOfEvaluations.clear();
  iv_hnsResources.reset();
  iv_collOfRequestSources.clear();
  if (current == this) current = nullptr;
}

int QelStructure::addResource(QelResource* r, const char* id) {
  if (!id || iv_hnsResources->locate(id)) return 0;
  if (!iv_hnsResources->add(id, r)) return 0;
  r->setup();
  iv_brokenResourceDeps.restore(r, r->getId().getHandle());
  return 1;
}

int QelStructure::addOrReplaceResource(QelResource* r) {
  IString id(QelImmStr::getText(r->getId().getHandle()));
  if (QelResource* old = iv_hnsResources->locate(id.c_str())) {
    if (old == r) return 1;
    old->getResourceFactory()->deleteResource(old);
  }
  return addResource(r, id.c_str());
}

// The name space tells the resource of both moves (removedFromHNS, then addedToHNS with the new
// path), so the resource's id follows its new path: lookups, dependents and later queries agree.
int QelStructure::renameResource(QelResource* r, const char* newId) {
  if (!newId || iv_hnsResources->locate(newId)) return 0;
  IString oldId(QelImmStr::getText(r->getId().getHandle()));
  if (!iv_hnsResources->remove(oldId)) return 0;
  if (!iv_hnsResources->add(newId, r)) {
    iv_hnsResources->add(oldId, r);
    return 0;
  }
  iv_brokenResourceDeps.restore(r, r->getId().getHandle());
  return 1;
}

QelResource::Trigger* QelStructure::locateTrigger(Handle* id) const {
  auto it = id ? iv_collOfTriggers.find(id) : iv_collOfTriggers.end();
  return it == iv_collOfTriggers.end() ? nullptr : it->second;
}

QelResource::Trigger* QelStructure::createTrigger(const char* id, const char* description) {
  QelImmStr hId(id, dictionary());
  if (QelResource::Trigger* t = locateTrigger(hId.getHandle())) return t;
  QelImmStr hDesc(description, dictionary());
  auto* t = new QelResource::Trigger(hId.getHandle(), hDesc.getHandle());
  iv_collOfTriggers.emplace(t->getId().getHandle(), t);
  iv_brokenTriggerDeps.restore(t, t->getId().getHandle());
  return t;
}

void QelStructure::removeTrigger(QelResource::Trigger* t) {
  auto it = iv_collOfTriggers.find(t->getId().getHandle());
  if (it != iv_collOfTriggers.end() && it->second == t) iv_collOfTriggers.erase(it);
}

bool QelStructure::isBrokenDependency(Handle* id, QelDependentOn<QelResource>* d) const {
  auto* deps = iv_brokenResourceDeps.locate(id);
  return deps && deps->contains(d);
}

QelAgent::Request::Source* QelStructure::locateOrAddRequestSource(const char* name, int) {
  auto& slot = iv_collOfRequestSources[name ? name : ""];
  if (!slot) slot = std::make_unique<QelAgent::Request::Source>(name ? name : "");
  return slot.get();
}

QelStructure::Vote::Evaluation* QelStructure::locateOrAddEvaluation(Handle* requestId, unsigned orderId) {
  auto& slot = iv_collOfEvaluations[{orderId, QelImmStr::getText(requestId).c_str()}];
  if (!slot) slot = std::make_unique<Vote::Evaluation>(requestId, orderId);
  return slot.get();
}

void QelStructure::addForEvaluation(Vote* v, QelResource* r) {
  locateOrAddEvaluation(v->getRequest()->getId(), v->getOrderId())->addForEvaluation(r);
}

void QelStructure::addForEvaluation(Vote::Evaluation* e, QelResource* r) {
  locateOrAddEvaluation(e->getRequestId(), Vote::Evaluation::REQUEST_LEVEL)->addForEvaluation(r);
}

void QelStructure::removeFromEvaluation(QelResource* r) {
  for (auto& [key, e] : iv_collOfEvaluations) e->removeFromEvaluation(r);
  removeRelationshipEvaluations(r);
}

void QelStructure::evaluateVotes() {
  // An election may queue others (a request election after every order election); the loop
  // takes the first queued one each time, so order elections run first.
  while (!iv_collOfEvaluations.empty()) {
    auto it = iv_collOfEvaluations.begin();
    std::unique_ptr<Vote::Evaluation> e = std::move(it->second);
    iv_collOfEvaluations.erase(it);
    std::vector<QelResource*> resources(e->getResources().begin(), e->getResources().end());
    std::sort(resources.begin(), resources.end(), [](QelResource* a, QelResource* b) {
      return QelHandleTextLess()(a->getId().getHandle(), b->getId().getHandle());
    });
    for (QelResource* r : resources) {
      if (!e->isPending(r)) continue;
      if (e->getOrderId() == Vote::Evaluation::REQUEST_LEVEL) {
        r->evaluateRequests(e.get());
      } else {
        r->evaluateVotes(e.get());
      }
    }
  }
}

void QelStructure::propagateWinningVote(QelResource* partner, Vote* v, QelRelationship* rel, int fRemove) {
  std::string line = fRemove ? "-" : "+";
  line += QelImmStr::getText(v->getRequest()->getId()).c_str();
  line += " ";
  line += QelImmStr::getText(rel->getId().getHandle()).c_str();
  line += " ";
  line += QelImmStr::getText(partner->getId().getHandle()).c_str();
  iv_winningVotePropagations.push_back(line);
}

void QelStructure::queueRelationshipEvaluation(const char* trigger, int dir, Handle* relId, QelResource* r, int fNew) {
  iv_relationshipEvaluations.push_back({trigger, dir, QelImmStr::getText(relId).c_str(),
                                        QelImmStr::getText(r->getId().getHandle()).c_str(), fNew});
}

void QelStructure::removeRelationshipEvaluations(QelResource* r) {
  const std::string id = QelImmStr::getText(r->getId().getHandle()).c_str();
  std::erase_if(iv_relationshipEvaluations, [&](const RelationshipEvaluation& e) { return e.resourceId == id; });
}

void QelStructure::recordHistory(Handle* resourceId, const char* line, int category, int detailLevel) {
  std::string s = QelImmStr::getText(resourceId).c_str();
  s += ": ";
  s += line;
  s += " (" + std::to_string(category) + "/" + std::to_string(detailLevel) + ")";
  iv_history.push_back(s);
}

void QelStructure::generateEvent(const char* kind, QelResource* r, const char* detail) {
  std::string s = kind;
  s += " ";
  s += QelImmStr::getText(r->getId().getHandle()).c_str();
  if (detail) {
    s += " ";
    s += detail;
  }
  iv_events.push_back(s);
}
