// QelAgentProxy: a resource that stands for an outside agent. What the engine tells the agent
// (messages, events) goes into the proxy's outgoing tables, which the work item's owner harvests
// after the work item (takeTables).
// Threads: engine-lock thread only.
// Invariants: a table exists from its first row until it is harvested; cells hold no 0 number
// and no null text (such values write nothing); a cell goes into the row's last block while one
// is open, else into the row.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/agent/qel_agent.h"
#include "engine/model/qel_resource.h"

class QelAgentProxy : public QelResource, public QelAgent {
 public:
  struct Cell {
    unsigned uColumn;
    unsigned uNumber;
    std::string strText;
    bool fText;
  };
  struct Row {
    std::vector<Cell> cells;
    std::vector<std::vector<Cell>> blocks;
    // The cell of a column in the row's fixed part, or null.
    const Cell* cell(unsigned column) const;
  };
  class Table {
   public:
    void addRow() { iv_collOfRows.emplace_back(); }
    void addBlock() { iv_collOfRows.back().blocks.emplace_back(); }
    void setData(unsigned column, unsigned number);
    void setData(unsigned column, QelImmStr::Handle* text);
    void setData(unsigned column, const char* text);
    const std::vector<Row>& rows() const { return iv_collOfRows; }

   private:
    std::vector<Cell>& target();
    std::vector<Row> iv_collOfRows;
  };
  class Factory : public QelResource::Factory {
   public:
    Factory() : QelResource::Factory("AgentProxy") {}
    void deleteResource(QelResource* r) override { delete r; }
  };
  static Factory cv_factory;

  explicit QelAgentProxy(QelConfig::Source* source) : QelResource(source) {}
  QelAgent* castToAgent() override { return this; }
  QelResource* castToResource() override { return this; }
  QelAgentProxy* castToProxy() override { return this; }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  void handlePersistentUpdate() override {}

  // A row in the outgoing message table: 0xA011 user, 0xA021 message id, 0xA031 message text,
  // then a block with 0xA041 = the resource id (when given) and the strings (0xA061 each).
  void sendMessage(QelImmStr::Handle* user, Message* message, QelImmStr::Handle* resourceId,
                   const std::vector<QelImmStr>& strings);
  // A row in the events table (0x16010 family, 0x16020 type) and one in the event-subscriptions
  // table; returns the events table.
  Table* getEventTable(unsigned family, unsigned type);
  // A block with 0x16081 = the name in the current event-subscriptions row.
  void saveEventSubscriber(QelImmStr::Handle* name);

  const Table* getMessageTable() const { return iv_pMessageTable.get(); }
  const Table* getEventsTable() const { return iv_pEventTable.get(); }
  const Table* getEventSubscriptionsTable() const { return iv_pEventSubscriptionTable.get(); }
  // Hands the tables over and starts afresh.
  void takeTables(std::unique_ptr<Table>& messages, std::unique_ptr<Table>& events,
                  std::unique_ptr<Table>& subscriptions);

 private:
  std::unique_ptr<Table> iv_pMessageTable;
  std::unique_ptr<Table> iv_pEventTable;
  std::unique_ptr<Table> iv_pEventSubscriptionTable;
};
