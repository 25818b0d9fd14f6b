// Variable and relationship queries into answer tables.
#include <regex.h>

#include "engine/model/qel_relationship.h"
#include "engine/model/qel_resource.h"

namespace {
// True when the table has no filters or the text matches at least one of them.
bool passesFilters(const QelDataVector::OutMsgTable* table, const char* text) {
  const unsigned n = table->getRegExFiltersArraySize();
  if (n == 0) return true;
  for (unsigned i = 0; i < n; ++i) {
    if (regexec(&table->getRegExFiltersArray()[i], text, 0, nullptr, 0) == 0) return true;
  }
  return false;
}
}  // namespace

void QelResource::Variable::query(QelDataVector::OutMsgTable* table) const {
  if (getNumber()) table->setData(0x2020, getId(), getNumber());
  if (getText()) table->setData(0x2031, getId(), getText());
  if (isPersistent()) table->setData(0x2040, getId(), 1u);
}

void QelResource::queryVariables(QelDataVector::OutMsgTable* table) const {
  table->addRow();
  table->setData(0x1011, nullptr, iv_strId.getHandle());
  if (!iv_pCollOfVariables) return;
  for (const auto& [id, v] : *iv_pCollOfVariables) {
    if (!passesFilters(table, QelImmStr::getText(id))) continue;
    table->addBlock(0x2011, id);
    v->query(table);
  }
}

void QelResource::queryQualifiedVariables(QelDataVector::OutMsgTable* table) const {
  table->addRow();
  table->setData(0x1011, nullptr, iv_strId.getHandle());
  if (!iv_pCollOfVariables) return;
  for (QelImmStr::Handle* q : table->qualifiers()) {
    if (Variable* v = locateVariable(q)) v->query(table);
  }
}

void QelRelationship::queryRelationships(QelDataVector::OutMsgTable* table) {
  // All links share the relationship id, so the filters keep or drop the relationship whole.
  if (!passesFilters(table, QelImmStr::getText(iv_strId.getHandle()))) return;
  for (auto& [id, l] : iv_collOfLinks) {
    table->addBlock(0, nullptr);
    table->setData(0x3011, nullptr, iv_strId.getHandle());
    table->setData(0x3061, nullptr, id);
    if (iv_nDir == BACKWARD) {
      table->setData(0x3020, nullptr, 1u);
    } else if (l->isBroken()) {
      table->setData(0x3030, nullptr, 1u);
    }
  }
}

void QelRelationship::queryRelationshipPartner(QelDataVector::OutMsgTable* table, Link* link) {
  table->addBlock(0x3061, link->getId());
  table->setData(0x3070, link->getId(), link->isBroken() ? 2u : 1u);
}

void QelRelationship::queryRelationshipPartners(QelDataVector::OutMsgTable* table, int) {
  for (auto& [id, l] : iv_collOfLinks) queryRelationshipPartner(table, l);
}

void QelRelationship::queryQualifiedRelationshipPartners(QelDataVector::OutMsgTable* table, int) {
  for (QelImmStr::Handle* q : table->qualifiers()) {
    if (Link* l = locateLink(q)) queryRelationshipPartner(table, l);
  }
}
