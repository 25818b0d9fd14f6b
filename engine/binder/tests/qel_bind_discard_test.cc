// Discarding: a table out of the search with its constraints, the resources that cannot be
// discarded, the orphan cascade, groups with their members and nested groups, the
// non-mandatory cases and the null elements.
#include "engine/binder/qel_bind_discard.h"

#include <string>
#include <vector>

#include "engine/binder/qel_bind_util.h"
#include "engine/binder/tests/bind_search_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class BindDiscardTest : public BindSearchTest {
 protected:
  // Fixed resources A, B, C, S, T on N1 (each its own table); floating F selecting F1.
  void SetUp() override {
    t.add("N1", NATURE_NODE);
    t.addAll("A B C S T", kFixed);
    t.add("F", kFloating);
    t.add("F1", NATURE_FIXED);
    t.links("A RunsOn N1; B RunsOn N1; C RunsOn N1; S RunsOn N1; T RunsOn N1; F1 RunsOn N1; F Selects F1");
  }
  resource_structure* r(const char* name) { return t.at(name); }
  std::unique_ptr<HandProblem> problem(std::initializer_list<resource_structure*> resources) {
    auto p = std::make_unique<HandProblem>(resources);
    EXPECT_EQ(build_options(p->bp), 1);
    return p;
  }
  static std::string names(const option_table_structure* list) {
    std::string out;
    for (; list; list = list->next) out += std::string(out.empty() ? "" : " ") + list->resource->name;
    return out;
  }
  static std::string names(const group_data_structure* list) {
    std::string out;
    for (; list; list = list->next) out += std::string(out.empty() ? "" : " ") + list->group->name;
    return out;
  }
  BindTable t;
};

TEST_F(BindDiscardTest, ATableLeavesTheSearchWithItsConstraints) {
  t.links("A Collocated B; B AntiCollocated A");
  auto p = problem({r("A"), r("B"), r("C")});
  ASSERT_NE(get_rescon(p->bp, p->index(r("A")), p->index(r("B"))), 0u);
  newLines();
  EXPECT_TRUE(discard_option(p->bp, r("A")->option, false));
  EXPECT_EQ(newLines(), Lines{"      ...discarding resource A..."});
  EXPECT_EQ(names(p->bp->opt), "C B");
  EXPECT_EQ(names(p->bp->discard), "A");
  EXPECT_TRUE(r("A")->nature & NATURE_DISCARDED);
  EXPECT_EQ(get_rescon(p->bp, p->index(r("A")), p->index(r("B"))), 0u);
  EXPECT_EQ(get_rescon(p->bp, p->index(r("B")), p->index(r("A"))), 0u);
  EXPECT_EQ(get_rescon(p->bp, p->index(r("A")), p->index(r("A"))), 0u);
  // A second time: nothing.
  EXPECT_FALSE(discard_option(p->bp, r("A")->option, false));
  EXPECT_EQ(newLines(), Lines{});
}

TEST_F(BindDiscardTest, AnOnlineUncontrollableFixedResourceCannotBeDiscarded) {
  r("A")->nature |= NATURE_UNCONTROLLABLE;
  r("A")->observed_status = OBS_DEGRADED;
  r("F")->nature |= NATURE_UNCONTROLLABLE;
  r("F")->observed_status = OBS_AVAILABLE;
  auto p = problem({r("A"), r("F")});
  newLines();
  EXPECT_TRUE(discard_option(p->bp, r("A")->option, true));
  EXPECT_EQ(newLines(), Lines{"      ...resource A cannot be discarded (uncontrollable)..."});
  EXPECT_EQ(names(p->bp->opt), "F A");
  EXPECT_TRUE(discard_option(p->bp, r("F")->option, true));  // a selector is discarded
  EXPECT_EQ(names(p->bp->opt), "A");
}

TEST_F(BindDiscardTest, OrphansGoWhenNoUndiscardedResourceNeedsThem) {
  // A and B need S; S needs T; C is a member of A only.
  t.links("A bind/DependsOn S; B bind/DependsOn S; S bind/StartsAfter T; A bind/HasMember C");
  auto p = problem({r("A"), r("B"), r("C"), r("S"), r("T")});
  newLines();
  discard_option(p->bp, r("A")->option, false);
  EXPECT_TRUE(has(newLines(), "      ...keeping orphan S... reason: discard 0  req_online 0  null_elements0"));
  EXPECT_EQ(names(p->bp->discard), "A");
  discard_option(p->bp, r("B")->option, false);
  const Lines lines = newLines();
  EXPECT_TRUE(has(lines, "      ...discarding orphan S..."));
  EXPECT_TRUE(has(lines, "      ...discarding orphan T..."));
  EXPECT_EQ(names(p->bp->discard), "T S B A");
  EXPECT_EQ(names(p->bp->opt), "C");  // over bind/HasMember: never an orphan
}

