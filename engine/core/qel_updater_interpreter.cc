#include <cstdlib>
#include <string>

#include "engine/core/qel_bridge_callbacks.h"
#include "engine/core/qel_interpreters.h"
#include "engine/core/qel_structure_procedure.h"

namespace {

using DV = QelDataVector;
using UI = QelStructure::UpdaterInterpreter;
using UContext = QelStructure::UpdaterInterpreter::Context;

QelStructure* structure() { return QelStructure::current; }

}  // namespace

UContext::~Context() { cleanupAgentProxyOutMsgs(); }

void UContext::reset() {
  QueryInterpreter::Context::reset();
  cleanupAgentProxyOutMsgs();
}

void UContext::runMainProcedure(QelPCode::Procedure* p) {
  structure()->setCurrentContext(this);
  runProcedure(p);
  structure()->setCurrentContext(nullptr);
}

int UContext::removeAgentProxyOutMsg(OutMsg* m) {
  for (auto it = iv_collForAgentProxyOutMsgs.begin(); it != iv_collForAgentProxyOutMsgs.end(); ++it) {
    if (*it == m) {
      iv_collForAgentProxyOutMsgs.erase(it);
      return 1;
    }
  }
  return 0;
}

void UContext::sendAgentProxyOutMsgs() {
  while (!iv_collForAgentProxyOutMsgs.empty()) {
    OutMsg* m = iv_collForAgentProxyOutMsgs.front();
    iv_collForAgentProxyOutMsgs.erase(iv_collForAgentProxyOutMsgs.begin());
    if (!m->data.empty() && m->type == OutMsg::EVENTS) publish_events(m->data.data());
    delete m;
  }
}

void UContext::cleanupAgentProxyOutMsgs() {
  while (!iv_collForAgentProxyOutMsgs.empty()) {
    delete iv_collForAgentProxyOutMsgs.front();
    iv_collForAgentProxyOutMsgs.erase(iv_collForAgentProxyOutMsgs.begin());
  }
}

// --- control instructions -----------------------------------------------------------------------

void UI::footprint(QelPCode::Interpreter::Context* c, const char* szFootprint) {
  c->setFootprint(szFootprint);
  structure()->setHistoryFootprint(szFootprint);
}

void UI::addGlobalProcedure(QelPCode::Interpreter::Context* c, const String& id, unsigned rank) {
  QelStructure* s = structure();
  if (!s->getUpdateConfigSource()) {
    c->setRetCode(DV::rcInstructionError, DV::rsnConfigurationUpdateModeIsNotSet, nullptr);
    return;
  }
  DV::InpMsg* in = c->getInpMsg();
  auto* found = in ? in->locateProcedure(id.getText()) : nullptr;
  auto* p = dynamic_cast<QelStructure::Procedure*>(found);
  if (!p) {
    c->setRetCode(DV::rcInstructionError, DV::rsnProcedureNotFound, id.getText());
    return;
  }
  // The running procedure (MAIN) cannot leave the work item it runs out of.
  if (p == c->getProcedure() || !s->addProcedure(p, rank)) {
    c->setRetCode(DV::rcInstructionError, DV::rsnProcedureCouldNotBeAdded, id.getText());
  }
}

void UI::removeGlobalProcedure(QelPCode::Interpreter::Context* c, const ArrayOfStrings* ids) {
  for (const String& id : *ids) {
    QelStructure::Procedure* p = c->isRunningGlobalProcedure() ? structure()->locateProcedure(id.getHandle())
                                                               : structure()->locateProcedure(id.getText());
    if (!p) {
      c->setRetCode(DV::rcWarning, DV::rsnProcedureNotFound, id.getText());
      continue;
    }
    // A procedure never deletes itself while it runs.
    if (p == c->getProcedure()) continue;
    p->getConfigObjectFactory()->deleteConfigObject(p);
  }
}

void UI::evaluate(QelPCode::Interpreter::Context* c) { structure()->evaluate(c, 0); }

void UI::dstSwitched(QelPCode::Interpreter::Context*, long) { structure()->adjustLocalTimeRefs(); }

// --- configuration bracket and cluster name ----------------------------------------------------

void UI::updateConfiguration(QelPCode::Interpreter::Context* c, unsigned mode, const String& source) {
  QelStructure* s = structure();
  if (s->getUpdateConfigSource()) {
    c->setRetCode(DV::rcInstructionError, DV::rsnConfigurationUpdateModeIsStillSet, nullptr);
    return;
  }
  const auto m = mode <= QelConfig::CompleteUpdate ? QelConfig::UpdateMode(mode) : QelConfig::NoUpdate;
  if (c->isRunningGlobalProcedure() && source.getHandle()) {
    s->prepareConfigUpdate(source.getHandle(), m);
  } else {
    s->prepareConfigUpdate(source.getText(), m);
  }
}

void UI::completeConfiguration(QelPCode::Interpreter::Context* c) {
  QelStructure* s = structure();
  if (!s->getUpdateConfigSource()) {
    c->setRetCode(DV::rcInstructionError, DV::rsnConfigurationUpdateModeIsNotSet, nullptr);
    return;
  }
  s->evaluateDeferredLinks();
  s->completeConfigUpdate();
}

