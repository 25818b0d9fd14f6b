// Test support of the binder's engine side: a real engine (the core fixture's facade) with the
// binder registered as the bind step, small policies made of engine resources, groups,
// relationships and variables, and binding runs started as the engine starts them (the binding
// list, then an evaluation).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/agent/qel_group.h"
#include "engine/binder/qel_bind_run.h"
#include "engine/binder/tests/bind_search_fixture.h"
#include "engine/core/qel_structure.h"

class BindRunTest : public BindSearchTest {
 protected:
  BindRunTest() { registerEngineBinder(); }
  ~BindRunTest() override { QelStructure::setDefaultBindFunc(nullptr); }

  // The switches of the resource "Cluster" (code version bit 8: the new binder).
  void cluster(bool newBinder, unsigned traceLevel = 0) {
    QelResource* c = structure()->locateResource("Cluster");
    if (!c) c = make("Cluster");
    c->setVarInt("attribute/code/version", newBinder ? 0x1f : 0x07);
    c->setVarInt("attribute/tracing/level", traceLevel);
  }
  QelResource* node(const std::string& name, unsigned observed = 512) {
    QelResource* n = make(name.c_str());
    n->setVarInt("resource/nature", 32);
    n->setVarInt("status/observed", observed);
    n->setVarInt("status/binding", 2);
    n->setVarInt("resource/mandatory", 1);
    return n;
  }
  // A resource desired online, offline and unbound.
  QelResource* resource(const std::string& name, unsigned nature, QelResource* runsOn = nullptr) {
    QelResource* r = make(name.c_str());
    init(r, nature);
    if (runsOn) link(r, "RunsOn", runsOn);
    return r;
  }
  // A group of the engine's nature ("Droma" for resource groups, "Move" for floating resources
  // under the new binder).
  QelResource* group(const char* engineNature, const std::string& name, unsigned nature) {
    EXPECT_EQ(engine->Qel_Ins_Update_Configuration("Test", 1), 0);
    EXPECT_EQ(engine->Qel_Ins_Create_Group(engineNature, name.c_str()), 0);
    EXPECT_EQ(engine->Qel_Ins_Complete_Configuration(), 0);
    QelResource* g = structure()->locateResource(name.c_str());
    init(g, nature);
    return g;
  }
  void init(QelResource* r, unsigned nature) {
    r->setVarInt("resource/nature", nature);
    r->setVarInt("status/observed", 4);  // SoftDown
    r->setVarInt("status/desired", 1);
    r->setVarInt("status/binding", 1);
  }
  static void link(QelResource* from, const char* relationship, QelResource* to) {
    ASSERT_EQ(from->addRelationship(relationship, to->getId().getHandle(), to), 1) << relationship;
  }
  // A binding run of the resources, as the bind instruction queues them, in one evaluation.
  void bind(std::initializer_list<QelResource*> resources) {
    for (QelResource* r : resources) structure()->addForBinding(r);
    EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  }
  void endWorkItem() { EXPECT_EQ(engine->Qel_Ins_End_Workitem(nullptr, nullptr, nullptr), 0); }
  static unsigned var(QelResource* r, const char* name) { return r->getVarInt(name); }
  static std::string textOf(QelResource* r, const char* name) {
    const char* t = r->getVarStr(name);
    return t ? t : "<none>";
  }
  // "relationship -> partner" of the resource's forward links made by the binder.
  std::vector<std::string> binderLinks(QelResource* r) {
    std::vector<std::string> out;
    std::pair<QelConfig::Source*, std::vector<std::string>*> walk(structure()->getCurrentDynamicBinderRels(), &out);
    for (QelRelationship* rel : r->allRelationships(QelRelationship::FORWARD)) {
      rel->iterateLinks(
          [](QelRelationship::Link* l, void* p) {
            auto* c = static_cast<std::pair<QelConfig::Source*, std::vector<std::string>*>*>(p);
            auto* f = static_cast<QelRelationship::ForwardLink*>(l);
            if (f->getConfigSource() == c->first) {
              c->second->push_back(std::string(QelImmStr::getText(l->getRelationshipId()).c_str()) + " -> " +
                                   QelImmStr::getText(f->getId()).c_str());
            }
            return 1;
          },
          &walk);
    }
    return out;
  }
};