TEST_F(BindDiscardTest, AnOrphanRequiredOnline) {
  struct Case {
    int nullElements;
    uint32_t selPol;
    bool discarded;
  };
  for (const Case& c : {Case{0, 0, false}, Case{0, 0x10, true}, Case{1, 0, true}}) {
    BindTable local;
    local.add("N1", NATURE_NODE);
    local.addAll("A S", kFixed);
    local.links("A RunsOn N1; S RunsOn N1; A bind/DependsOn S");
    local.at("S")->required_online = 1;
    local.at("S")->selPol = c.selPol;
    auto p = problem({local.at("A"), local.at("S")});
    discard_option(p->bp, local.at("A")->option, c.nullElements);
    EXPECT_EQ(qel_bind::isDiscarded(local.at("S")), c.discarded) << c.nullElements << " " << c.selPol;
  }
}

TEST_F(BindDiscardTest, AGroupTakesItsMembersAndNestedGroups) {
  // Outer holds Inner (HasMember) and A (bind/HasMember); Inner holds B (HasMember) and C, which
  // is required online. Inner bind/DependsOn S.
  t.addAll("Outer Inner", NATURE_GROUP);
  t.links("Outer HasMember Inner; Outer bind/HasMember A; Inner HasMember B; Inner HasMember C; Inner bind/DependsOn S");
  r("C")->required_online = 1;
  auto p = problem({r("A"), r("B"), r("C"), r("S")});
  ASSERT_EQ(addGroup(p->bp, r("Inner")), 1);  // records Outer too
  EXPECT_EQ(names(p->bp->groups), "Outer Inner");
  newLines();
  EXPECT_TRUE(discard_group(p->bp, r("Outer"), false));
  const Lines lines = newLines();
  EXPECT_TRUE(has(lines, "      ...checking C is required online ..."));
  EXPECT_TRUE(has(lines, "      ...considering [for nested group removal] 4 to Inner..."));
  EXPECT_EQ(names(p->bp->opt), "C");  // S went as an orphan of Inner
  EXPECT_EQ(names(p->bp->discard), "S B A");
  // Inner's entry moved first, then Outer's.
  EXPECT_EQ(names(p->bp->gdiscard), "Outer Inner");
  EXPECT_EQ(names(p->bp->groups), "");
  EXPECT_EQ(hasGroup(p->bp, r("Outer")), 0);
  EXPECT_FALSE(discard_group(p->bp, r("Outer"), false));
}

TEST_F(BindDiscardTest, NonMandatoryMembersByCase) {
  // G holds A (failed, excluded), B (failed, not excluded), C (offline), S (online), T
  // (mandatory).
  struct Case {
    unsigned which;
    const char* left;
  };
  for (const Case& c : {Case{0, "T S C B"}, Case{1, "T S"}, Case{2, "T"}}) {
    BindTable local;
    local.add("N1", NATURE_NODE);
    local.addAll("A B C S T", kFixed);
    local.add("G", NATURE_GROUP);
    local.links("A RunsOn N1; B RunsOn N1; C RunsOn N1; S RunsOn N1; T RunsOn N1; G bind/HasMember A;"
                "G bind/HasMember B; G bind/HasMember C; G bind/HasMember S; G bind/HasMember T");
    auto p = problem({local.at("A"), local.at("B"), local.at("C"), local.at("S"), local.at("T")});
    local.at("A")->observed_status = OBS_HARDDOWN;
    local.at("A")->excluded = 1;
    local.at("B")->observed_status = OBS_HARDDOWN;
    local.at("S")->observed_status = OBS_AVAILABLE;
    local.at("T")->mandatory = 1;
    ASSERT_EQ(addGroup(p->bp, local.at("G")), 1);
    EXPECT_TRUE(discard_non_mandatory(p->bp, p->bp->groups, c.which, false)) << c.which;
    EXPECT_EQ(names(p->bp->opt), c.left) << c.which;
  }
}

TEST_F(BindDiscardTest, NullElements) {
  r("C")->observed_status = OBS_HARDDOWN;  // no option
  r("A")->nature |= NATURE_UNCONTROLLABLE;
  r("A")->observed_status = OBS_AVAILABLE;
  auto p = problem({r("A"), r("B"), r("C")});
  newLines();
  EXPECT_TRUE(null_elements(p->bp, false));
  EXPECT_EQ(newLines(), Lines{"Found null element C"});
  EXPECT_EQ(names(p->bp->opt), "C B A");
  EXPECT_FALSE(null_elements(p->bp, true));
  EXPECT_EQ(names(p->bp->opt), "A");
  EXPECT_FALSE(null_elements(p->bp, false));
}

TEST_F(BindDiscardTest, ACascadeFurtherDownTheListDoesNotDivertTheWalk) {
  // Discarding C's table (first in the list) cascades to B, its successor; the walk of
  // null_elements must still reach A.
  t.links("C bind/DependsOn B");
  auto p = problem({r("A"), r("B"), r("C")});
  ASSERT_EQ(names(p->bp->opt), "C B A");
  newLines();
  null_elements(p->bp, true);
  EXPECT_EQ(names(p->bp->opt), "");
  const Lines lines = newLines();
  EXPECT_TRUE(has(lines, "Discarding option A"));
  EXPECT_FALSE(has(lines, "Discarding option B"));
}

}  // namespace
