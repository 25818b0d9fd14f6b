// QelVariable::HistoryMap: the configured history messages of one variable id (configuration
// type "VariableHistoryMap"), by the variable's value. A change of a variable of that id that
// records history is written in the message of its value: with the marker "%TEXT%" the message
// takes the variable's text there, without it the message id itself is the line.
// Saved in its own store (slot 11).
// Threads: engine-lock thread only.
// Invariants: entries are ordered by their number as unsigned values; each entry holds one
// usage of its message; the structure indexes the map under its id while it lives.
#pragma once

#include <cstdint>
#include <map>

#include "engine/base/qel_persistent_object.h"
#include "engine/core/qel_config.h"
#include "engine/dv/qel_out_msg.h"
#include "engine/model/qel_variable.h"
#include "engine/store/qel_persistent_section.h"

struct QelVariableHistoryMapDescriptor {
  struct Element {
    uint32_t uNumber;
    void* hMessageId;
    uint32_t fInsertText;
  };
  void* hSource;
  uint32_t fWasUpdated;
  void* hId;
  QelPersistentDescriptorSection<Element, 16> mapSection;
};

class QelVariable::HistoryMap : public QelConfig::Object, public QelPersistentInstance<QelVariable::HistoryMap> {
 public:
  static constexpr int STORE_SLOT = 11;
  using PersistentDescriptor = QelVariableHistoryMapDescriptor;
  class Factory : public QelConfig::Object::Factory {
   public:
    Factory() : QelConfig::Object::Factory("VariableHistoryMap") {}
    void deleteConfigObject(QelConfig::Object* o) override {
      if (o) delete static_cast<HistoryMap*>(o);
    }
    // Rebuilds a saved map and registers it (replacing one of the same id).
    static HistoryMap* restoreObject(const PersistentDescriptor* d);
  };
  static Factory cv_factory;

  struct MapElem {
    QelImmStr hMessage;
    bool fInsertText;
  };

  // A configuration object of the structure's open update source, without entries.
  explicit HistoryMap(Handle* id);
  explicit HistoryMap(const PersistentDescriptor* d);
  // Entries released, the structure forgets the map.
  ~HistoryMap() override;
  HistoryMap(const HistoryMap&) = delete;
  HistoryMap& operator=(const HistoryMap&) = delete;

  const QelImmStr& getId() const { return iv_strId; }
  // Adds or replaces the message of a number (the marker flag computed anew).
  void addMessage(unsigned number, Handle* message);
  void addMessage(unsigned number, const char* message);
  // 1 when an entry was removed (the map is marked changed), 0 when there was none.
  int removeMessage(unsigned number);
  // The message of the number and its marker flag, or null and 0.
  Handle* locateMessage(unsigned number, int& fInsertText) const;
  bool isEmpty() const { return iv_map.empty(); }
  unsigned getNumberOfMessages() const { return unsigned(iv_map.size()); }
  void cleanupMap();
  // One row: 0x2011 map id, 0x11011 its source id (when it has one), a block per entry in
  // ascending number with 0x2020 the number and 0x2051 the message id.
  void query(QelDataVector::OutMsgTable* table) const;
  void setupPersistentDescriptor(PersistentDescriptor* d) const;

  void getConfigObjectId(IString& out) const override { out = QelImmStr::getText(iv_strId.getHandle()); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  void handlePersistentUpdate() override { QelPersistentInstance<HistoryMap>::handlePersistentUpdate(); }
  // A configuration that declares the map again starts it empty.
  void setDefaultConfigState() override { cleanupMap(); }

 private:
  QelImmStr iv_strId;
  std::map<unsigned, MapElem> iv_map;
};
