#include "engine/agent/qel_agent_proxy.h"

#include "engine/model/qel_resource_message.h"

QelAgentProxy::Factory QelAgentProxy::cv_factory;

const QelAgentProxy::Cell* QelAgentProxy::Row::cell(unsigned column) const {
  for (const Cell& c : cells) {
    if (c.uColumn == column) return &c;
  }
  return nullptr;
}

std::vector<QelAgentProxy::Cell>& QelAgentProxy::Table::target() {
  Row& row = iv_collOfRows.back();
  return row.blocks.empty() ? row.cells : row.blocks.back();
}

void QelAgentProxy::Table::setData(unsigned column, unsigned number) {
  if (number == 0 || iv_collOfRows.empty()) return;
  target().push_back({column, number, {}, false});
}

void QelAgentProxy::Table::setData(unsigned column, QelImmStr::Handle* text) {
  if (!text) return;
  setData(column, QelImmStr::getText(text).c_str());
}

void QelAgentProxy::Table::setData(unsigned column, const char* text) {
  if (!text || iv_collOfRows.empty()) return;
  target().push_back({column, 0, text, true});
}

void QelAgentProxy::sendMessage(QelImmStr::Handle* user, Message* message, QelImmStr::Handle* resourceId,
                                const std::vector<QelImmStr>& strings) {
  if (!iv_pMessageTable) iv_pMessageTable = std::make_unique<Table>();
  Table& t = *iv_pMessageTable;
  t.addRow();
  t.setData(0xA011, user);
  t.setData(0xA021, message->getId().getHandle());
  t.setData(0xA031, message->getText().getHandle());
  if (!resourceId && strings.empty()) return;
  t.addBlock();
  t.setData(0xA041, resourceId);
  for (const QelImmStr& s : strings) t.setData(0xA061, s.getHandle());
}

QelAgentProxy::Table* QelAgentProxy::getEventTable(unsigned family, unsigned type) {
  if (!iv_pEventTable) iv_pEventTable = std::make_unique<Table>();
  if (!iv_pEventSubscriptionTable) iv_pEventSubscriptionTable = std::make_unique<Table>();
  iv_pEventTable->addRow();
  iv_pEventTable->setData(0x16010, family);
  iv_pEventTable->setData(0x16020, type);
  iv_pEventSubscriptionTable->addRow();
  return iv_pEventTable.get();
}

void QelAgentProxy::saveEventSubscriber(QelImmStr::Handle* name) {
  if (!iv_pEventSubscriptionTable || iv_pEventSubscriptionTable->rows().empty()) return;
  iv_pEventSubscriptionTable->addBlock();
  iv_pEventSubscriptionTable->setData(0x16081, name);
}

void QelAgentProxy::takeTables(std::unique_ptr<Table>& messages, std::unique_ptr<Table>& events,
                               std::unique_ptr<Table>& subscriptions) {
  messages = std::move(iv_pMessageTable);
  events = std::move(iv_pEventTable);
  subscriptions = std::move(iv_pEventSubscriptionTable);
}
