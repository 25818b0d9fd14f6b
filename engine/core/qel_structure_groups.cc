// The structure's side of resource groups: the nature factories and the group evaluation list.
#include "engine/agent/qel_group.h"
#include "engine/core/qel_structure.h"

void QelStructure::addResourceGroupFactory(QelResourceGroupFactory* f) {
  iv_collOfResourceGroupFactories[f->getName()] = f;
}

int QelStructure::removeResourceGroupFactory(QelResourceGroupFactory* f) {
  auto it = iv_collOfResourceGroupFactories.find(f->getName());
  if (it == iv_collOfResourceGroupFactories.end() || it->second != f) return 0;
  iv_collOfResourceGroupFactories.erase(it);
  return 1;
}

QelResourceGroupFactory* QelStructure::locateResourceGroupFactory(Handle* id) const {
  auto it = id ? iv_collOfResourceGroupFactories.find(id) : iv_collOfResourceGroupFactories.end();
  return it == iv_collOfResourceGroupFactories.end() ? nullptr : it->second;
}

void QelStructure::cleanupGroupFactories() {
  while (!iv_collOfResourceGroupFactories.empty()) delete iv_collOfResourceGroupFactories.begin()->second;
}

void QelStructure::addForGroupEvaluation(QelResourceGroup* g) {
  if (!iv_collForGroupEvaluation.contains(g)) iv_collForGroupEvaluation.add(g);
}

void QelStructure::removeFromGroupEvaluation(QelResourceGroup* g) { iv_collForGroupEvaluation.remove(g); }

bool QelStructure::isQueuedForGroupEvaluation(const QelResourceGroup* g) const {
  return iv_collForGroupEvaluation.contains(g);
}

void QelStructure::evaluateGroups() {
  while (QelResourceGroup* g = iv_collForGroupEvaluation.getFirstElement()) {
    g->evaluate();
    // Every kind takes itself off first; one that did not is taken off here so the drain ends.
    if (iv_collForGroupEvaluation.getFirstElement() == g) iv_collForGroupEvaluation.remove(g);
  }
}
