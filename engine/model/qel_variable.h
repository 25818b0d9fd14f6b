// QelVariable: the value record of a variable (an interned id, a 32-bit number, an optional
// interned text), the change descriptor handed to the dependents of a variable and the
// dependent interface. Ids and texts are interned in the structure part's dictionary.
// Threads: engine-lock thread only.
// Invariants: a resource variable never holds number 0 together with no text.
#pragma once

#include <cstring>

#include "engine/base/qel_imm_str.h"
#include "engine/base/qel_mem_part.h"

class QelResource;

class QelVariable {
 public:
  using Handle = QelImmStr::Handle;

  struct ChangeDescriptor {
    ChangeDescriptor(Handle* id, QelResource* resource) : hVariableId(id), pResource(resource) {}
    Handle* hVariableId;
    QelResource* pResource;
  };

  // Watches variables of resources; told of every notified change of a watched variable.
  class Dependent {
   public:
    virtual ~Dependent() = default;
    virtual void variableChanged(ChangeDescriptor* change) = 0;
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

 protected:
  QelImmStr iv_strId;
  unsigned iv_uNumber;
  QelImmStr iv_strText;
};

// Orders handles by their text. Collections walked "in handle order" use it so that every walk
// (queries, dumps, callbacks) is the same on every run, whatever the interned addresses are.
struct QelHandleTextLess {
  bool operator()(QelImmStr::Handle* a, QelImmStr::Handle* b) const {
    return std::strcmp(QelImmStr::getText(a), QelImmStr::getText(b)) < 0;
  }
};
