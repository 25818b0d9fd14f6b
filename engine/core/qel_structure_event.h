// QelStructure::Event: the definition of a structure event kind (configuration type "Event"),
// keyed by (family, type), with its parameter descriptors. A resource generating it writes one
// row into each subscribed agent proxy's event table with the parameters filled from the
// resource. Saved in its own store (slot 35).
// Threads: engine-lock thread only.
// Invariants: each parameter holds one usage of its qualifier; the structure indexes the event
// under its key while it lives.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/qel_persistent_object.h"
#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource_events.h"
#include "engine/store/qel_persistent_section.h"

struct QelStructureEventDescriptor {
  struct Param {
    uint32_t uTypeId;
    void* hQualifier;
  };
  void* hSource;
  uint32_t fWasUpdated;
  uint32_t uFamily;
  uint32_t uType;
  QelPersistentDescriptorSection<Param, 16> paramSection;
};

class QelStructure::Event : public QelResource::StructureEvent,
                            public QelConfig::Object,
                            public QelPersistentInstance<QelStructure::Event> {
 public:
  static constexpr int STORE_SLOT = 35;
  using PersistentDescriptor = QelStructureEventDescriptor;
  // Parameter types as generate reads them.
  enum ParamType { ptResourceName = 1, ptNumber = 2, ptText = 3 };
  struct Key {
    unsigned iv_uFamily;
    unsigned iv_uType;
    // -1 / 1 by the family (unsigned), else the difference of the types as a signed word.
    int operator-(const Key& other) const;
  };
  struct Param {
    unsigned iv_uTypeId;
    QelImmStr iv_hQualifier;
  };
  class Factory : public QelConfig::Object::Factory {
   public:
    Factory() : QelConfig::Object::Factory("Event") {}
    void deleteConfigObject(QelConfig::Object* o) override {
      if (o) delete static_cast<Event*>(o);
    }
    // Rebuilds a saved event and registers it (replacing one of the same key).
    static Event* restoreObject(const PersistentDescriptor* d);
  };
  static Factory cv_factory;

  // A configuration object of the structure's open update source, without parameters.
  Event(unsigned family, unsigned type);
  explicit Event(const PersistentDescriptor* d);
  ~Event() override;

  const Key& getKey() const { return iv_key; }
  unsigned getFamily() const override { return iv_key.iv_uFamily; }
  unsigned getType() const { return iv_key.iv_uType; }
  void addParam(unsigned typeId, QelImmStr::Handle* qualifier);
  void addParam(unsigned typeId, const char* qualifier);
  void cleanupParams();
  const std::vector<Param>& getParams() const { return iv_params; }
  // One row: 0x16010 family, 0x16020 type, a block per parameter (0x16040 type id, 0x16051
  // qualifier).
  void query(QelDataVector::OutMsgTable* table) const;
  // The event's row in the proxy's event table, parameters filled from the resource.
  void generate(QelAgentProxy* proxy, QelResource* resource) override;
  void setupPersistentDescriptor(PersistentDescriptor* d) const;

  // "family:type" in decimal.
  void getConfigObjectId(IString& out) const override;
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  void handlePersistentUpdate() override { QelPersistentInstance<Event>::handlePersistentUpdate(); }
  void setDefaultConfigState() override { cleanupParams(); }

 private:
  Key iv_key;
  std::vector<Param> iv_params;
};
