/*
 * Drives configuration updates of the schedule part and checks the tables named by schedule
 * queries. The operations reach the part through psCurrent, which the constructor sets, so one
 * must exist before they run. An update is opened by updateConfiguration, setSchedule is accepted
 * only while it is open, and completeConfiguration closes it.
 */
#include "engine/core/qel_schedule_structure.h"

#include <string>

#include "engine/dv/qel_inp_msg.h"
#include "engine/dv/qel_out_msg.h"

namespace {

using DV = QelDataVector;
using SI = QelSchStructure::ScheduleInterpreter;

// On null the error is already set in the context, so callers simply return.
QelSchStructure* owner(QelPCode::Interpreter::Context* c) {
  QelSchStructure* s = QelSchStructure::psCurrent;
  if (!s) setInstructionNotApplicableError(c);
  return s;
}

// The schedule sources are interned in the schedule part's dictionary; a global procedure's
// handle belongs to the structure's, so the text serves in both cases.
const char* textOf(const QelPCode::Interpreter::String& s) { return s.isNull() ? "" : s.getText(); }

// The schedule and override queries only check their table: it must be one of the work item's,
// of the schedule scope.
void checkTable(QelPCode::Interpreter::Context* c, unsigned uTableId) {
  DV::InpMsg* input = c->getInpMsg();
  DV::OutMsg* out = input ? input->getOutMsg(1) : nullptr;
  DV::OutMsgTable* table = out ? out->locateTable(uTableId) : nullptr;
  if (!table) {
    c->setRetCode(DV::rcInstructionError, DV::rsnTableNotFound, std::to_string(uTableId).c_str());
    return;
  }
  if (table->getScopeId() != SI::cv_uScheduleTableScope) {
    c->setRetCode(DV::rcInstructionError, DV::rsnInvalidTableScope, std::to_string(table->getScopeId()).c_str());
  }
}

}  // namespace

QelSchStructure::QelSchStructure() {
  createConfigFactories();
  psCurrent = this;
}

QelSchStructure::~QelSchStructure() {
  cleanupConfigFactories();
  // Cleared only if it still points here, so destroying an older instance does not unregister one
  // built after it.
  if (psCurrent == this) psCurrent = nullptr;
  // The owner's sources (with their objects) go before the part's dictionary.
  deleteConfiguration();
}

// Only one update can be open at a time; a second call is an error and leaves the first one open.
void SI::updateConfiguration(QelPCode::Interpreter::Context* c, unsigned nUpdateMode, const String& strConfigSourceId) {
  QelSchStructure* s = owner(c);
  if (!s) return;
  if (s->getUpdateConfigSource()) {
    c->setRetCode(DV::rcInstructionError, DV::rsnConfigurationUpdateModeIsStillSet, nullptr);
    return;
  }
  // A mode above CompleteUpdate is not rejected but becomes NoUpdate, which keeps the cast within
  // the enum.
  const auto mode = nUpdateMode <= QelConfig::CompleteUpdate ? QelConfig::UpdateMode(nUpdateMode) : QelConfig::NoUpdate;
  s->prepareConfigUpdate(textOf(strConfigSourceId), mode);
}

void SI::completeConfiguration(QelPCode::Interpreter::Context* c) {
  QelSchStructure* s = owner(c);
  if (!s) return;
  if (!s->getUpdateConfigSource()) {
    c->setRetCode(DV::rcInstructionError, DV::rsnConfigurationUpdateModeIsNotSet, nullptr);
    return;
  }
  s->completeConfigUpdate();
}

// An unknown source is only a warning, unlike the update operations, where a wrong order is an
// instruction error.
void SI::deleteConfiguration(QelPCode::Interpreter::Context* c, const String& strConfigSourceId) {
  QelSchStructure* s = owner(c);
  if (!s) return;
  QelConfig::Source* src = s->locateConfigSource(textOf(strConfigSourceId));
  if (!src) {
    c->setRetCode(DV::rcWarning, DV::rsnConfigurationSourceNotFound, textOf(strConfigSourceId));
    return;
  }
  // A source still being updated is completed first, so that the deletion does not happen in the
  // middle of its own update.
  if (s->getUpdateConfigSource() == src) s->completeConfigUpdate();
  src->getConfigSourceFactory()->deleteConfigSource(src);
}

// Checks the order of calls: without a source opened by updateConfiguration it sets an instruction
// error.
void SI::setSchedule(QelPCode::Interpreter::Context* c, unsigned, const String&, const ArrayOfIntervals*) {
  QelSchStructure* s = owner(c);
  if (s && !s->getUpdateConfigSource()) {
    c->setRetCode(DV::rcInstructionError, DV::rsnConfigurationUpdateModeIsNotSet, nullptr);
  }
}

void SI::destroySchedule(QelPCode::Interpreter::Context*, const String&) {}

void SI::querySchedule(QelPCode::Interpreter::Context* c, unsigned uTableId, const String&) { checkTable(c, uTableId); }

void SI::destroyOverride(QelPCode::Interpreter::Context*, unsigned, const String&, const ArrayOfDates*) {}

void SI::queryOverride(QelPCode::Interpreter::Context* c, unsigned uTableId, unsigned, const String&, unsigned,
                       unsigned) {
  checkTable(c, uTableId);
}
