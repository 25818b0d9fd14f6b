// QelConfig: configuration sources and the configuration-object base that every object defined by
// a configuration (resources, triggers, trigger links, relationship links) shares. A source lists
// its objects; an object names its source (or none) and can be moved to the source being updated.
// This is the least the object model needs; configuration updates and their completion come with
// the structure's configuration manager.
// Threads: engine-lock thread only.
// Invariants: an object is on the list of exactly the source it names.
#pragma once

#include <set>

#include "engine/base/istring.h"
#include "engine/base/qel_imm_str.h"

class QelConfig {
 public:
  class Object;

  class Source {
   public:
    explicit Source(QelImmStr::Handle* id) : iv_strId(id) {}
    virtual ~Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    const QelImmStr& getId() const { return iv_strId; }
    unsigned getNumberOfObjects() const { return static_cast<unsigned>(iv_collOfObjects.size()); }
    bool holds(const Object* o) const { return iv_collOfObjects.count(const_cast<Object*>(o)) != 0; }
    bool wasUpdated(const Object* o) const { return iv_collOfUpdated.count(const_cast<Object*>(o)) != 0; }

   private:
    friend class Object;
    QelImmStr iv_strId;
    std::set<Object*> iv_collOfObjects;
    std::set<Object*> iv_collOfUpdated;
  };

  class Object {
   public:
    class Factory {
     public:
      explicit Factory(const char* typeName) : iv_szTypeName(typeName) {}
      virtual ~Factory() = default;
      virtual void deleteConfigObject(Object* o) = 0;
      const char* getTypeName() const { return iv_szTypeName; }

     private:
      const char* iv_szTypeName;
    };

    explicit Object(Source* source) { enter(source, false); }
    virtual ~Object() { leave(); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    virtual void getConfigObjectId(IString& out) const = 0;
    virtual Factory* getConfigObjectFactory() const = 0;
    virtual void handlePersistentUpdate() = 0;
    virtual void setDefaultConfigState() {}

    Source* getConfigSource() const { return iv_pConfigSource; }
    bool wasUpdated() const { return iv_pConfigSource && iv_pConfigSource->wasUpdated(this); }
    // Moves the object to the source being updated (or marks it updated there), then resets its
    // configuration state so the update can define it again.
    void performConfigUpdate(Source* source) {
      if (source != iv_pConfigSource) {
        leave();
        enter(source, true);
      } else if (source) {
        source->iv_collOfUpdated.insert(this);
      }
      setDefaultConfigState();
      handlePersistentUpdate();
    }

   protected:
    void restoreSource(Source* source, bool updated) {
      leave();
      enter(source, updated);
    }

   private:
    void enter(Source* source, bool updated) {
      iv_pConfigSource = source;
      if (!source) return;
      source->iv_collOfObjects.insert(this);
      if (updated) source->iv_collOfUpdated.insert(this);
    }
    void leave() {
      if (!iv_pConfigSource) return;
      iv_pConfigSource->iv_collOfObjects.erase(this);
      iv_pConfigSource->iv_collOfUpdated.erase(this);
      iv_pConfigSource = nullptr;
    }
    Source* iv_pConfigSource = nullptr;
  };
};