void UI::deleteConfiguration(QelPCode::Interpreter::Context* c, const String& source) {
  QelStructure* s = structure();
  QelConfig::Source* src = c->isRunningGlobalProcedure() ? s->locateConfigSource(source.getHandle())
                                                         : s->locateConfigSource(source.getText());
  if (!src) {
    c->setRetCode(DV::rcWarning, DV::rsnConfigurationSourceNotFound, source.getText());
    return;
  }
  if (s->getUpdateConfigSource() == src) s->completeConfigUpdate();
  // The internal sources of the binder are set up again at once: their globals never dangle.
  const bool internal = src == QelStructure::gv_pCfgSourceForCurrentDynamicBinderRels ||
                        src == QelStructure::gv_pCfgSourceForUnboundDynamicBinderRels;
  src->getConfigSourceFactory()->deleteConfigSource(src);
  if (internal) s->setupInternalConfigSources();
}

void UI::setClusterName(QelPCode::Interpreter::Context* c, const String& name) {
  if (c->isRunningGlobalProcedure() && name.getHandle()) {
    structure()->setClusterName(name.getHandle());
  } else {
    structure()->setClusterName(name.getText());
  }
}

// --- agents ---------------------------------------------------------------------------------------

namespace {

QelStructure::QueryInterpreter::Context* asQuery(QelPCode::Interpreter::Context* c) {
  return static_cast<QelStructure::QueryInterpreter::Context*>(c);
}

QelAgent::Role* roleOf(QelPCode::Interpreter::Context* c, const DV::String& s) {
  return c->isRunningGlobalProcedure() ? structure()->locateRole(s.getHandle()) : structure()->locateRole(s.getText());
}

const char* idOf(QelAgent* a) { return QelImmStr::getText(a->castToResource()->getId().getHandle()).c_str(); }

// An agent that is not a proxy ends the instruction; links made before stay.
bool isProxy(QelPCode::Interpreter::Context* c, QelAgent* a) {
  if (a->castToProxy()) return true;
  c->setRetCode(DV::rcInstructionError, DV::rsnInternalAgentSelected, idOf(a));
  return false;
}

bool selectionsGiven(QelPCode::Interpreter::Context* c) {
  if (asQuery(c)->isResourceSelectionEmpty()) {
    c->setRetCode(DV::rcWarning, DV::rsnNoResourcesSelected, nullptr);
    return false;
  }
  if (asQuery(c)->isAgentSelectionEmpty()) {
    c->setRetCode(DV::rcWarning, DV::rsnNoAgentsSelected, nullptr);
    return false;
  }
  return true;
}

}  // namespace

void UI::createAgent(QelPCode::Interpreter::Context* c, const String& id) {
  QelResource* r = c->isRunningGlobalProcedure() && id.getHandle() ? structure()->createResource(id.getHandle(), 1)
                                                                    : structure()->createResource(id.getText(), 1);
  if (!r || !r->castToAgent()) {
    c->setRetCode(DV::rcInstructionError, DV::rsnAgentCouldNotBeCreated, id.getText());
    return;
  }
  auto* q = asQuery(c);
  q->clearResourceSelection();
  q->addToResourceSelection(r);
  q->clearAgentSelection();
  q->addToAgentSelection(r->castToAgent());
}

void UI::linkToAgent(QelPCode::Interpreter::Context* c, const ArrayOfStrings* roles) {
  if (!selectionsGiven(c)) return;
  const auto agents = asQuery(c)->getSelectedAgents();
  const auto resources = asQuery(c)->getSelectedResources();
  for (QelAgent* a : agents) {
    if (!isProxy(c, a)) return;
    for (QelResource* r : resources) {
      for (const String& id : *roles) {
        QelAgent::Role* role = roleOf(c, id);
        if (!role) {
          c->setRetCode(DV::rcInstructionError, DV::rsnRoleNotFound, id.getText());
          return;
        }
        r->linkToAgent(role, a);
      }
    }
  }
}

void UI::unlinkFromAgent(QelPCode::Interpreter::Context* c, const ArrayOfStrings* roles) {
  if (!selectionsGiven(c)) return;
  const auto agents = asQuery(c)->getSelectedAgents();
  const auto resources = asQuery(c)->getSelectedResources();
  for (QelAgent* a : agents) {
    if (!isProxy(c, a)) return;
    for (QelResource* r : resources) {
      for (const String& id : *roles) {
        QelAgent::Role* role = roleOf(c, id);
        if (!role) {
          c->setRetCode(DV::rcWarning, DV::rsnRoleNotFound, id.getText());
          continue;
        }
        if (!r->unlinkFromAgent(role, a)) {
          const std::string text = std::string(QelImmStr::getText(r->getId().getHandle()).c_str()) + " -> " +
                                   (id.getText() ? id.getText() : "") + "(" + idOf(a) + ")";
          c->setRetCode(DV::rcWarning, DV::rsnAgentLinkNotFound, text.c_str());
        }
      }
    }
  }
}
