// QelVariable: the value record of a variable (an interned id, a 32-bit number, an optional
// interned text), the change descriptor handed to the dependents of a variable and the
// dependent interface. Ids and texts are interned in the structure part's dictionary.
// Threads: engine-lock thread only.
// Invariants: a resource variable never holds number 0 together with no text.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "engine/base/qel_dependencies.h"
#include "engine/base/qel_imm_str.h"
#include "engine/base/qel_mem_part.h"
#include "engine/base/qel_open_table.h"

class QelResource;

class QelVariable {
 public:
  using Handle = QelImmStr::Handle;

  struct ChangeDescriptor {
    ChangeDescriptor(Handle* id, QelResource* resource) : hVariableId(id), pResource(resource) {}
    Handle* hVariableId;
    QelResource* pResource;
  };

  // Watches variables of resources; told of every notified change of a watched variable, and
  // when a resource it names goes (breakDependency) or is defined again (restoreDependency).
  class Dependent : public QelDependentOn<QelResource> {
   public:
    virtual ~Dependent() = default;
    void breakDependency(QelResource*) override {}
    void restoreDependency(QelResource*) override {}
    virtual void variableChanged(ChangeDescriptor* change) = 0;
  };

  class HistoryMap;

  // Texts interned in the variables' dictionary once and held while the table lives, found again
  // by the address of the caller's text rather than by the text: the names and messages a
  // configuration pass writes at every resource, which a text lookup each time made cost more
  // than the write. Only texts whose storage outlives the table and never changes (string
  // literals, the daemon's name constants) may be given; the dictionary must outlive the table.
  class HeldTexts {
   public:
    HeldTexts() = default;
    HeldTexts(const HeldTexts&) = delete;
    HeldTexts& operator=(const HeldTexts&) = delete;
    ~HeldTexts() {
      iv_table.forEach([](const Slot& s) { QelImmStr::releaseHandle(s.handle); });
    }
    // The held handle of the text (null for a null text).
    Handle* operator()(const char* text) {
      if (!text) return nullptr;
      const std::size_t hash = qelAddressHash(text);
      if (const Slot* s = iv_table.find(hash, [text](const Slot& s) { return s.text == text; })) return s->handle;
      Handle* h = acquireHandle(text);
      iv_table.insert(Slot{text, h});
      return h;
    }

   private:
    struct Slot {
      const char* text = nullptr;
      Handle* handle = nullptr;
    };
    struct Traits {
      static bool used(const Slot& s) { return s.text != nullptr; }
      static std::size_t hashOf(const Slot& s) { return qelAddressHash(s.text); }
    };
    QelOpenTable<Slot, Traits> iv_table;
  };

  QelVariable(Handle* id, unsigned number, Handle* text)
      : iv_strId(id), iv_uNumber(number), iv_strText(text) {}
  Handle* getId() const { return iv_strId.getHandle(); }
  unsigned getNumber() const { return iv_uNumber; }
  Handle* getText() const { return iv_strText.getHandle(); }
  const QelImmStr& getIdString() const { return iv_strId; }

  static QelImmStr::Dictionary* dictionary() { return QelGlobDictionary<QelPart::Structure>::current; }
  // Interns a text with one usage (null for a null text).
  static Handle* acquireHandle(const char* text) {
    return text && dictionary() ? dictionary()->acquireHandle(text) : nullptr;
  }
  static void releaseHandle(Handle* h) { QelImmStr::releaseHandle(h); }
  static Handle* acquireHandle(Handle* h) {
    QelImmStr::incUsage(h);
    return h;
  }
  // The handle of a text already interned, null otherwise (never interns).
  static Handle* locateHandle(const char* text) {
    return text && dictionary() ? dictionary()->locateHandle(text) : nullptr;
  }
  // A name as this dictionary holds it, the key variables are filed under: the handle itself
  // when it is this dictionary's, else the handle of its text here (null when there is none, so
  // no variable has that name).
  static Handle* canonicalHandle(Handle* id) {
    QelImmStr::Dictionary* d = dictionary();
    if (!id || !d || QelImmStr::getDictionary(id) == d) return id;
    return d->locateHandle(QelImmStr::getText(id).c_str());
  }
  // The live handle of a text saved under its persistent handle, null for none.
  static Handle* locateSavedHandle(void* persistent) {
    return persistent ? dictionary()->locateHandle(persistent) : nullptr;
  }
  static const char* getIdText(Handle* h) { return QelImmStr::getText(h).c_str(); }
  // One side of an operator: "variable" or "variable@resource". The variable id is interned
  // (null for a null text or an empty variable part); a named resource is returned when it
  // exists, otherwise its name is interned and returned as resourceId (one usage each, which
  // the caller releases).
  static Handle* acquireHandle(const char* text, QelResource*& resource, Handle*& resourceId);

 protected:
  QelImmStr iv_strId;
  unsigned iv_uNumber;
  // Free for the derived records; it fills what would be padding between number and text.
  uint32_t iv_uMark = 0;
  QelImmStr iv_strText;
};

