// Variable and relationship queries into answer tables.
#include <regex.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/qel_structure.h"
#include "engine/model/qel_relationship.h"
#include "engine/model/qel_relationship_correlations.h"
#include "engine/model/qel_resource.h"

namespace {
// True when the table has no filters or the text matches at least one of them.
bool passesFilters(const QelDataVector::OutMsgTable* table, const char* text) {
  const unsigned n = table->getRegExFiltersArraySize();
  if (n == 0) return true;
  for (unsigned i = 0; i < n; ++i) {
    // regexec returns 0 on a match. No capture positions are asked for, as only the yes or no
    // counts, and the first matching filter settles it.
    if (regexec(&table->getRegExFiltersArray()[i], text, 0, nullptr, 0) == 0) return true;
  }
  return false;
}
}  // namespace

void QelResource::Variable::query(QelDataVector::OutMsgTable* table) const {
  // Only what is set gets a cell: a variable with number 0, the text "up" and no persistence
  // yields the text cell alone. A reader of the table has to take a missing number as 0.
  if (getNumber()) table->setData(0x2020, getId(), getNumber());
  if (getText()) table->setData(0x2031, getId(), getText());
  if (isPersistent()) table->setData(0x2040, getId(), 1u);
}

void QelResource::queryVariables(QelDataVector::OutMsgTable* table) const {
  // The row comes before the test for variables, so a resource without any still appears with its
  // id.
  table->addRow();
  table->setData(0x1011, nullptr, iv_strId.getHandle());
  if (iv_collOfVariables.empty()) return;
  for (const auto& [id, c] : iv_collOfVariables.inTextOrder()) {
    // The filter runs before the block is opened; a variable that is dropped leaves no empty block
    // behind.
    if (!passesFilters(table, QelImmStr::getText(id))) continue;
    table->addBlock(0x2011, id);
    Variable(id, c).query(table);
  }
}

void QelResource::queryQualifiedVariables(QelDataVector::OutMsgTable* table) const {
  table->addRow();
  table->setData(0x1011, nullptr, iv_strId.getHandle());
  if (iv_collOfVariables.empty()) return;
  // Answers in the order of the qualifiers, not of the variables. The filters are not applied
  // here, and a qualifier naming no variable adds nothing.
  for (QelImmStr::Handle* q : table->qualifiers()) {
    if (const std::optional<Variable> v = locateVariable(q)) v->query(table);
  }
}

void QelRelationship::queryRelationships(QelDataVector::OutMsgTable* table) {
  // All links share the relationship id, so the filters keep or drop the relationship whole.
  if (!passesFilters(table, QelImmStr::getText(iv_strId.getHandle()))) return;
  // Writes one block per link into the current row; QelResource::queryRelationships adds that row
  // first. A relationship without links adds nothing.
  for (auto& [id, l] : iv_collOfLinks) {
    table->addBlock(0, nullptr);
    table->setData(0x3011, nullptr, iv_strId.getHandle());
    table->setData(0x3061, nullptr, id);
    // The backward mark and the broken mark exclude each other: a broken link is marked here only
    // when the relationship runs forward.
    if (getDirection() == BACKWARD) {
      table->setData(0x3020, nullptr, 1u);
    } else if (l->isBroken()) {
      table->setData(0x3030, nullptr, 1u);
    }
  }
}

void QelRelationship::queryRelationshipPartner(QelDataVector::OutMsgTable* table, Link* link) {
  table->addBlock(0x3061, link->getId());
  // The state is 2 for a broken link and 1 for a working one, so the cell is present in both
  // cases.
  table->setData(0x3070, link->getId(), link->isBroken() ? 2u : 1u);
}

void QelRelationship::queryRelationshipPartners(QelDataVector::OutMsgTable* table, int) {
  for (auto& [id, l] : iv_collOfLinks) queryRelationshipPartner(table, l);
}

void QelRelationship::queryQualifiedRelationshipPartners(QelDataVector::OutMsgTable* table, int) {
  for (QelImmStr::Handle* q : table->qualifiers()) {
    // A qualifier that matches no link is passed over without a block.
    if (Link* l = locateLink(q)) queryRelationshipPartner(table, l);
  }
}

// --- Resource queries ---

