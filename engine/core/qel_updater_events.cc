// The updater's structure event instructions: DefineEvent and UndefineEvent keep event
// definitions keyed by (family, type); GenerateEvent has every selected resource generate one.
#include <string>
#include <vector>

#include "engine/core/qel_interpreters.h"
#include "engine/core/qel_structure_event.h"

namespace {

using DV = QelDataVector;
using UI = QelStructure::UpdaterInterpreter;
using PContext = QelPCode::Interpreter::Context;

QelStructure* structure() { return QelStructure::current; }

std::string keyText(unsigned family, unsigned type) { return std::to_string(family) + ":" + std::to_string(type); }

}  // namespace

void UI::defineEvent(PContext* c, unsigned family, unsigned type, const ArrayOfEventDataDescrs* params) {
  QelStructure::Event* e = structure()->createEvent(family, type);
  if (!e) return;
  for (unsigned i = 0; params && i < params->uCount; ++i) {
    const QelDvEventDataDescr& d = (*params)[i];
    if (c->isRunningGlobalProcedure()) {
      e->addParam(d.uTypeId, d.strQualifier.getHandle());
    } else {
      e->addParam(d.uTypeId, d.strQualifier.getText());
    }
  }
}

void UI::undefineEvent(PContext* c, unsigned family, unsigned type) {
  if (!structure()->destroyEvent(family, type)) {
    c->setRetCode(DV::rcWarning, DV::rsnEventNotFound, keyText(family, type).c_str());
  }
}

void UI::generateEvent(PContext* c, unsigned family, unsigned type) {
  const auto& selection = static_cast<QueryInterpreter::Context*>(c)->getSelectedResources();
  if (selection.empty()) {
    c->setRetCode(DV::rcWarning, DV::rsnNoResourcesSelected, nullptr);
    return;
  }
  QelStructure::Event* e = structure()->locateEvent(family, type);
  if (!e) {
    c->setRetCode(DV::rcInstructionError, DV::rsnEventNotFound, keyText(family, type).c_str());
    return;
  }
  // Generating may reach proxies that change nothing in the selection; a copy keeps the walk
  // safe all the same.
  const std::vector<QelResource*> resources(selection.begin(), selection.end());
  for (QelResource* r : resources) r->generateEvent(e);
}
