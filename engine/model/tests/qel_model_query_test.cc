// Variable and relationship queries written into answer tables and read back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/agent/qel_resource_instance.h"
#include "engine/core/qel_structure.h"
#include "engine/dv/testing/qel_dv_test_support.h"

namespace {

using DV = QelDataVector;

class ModelQueryTest : public ::testing::Test {
 protected:
  ModelQueryTest() {
    a = make("A");
    b = make("B");
    a->setVar("status/observed", 2, "Online");
    a->setVariable(QelImmStr("attribute/x", structure->dictionary()).getHandle(), 7,
                   static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
    a->addRelationship("DependsOn", b->getId().getHandle(), b);
    a->addRelationship("DependsOn", QelImmStr("Z", structure->dictionary()).getHandle(), nullptr);
  }
  ~ModelQueryTest() override {
    out.reset();
    structure.reset();
  }
  QelResource* make(const char* id) {
    auto* r = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
    EXPECT_EQ(structure->addResource(r, id), 1);
    return r;
  }
  DV::OutMsgTable* table(const QelDvTableDescriptorData& d) {
    return out->addTable(d.get(), nullptr, 1);
  }
  QelDvParsedVector written() {
    std::vector<std::uint32_t> w = qelDvExternalize(out.get());
    return QelDvParsedVector::parse(w.data(), 4 * w.size());
  }

  QelDvTestEngine engine;
  std::unique_ptr<QelStructure> structure = std::make_unique<QelStructure>();
  std::unique_ptr<DV::OutMsg> out = std::make_unique<DV::OutMsg>(nullptr, &engine.request(), &engine.structure(),
                                                                 nullptr, false, false);
  QelResource* a;
  QelResource* b;
};

TEST_F(ModelQueryTest, VariableBlocksFollowFiltersAndIdOrder) {
  a->queryVariables(table(QelDvTableDescriptorData(1, 0x80000002, {0x1011}, {0x2011, 0x2020, 0x2031, 0x2040})));
  a->queryVariables(
      table(QelDvTableDescriptorData(2, 0x80000002, {0x1011}, {0x2011, 0x2020}).filters({"^status/"})));
  QelDvParsedVector v = written();
  const auto* all = v.table(1);
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->rows.size(), 1u);
  EXPECT_EQ(v.text(all->rows[0].cells[0]), "A");
  ASSERT_EQ(all->rows[0].blocks.size(), 2u);
  EXPECT_EQ(v.text(all->rows[0].blocks[0][0]), "attribute/x");
  EXPECT_EQ(all->rows[0].blocks[0][1], 7u);
  EXPECT_EQ(all->rows[0].blocks[0][3], 0u);  // transient
  EXPECT_EQ(v.text(all->rows[0].blocks[1][0]), "status/observed");
  EXPECT_EQ(v.text(all->rows[0].blocks[1][2]), "Online");
  EXPECT_EQ(all->rows[0].blocks[1][3], 1u);
  const auto* filtered = v.table(2);
  ASSERT_NE(filtered, nullptr);
  ASSERT_EQ(filtered->rows[0].blocks.size(), 1u);
  EXPECT_EQ(v.text(filtered->rows[0].blocks[0][0]), "status/observed");
}

TEST_F(ModelQueryTest, QualifiedVariablesWriteOnlyWhatTheResourceHas) {
  QelImmStr::Handle* obs = structure->dictionary()->locateHandle("status/observed");
  QelImmStr missing("status/missing", structure->dictionary());
  a->queryQualifiedVariables(table(QelDvTableDescriptorData(3, 0x80000002, {0x1011, 0x2020, 0x2020}, {})
                                       .qualify(1, "status/observed", obs)
                                       .qualify(2, "status/missing", missing.getHandle())));
  QelDvParsedVector v = written();
  const auto* t = v.table(3);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->rows[0].cells[1], 2u);
  EXPECT_EQ(t->rows[0].cells[2], 0u);
  EXPECT_TRUE(t->rows[0].blocks.empty());
}

TEST_F(ModelQueryTest, RelationshipLinksAndPartners) {
  DV::OutMsgTable* links = table(QelDvTableDescriptorData(4, 0x80000005, {0x1011}, {0x3011, 0x3020, 0x3030, 0x3061}));
  links->addRow();
  a->locateRelationship(QelRelationship::FORWARD, "DependsOn")->queryRelationships(links);
  links->addRow();
  b->locateRelationship(QelRelationship::BACKWARD, "DependsOn")->queryRelationships(links);
  DV::OutMsgTable* none = table(QelDvTableDescriptorData(5, 0x80000005, {0x1011}, {0x3011}).filters({"^HasMember$"}));
  none->addRow();
  a->locateRelationship(QelRelationship::FORWARD, "DependsOn")->queryRelationships(none);
  DV::OutMsgTable* partners = table(QelDvTableDescriptorData(6, 0x80000006, {0x1011}, {0x3061, 0x3070}));
  partners->addRow();
  a->locateRelationship(QelRelationship::FORWARD, "DependsOn")->queryRelationshipPartners(partners, 0);
  QelDvParsedVector v = written();
  const auto* l = v.table(4);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->rows.size(), 2u);
  ASSERT_EQ(l->rows[0].blocks.size(), 2u);
  EXPECT_EQ(v.text(l->rows[0].blocks[0][3]), "B");
  EXPECT_EQ(l->rows[0].blocks[0][2], 0u);
  EXPECT_EQ(v.text(l->rows[0].blocks[1][3]), "Z");
  EXPECT_EQ(l->rows[0].blocks[1][2], 1u);  // broken
  EXPECT_EQ(l->rows[0].blocks[1][1], 0u);
  ASSERT_EQ(l->rows[1].blocks.size(), 1u);
  EXPECT_EQ(l->rows[1].blocks[0][1], 1u);  // backward
  EXPECT_TRUE(v.table(5)->rows[0].blocks.empty());
  const auto* p = v.table(6);
  ASSERT_EQ(p->rows[0].blocks.size(), 2u);
  EXPECT_EQ(p->rows[0].blocks[0][1], 1u);
  EXPECT_EQ(p->rows[0].blocks[1][1], 2u);
}

}  // namespace