namespace {
using Dir = QelRelationshipHNS::Dir;
// The relationships of a directory (in id order), then those of its sub-directories depth
// first (in path order).
void collectRelationships(Dir dir, std::vector<QelRelationship*>& out) {
  std::vector<QelRelationship*> here;
  dir.forEachObject([&](QelRelationship* rel) { here.push_back(rel); });
  // The pointers are collected first and sorted afterwards, so the answer does not depend on the
  // order in which the directory lists its objects. strcmp compares bytes, so "Z" comes before
  // "a".
  std::sort(here.begin(), here.end(), [](QelRelationship* a, QelRelationship* b) {
    return std::strcmp(a->getPathId().getText().c_str(), b->getPathId().getText().c_str()) < 0;
  });
  out.insert(out.end(), here.begin(), here.end());
  std::vector<Dir> subs;
  dir.forEachSubDir([&](Dir sub) { subs.push_back(sub); });
  std::sort(subs.begin(), subs.end(),
            [](Dir a, Dir b) { return std::strcmp(a.getPathText().c_str(), b.getPathText().c_str()) < 0; });
  // Each sub-directory appends to the same vector after its parent's relationships. A directory
  // holding r2 and r1 with sub-directories b and a gives r1, r2, then all of a, then all of b.
  for (Dir sub : subs) collectRelationships(sub, out);
}

void queryVoteCells(QelDataVector::OutMsgTable* table, QelAgent::Request::Vote* v, QelResource* r) {
  table->setData(0x5010, nullptr, v->getOrderId());
  table->setData(0x5030, nullptr, v->getUnmaskedOrderId());
  // The order ids are written for every vote, the status and usage only when the vote has a usage
  // descriptor for this resource.
  if (auto* u = v->getUsageDescriptor(r)) {
    table->setData(0x4060, nullptr, u->getVoteStatus());
    table->setData(0x4070, nullptr, u->iv_uUsage);
  }
}
}  // namespace

void QelResource::queryRelationships(QelDataVector::OutMsgTable* table) {
  std::vector<QelRelationship*> rels;
  collectRelationships(iv_hnsRelationships[QelRelationship::FORWARD].root(), rels);
  collectRelationships(iv_hnsRelationships[QelRelationship::BACKWARD].root(), rels);
  // Unlike queryVariables, a resource with nothing to report gets no row here. Forward
  // relationships come before backward ones.
  if (rels.empty()) return;
  table->addRow();
  table->setData(0x1011, nullptr, iv_strId.getHandle());
  for (QelRelationship* rel : rels) rel->queryRelationships(table);
}

void QelResource::queryRelationshipPartners(QelDataVector::OutMsgTable* table, DIRECTION dir, Handle* name,
                                            int fIncludingSubRels, QelRelationship* rel) {
  table->addRow();
  table->setData(0x1011, nullptr, iv_strId.getHandle());
  if (dir == QelRelationship::BACKWARD) table->setData(0x3020, nullptr, 1u);
  // Without a relationship object the requested name is reported instead, so the row still shows
  // what was asked for, only without partners.
  Handle* id = rel ? rel->getId().getHandle() : name;
  table->setData(0x3011, nullptr, id);
  if (rel) {
    if (table->isQualified()) {
      rel->queryQualifiedRelationshipPartners(table, 0);
    } else {
      rel->queryRelationshipPartners(table, 0);
    }
  }
  if (!fIncludingSubRels || !id) return;
  // The sub-relationships live in the directory of the same id. This is looked up even when rel is
  // null, so sub-relationships can be answered for a name that is no relationship itself.
  Dir sub = iv_hnsRelationships[dir].locateDir(id);
  if (!sub) return;
  std::vector<QelRelationship*> rels;
  // collectRelationships has already gone down the whole tree, so the calls below pass 0 for the
  // sub-relationship flag; passing it on would report deeper relationships again.
  collectRelationships(sub, rels);
  // Each sub-relationship gets its own row; the collection is depth first already.
  for (QelRelationship* r : rels) queryRelationshipPartners(table, dir, r->getId().getHandle(), 0, r);
}

void QelResource::queryRelationshipPartners(QelDataVector::OutMsgTable* table, DIRECTION dir, const char* relId,
                                            int fIncludingSubRels) {
  // Interned here and kept for the whole call, so the name can be reported even if
  // locateRelationship finds nothing.
  QelImmStr name(relId, QelVariable::dictionary());
  queryRelationshipPartners(table, dir, name.getHandle(), fIncludingSubRels, locateRelationship(dir, relId));
}

namespace {
// A relationship-dependency variable: its direction and the rest after "%fd:" / "%bd:".
bool dependencyVariable(QelImmStr::Handle* id, QelRelationship::DIRECTION& dir, std::string& rest) {
  const char* text = QelImmStr::getText(id).c_str();
  if (std::strncmp(text, "%fd:", 4) == 0) {
    dir = QelRelationship::FORWARD;
  } else if (std::strncmp(text, "%bd:", 4) == 0) {
    dir = QelRelationship::BACKWARD;
  } else {
    return false;
  }
  // Both prefixes are four characters long: "%fd:db/runsOn" gives FORWARD and "db/runsOn". When
  // false is returned, dir and rest are left untouched, so callers must not read them.
  rest = text + 4;
  return true;
}
}  // namespace

