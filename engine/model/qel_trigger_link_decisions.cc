// What a trigger's guards decide for resources linked to it in one batch.
#include "engine/model/qel_trigger_link_decisions.h"

#include <algorithm>

#include "engine/core/qel_structure.h"
#include "engine/model/qel_correlation.h"
#include "engine/model/qel_resource.h"

QelTrigger::LinkDecisions::ForTrigger& QelTrigger::LinkDecisions::forTrigger(QelTrigger* t, const CorrelationList& all) {
  auto at = std::find_if(iv_triggers.begin(), iv_triggers.end(), [t](const ForTrigger& f) { return f.trigger == t; });
  if (at == iv_triggers.end()) {
    iv_triggers.emplace_back();
    at = iv_triggers.end() - 1;
    at->trigger = t;
  }
  ForTrigger& f = *at;
  if (f.all == all && f.edits == t->iv_uGuardEdits && f.procedures == t->iv_uGuardProcedures &&
      f.dictionary == t->iv_pGuardDictionary && f.version == t->iv_uGuardVersion) {
    return f;
  }
  f.all = all;
  f.edits = t->iv_uGuardEdits;
  f.procedures = t->iv_uGuardProcedures;
  f.dictionary = t->iv_pGuardDictionary;
  f.version = t->iv_uGuardVersion;
  f.shapes.clear();
  f.read.clear();
  for (const Guard& g : t->iv_collOfGuards) {
    g.forEachRead([&f](QelImmStr::Handle* v) { f.read.push_back(v); });
  }
  for (const Correlation* c : *all) {
    if (c->guardedVariable()) f.read.push_back(c->guardedVariable());
  }
  std::sort(f.read.begin(), f.read.end());
  f.read.erase(std::unique(f.read.begin(), f.read.end()), f.read.end());
  return f;
}

QelTrigger::LinkDecisions::Shape& QelTrigger::LinkDecisions::shapeOf(ForTrigger& f, const QelVariableLayout* layout) {
  auto [at, added] = f.shapes.try_emplace(layout);
  Shape& shape = at->second;
  if (added && layout) {
    for (QelImmStr::Handle* v : f.read) {
      const uint32_t i = layout->indexOf(v);
      if (i != QelVariableLayout::kAbsent) shape.positions.push_back(i);
    }
    std::sort(shape.positions.begin(), shape.positions.end());
  }
  return shape;
}

const std::vector<uint64_t>* QelTrigger::LinkDecisions::sparable(QelTrigger* t, const CorrelationList& all, QelResource* r) {
  ForTrigger& f = forTrigger(t, all);
  const QelVariableIndex& variables = r->variableIndex();
  Shape& shape = shapeOf(f, variables.layout());
  // What the guards read of a variable: its number and whether it is held (both 0 for a name
  // the resource does not hold, at a position past its depth or in a free cell).
  iv_values.clear();
  uint64_t hash = 0;
  for (const uint32_t i : shape.positions) {
    uint64_t v = 0;
    if (i < variables.depth()) {
      const QelVariableCell c = variables.at(i);
      v = (uint64_t(c.number) << 1) | (c.held() ? 1 : 0);
    }
    iv_values.push_back(v);
    hash = (hash ^ v) * 0x100000001B3ull + i;
  }
  for (const Set& s : shape.sets) {
    if (s.hash == hash && s.values == iv_values) return &s.bits;
  }
  if (shape.sets.size() >= kSets) return nullptr;
  Set& s = shape.sets.emplace_back();
  s.hash = hash;
  s.values = iv_values;
  s.bits.assign((all->size() + 63) / 64, 0);
  GuardValues guards(t, r);
  for (size_t k = 0; k < all->size(); ++k) {
    const Correlation* c = (*all)[k];
    if (c->guardFalse(guards) && c->staysFalseAt(r)) s.bits[k >> 6] |= uint64_t(1) << (k & 63);
  }
  return &s.bits;
}

void QelTrigger::addForEvaluation(QelResource* r, LinkDecisions& decisions) {
  const CorrelationList all = correlationsInOrder();
  refreshGuards();
  const std::vector<uint64_t>* bits = decisions.sparable(this, all, r);
  if (!bits) {
    addForEvaluation(r);
    return;
  }
  QelStructure* s = QelStructure::current;
  for (size_t k = 0; k < all->size(); ++k) {
    Correlation* c = (*all)[k];
    // As spare(): the guard false and the variable absent (the bit), the pair neither queued
    // nor queued globally, and the structure taking it as spared.
    const bool sparable = ((*bits)[k >> 6] >> (k & 63)) & 1;
    if (sparable && s && !c->addedForGlobalEvaluation() && !c->isQueuedFor(r) && s->spareLocalEvaluation(c, r)) continue;
    c->addForEvaluation(r);
  }
}
