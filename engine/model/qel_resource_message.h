// QelResource::Message: a named message definition of the logic deck (id, text, message
// classes), persistent in its own store (slot 9) and kept by id in the structure. Resources send
// messages to the agent proxies that subscribe to them (QelResource::sendMessage).
// Threads: engine-lock thread only.
// Invariants: the class set holds each class handle once and owns one usage of it.
#pragma once

#include <cstdint>
#include <set>

#include "engine/base/qel_persistent_object.h"
#include "engine/model/qel_resource.h"
#include "engine/store/qel_persistent_section.h"

class QelResource::Message : public QelPersistentInstance<QelResource::Message>, public QelConfig::Object {
 public:
  static constexpr int STORE_SLOT = 9;
  struct PersistentDescriptor {
    void* hSource;
    uint32_t fWasUpdated;
    void* hId;
    void* hText;
    QelPersistentDescriptorSection<void*, 4> classSection;
  };
  class Factory : public QelConfig::Object::Factory {
   public:
    Factory() : QelConfig::Object::Factory("Message") {}
    void deleteConfigObject(QelConfig::Object* o) override { delete o; }
    // Rebuilds a saved definition and registers it with the structure.
    static Message* restoreObject(const PersistentDescriptor* d);
  };
  static Factory cv_factory;

  // A definition of the structure's current update source.
  Message(Handle* id, Handle* text);
  explicit Message(const PersistentDescriptor* d);
  ~Message() override;

  const QelImmStr& getId() const { return iv_strId; }
  const QelImmStr& getText() const { return iv_strText; }
  void setText(Handle* text) { iv_strText.setHandle(text), handlePersistentUpdate(); }
  // Adds a class whose usage the caller gives; a class already there gives the usage back.
  void addClassId(Handle* cls);
  void addClass(const char* cls);
  void addClass(Handle* cls);
  // 1 when the text is a known class of this message (looked up, never interned).
  int hasClass(const char* cls) const;
  unsigned getNumberOfClasses() const { return static_cast<unsigned>(iv_collOfClasses.size()); }
  void cleanupClasses();

  void getConfigObjectId(IString& out) const override { out = iv_strId.getText(); }
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  void setDefaultConfigState() override { cleanupClasses(); }
  void handlePersistentUpdate() override { QelPersistentInstance<Message>::handlePersistentUpdate(); }
  void setupPersistentDescriptor(PersistentDescriptor* d) const;
  // The global messages table: 0xA021 id, 0xA031 text, 0x11011 source; a block per class (0xA051).
  void query(QelDataVector::OutMsgTable* table) const;

 private:
  QelImmStr iv_strId;
  QelImmStr iv_strText;
  std::set<Handle*, QelHandleTextLess> iv_collOfClasses;
};