void QelResource::queryConditions(QelDataVector::OutMsgTable* table) {
  if (iv_collOfVariables.empty()) return;
  QelStructure* s = QelStructure::current;
  std::vector<QelImmStr::Handle*> ids;
  // The ids are copied out first, so the calls into relationships and triggers below do not run in
  // the middle of a walk over the variables.
  for (auto& [id, c] : iv_collOfVariables.inTextOrder()) ids.push_back(id);
  for (QelImmStr::Handle* id : ids) {
    DIRECTION dir;
    std::string rest;
    if (!dependencyVariable(id, dir, rest)) continue;
    // The first slash separates the name from the relationship id, which may hold slashes itself:
    // "db/runsOn/host" gives "db" and "runsOn/host". A variable without a slash names no
    // relationship and is skipped here, while queryDependencies reports it.
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) continue;
    const std::string name = rest.substr(0, slash);
    const std::string relId = rest.substr(slash + 1);
    QelRelationship* rel = locateRelationship(dir, relId.c_str());
    if (!rel) continue;
    // The correlation's id differs from the variable's only in the prefix: "%fd:db/runsOn" becomes
    // "%fc:db/runsOn". The name is only looked up, so hCondition can be null, and it is passed on
    // to the relationship's query as it is.
    const std::string corrId = (dir == QelRelationship::FORWARD ? "%fc:" : "%bc:") + rest;
    QelImmStr::Handle* hCondition = s ? s->locateHandle(corrId.c_str()) : nullptr;
    table->addRow();
    table->setData(0x1011, nullptr, iv_strId.getHandle());
    table->setData(0x3041, nullptr, name.c_str());
    if (dir == QelRelationship::BACKWARD) table->setData(0x3020, nullptr, 1u);
    table->setData(0x3011, nullptr, rel->getId().getHandle());
    QelTrigger* conditions = s ? s->getRelConTrigger() : nullptr;
    // The conditional covers the whole initializer: without the trigger or the handle, c is null
    // and the state model cell is left out, but the row stays.
    if (QelTrigger::Correlation* c = conditions && hCondition ? conditions->locateCorrelation(hCondition) : nullptr) {
      table->setData(0x3150, nullptr, unsigned(c->getStateModel()));
    }
    if (table->isQualified()) {
      rel->queryQualifiedConditions(table, hCondition);
    } else {
      rel->queryConditions(table, hCondition);
    }
  }
}

void QelResource::queryDependencies(QelDataVector::OutMsgTable* table) const {
  if (iv_collOfVariables.empty()) return;
  QelStructure* s = QelStructure::current;
  for (auto& [id, c] : iv_collOfVariables.inTextOrder()) {
    DIRECTION dir;
    std::string rest;
    if (!dependencyVariable(id, dir, rest)) continue;
    table->addRow();
    table->setData(0x1011, nullptr, iv_strId.getHandle());
    // The variable's number is written even when it is 0, unlike in Variable::query.
    table->setData(0x3050, nullptr, c.number);
    if (dir == QelRelationship::BACKWARD) table->setData(0x3020, nullptr, 1u);
    const size_t slash = rest.find('/');
    // Without a slash the position is npos and substr returns the whole rest, so "%fd:db" gives
    // the name "db", and the relationship cell below is left out.
    const std::string name = rest.substr(0, slash);
    table->setData(0x3041, nullptr, name.c_str());
    // The dependency is found by name and direction alone, so variables that differ only in the
    // relationship id report the same state model.
    QelRelationship::Dependency* root =
        s && s->getRelDepTrigger() ? s->getRelDepTrigger()->locateDependency(name.c_str(), dir) : nullptr;
    if (root) table->setData(0x3150, nullptr, unsigned(root->getStateModel()));
    if (slash != std::string::npos) table->setData(0x3011, nullptr, rest.substr(slash + 1).c_str());
  }
}

void QelResource::queryVotes(QelDataVector::OutMsgTable* table) const {
  if (!collOfVotes()) return;
  for (auto& [identity, v] : *collOfVotes()) {
    table->addRow();
    table->setData(0x1011, nullptr, iv_strId.getHandle());
    table->addBlock(0, nullptr);
    v->getRequest()->query(table);
    // The cast is needed because queryVoteCells takes a non-const resource for the usage lookup.
    queryVoteCells(table, v, const_cast<QelResource*>(this));
  }
}

