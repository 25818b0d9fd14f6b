// Parameter helpers shared by the updater's instruction files: string parameters are texts in a
// work item's procedures and interned handles while a global procedure runs.
// Threads: engine-lock thread only.
#pragma once

#include "engine/core/qel_interpreters.h"

namespace qel_updater {

using PContext = QelPCode::Interpreter::Context;
using QContext = QelStructure::QueryInterpreter::Context;

inline QelStructure* structure() { return QelStructure::current; }
inline QContext* asQuery(PContext* c) { return static_cast<QContext*>(c); }

// The instructions that define need an open configuration update.
inline bool inUpdateMode(PContext* c) {
  if (structure()->getUpdateConfigSource()) return true;
  c->setRetCode(QelDataVector::rcInstructionError, QelDataVector::rsnConfigurationUpdateModeIsNotSet, nullptr);
  return false;
}

// A name as the structure knows it: the handle while a global procedure runs, otherwise the
// text's handle when it was ever interned (null otherwise).
inline QelImmStr::Handle* located(PContext* c, const QelDataVector::String& s) {
  return c->isRunningGlobalProcedure() ? s.getHandle() : structure()->locateHandle(s.getText());
}

// A name interned (one usage held by the returned string); null stays null.
inline QelImmStr interned(PContext* c, const QelDataVector::String& s) {
  if (c->isRunningGlobalProcedure() && s.getHandle()) return QelImmStr(s.getHandle());
  return s.getText() ? QelImmStr(s.getText(), structure()->dictionary()) : QelImmStr();
}

}  // namespace qel_updater