void QelResource::queryVoteDetails(QelDataVector::OutMsgTable* table, bool fQualified) const {
  if (!collOfVotes()) return;
  for (auto& [identity, v] : *collOfVotes()) {
    table->addRow();
    table->setData(0x1011, nullptr, iv_strId.getHandle());
    v->getRequest()->query(table);
    queryVoteCells(table, v, const_cast<QelResource*>(this));
    // The vote's own cells are the same either way; the flag decides whether the request answers
    // with the qualified variables or with its variables in general.
    if (fQualified) {
      v->getRequest()->queryQualifiedVariables(table);
    } else {
      v->getRequest()->queryVariables(table);
    }
  }
}

void QelResource::queryRequests(QelDataVector::OutMsgTable* table, bool fQualified) const {
  if (!collOfRequests()) return;
  // The requests write their own rows, so none is started here.
  for (auto& [key, r] : *collOfRequests()) r->queryRow(table, fQualified);
}

void QelResource::queryAgents(QelDataVector::OutMsgTable* table) const {
  if (!iv_pCollOfAgentLinks) return;
  // Gives one row per role and within it one block per linked agent; a role whose entry has no
  // links still gets its row.
  for (auto& [role, entry] : *iv_pCollOfAgentLinks) {
    table->addRow();
    table->setData(0x1011, nullptr, iv_strId.getHandle());
    table->setData(0x6011, nullptr, role->getId().getHandle());
    if (!role->isShared()) table->setData(0x6030, nullptr, 1u);
    for (QelAgent::Link* l : entry->getLinks()) {
      table->addBlock(0, nullptr);
      table->setData(0x6021, nullptr, l->getAgent()->castToResource()->getId().getHandle());
    }
  }
}

void QelResource::queryNature(QelDataVector::OutMsgTable* table) const {
  table->addRow();
  table->setData(0x1011, nullptr, iv_strId.getHandle());
  // The row is always added; the type name and the source appear only when the resource has a
  // factory or a source.
  if (QelConfig::Object::Factory* f = getConfigObjectFactory()) table->setData(0x11051, nullptr, f->getTypeName());
  if (QelConfig::Source* s = getConfigSource()) table->setData(0x11011, nullptr, s->getId().getHandle());
}

void QelResource::queryTriggers(QelDataVector::OutMsgTable* table) const {
  if (!iv_pCollOfTriggerLinks) return;
  table->addRow();
  table->setData(0x1011, nullptr, iv_strId.getHandle());
  for (auto& [id, links] : *iv_pCollOfTriggerLinks) {
    table->addBlock(0, nullptr);
    table->setData(0xD011, nullptr, id);
    // The id comes from the map key, so links whose trigger is null are still listed with id,
    // usage and broken mark, only without a description.
    if (Trigger* t = links->getTrigger()) table->setData(0xD021, nullptr, t->getDescription());
    table->setData(0xD030, nullptr, links->getUsage());
    if (links->isBroken()) table->setData(0xD060, nullptr, 1u);
  }
}

void QelResource::queryCorrelationStatus(QelDataVector::OutMsgTable* table) const {
  if (!iv_pCollOfTriggerLinks) return;
  for (auto& [id, links] : *iv_pCollOfTriggerLinks) {
    // Links without a trigger have no correlations to ask and are passed over.
    if (Trigger* t = links->getTrigger()) t->queryCorrelations(table, const_cast<QelResource*>(this));
  }
}

void QelResource::queryTriggerUsage(QelDataVector::OutMsgTable* table, Trigger* trigger) const {
  TriggerLinks* links = trigger ? locateTriggerLinks(trigger->getId().getHandle()) : nullptr;
  if (!links) return;
  // Adds a block only, where queryTriggerLinks starts a row. A null trigger, or one this resource
  // has no links to, leaves the table unchanged.
  table->addBlock(0x1011, iv_strId.getHandle());
  table->setData(0xD030, nullptr, links->getUsage());
}

void QelResource::queryTriggerLinks(QelDataVector::OutMsgTable* table, Trigger* trigger) const {
  TriggerLinks* links = trigger ? locateTriggerLinks(trigger->getId().getHandle()) : nullptr;
  if (!links) return;
  table->addRow();
  table->setData(0xD011, nullptr, trigger->getId().getHandle());
  table->setData(0xD021, nullptr, trigger->getDescription());
  table->setData(0x1011, nullptr, iv_strId.getHandle());
  // Continues the row started above with one block per explicit source; with no explicit links the
  // row holds just the trigger and the resource.
  links->queryExplicitLinks(table);
}

void QelResource::TriggerLinks::queryExplicitLinks(QelDataVector::OutMsgTable* table) const {
  for (auto& [source, link] : iv_collOfExplicitLinks) {
    table->addBlock(0, nullptr);
    table->setData(0x11011, nullptr, source->getId().getHandle());
  }
}
