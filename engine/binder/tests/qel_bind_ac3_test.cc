// Arc consistency: the collocation, is-startable and anti-collocation rules between the options
// of two resources, the partner without options, decided options, the one-pass order and the
// audit text.
#include "engine/binder/qel_bind_ac3.h"

#include <string>
#include <vector>

#include "engine/binder/tests/bind_search_fixture.h"
#include "tarnwick/tarnwick.h"

namespace {

using Lines = std::vector<std::string>;
using BindAc3Test = BindPassTest;

// The places of the resource's options that carry the flag, in list order.
std::string flagged(resource_structure* r, uint32_t flag) {
  std::string out;
  for (option_structure* od = r->option->options; od; od = od->next) {
    if (od->option_state & flag) out += std::string(out.empty() ? "" : " ") + od->location->name;
  }
  return out;
}

TEST_F(BindAc3Test, TheRulesBetweenTwoResources) {
  struct Case {
    const char* links;       // between F (A) and G (B)
    uint32_t g[3];           // G's states on N1, N2, N3
    uint32_t f[3];           // F's states on N1, N2, N3
    const char* blocked;     // F's blocked places after the pass
  };
  constexpr uint32_t X = OPTION_FORBIDDEN, FA = OPTION_FAILED, B = OPTION_AC3_BLOCKED, H = OPTION_BIND_HERE;
  const Case cases[] = {
      // Collocation: a place where G is only forbidden, failed or blocked is no place for F.
      {"F Collocated G", {X, 0, FA}, {0, 0, 0}, "N1 N3"},
      {"F Affinity G", {0, B, 0}, {0, 0, 0}, "N2"},
      // Is-startable: a forbidden partner option will do, a failed one will not.
      {"F IsStartable G", {X, 0, FA}, {0, 0, 0}, "N3"},
      // F's unusable options are left as they are.
      {"F Collocated G", {X, X, X}, {X, FA, 0}, "N3"},
      // Anti-collocation: G's only usable place (wherever it stands) is taken from F, unless F
      // is decided there.
      {"F AntiCollocated G", {X, 0, FA}, {0, 0, 0}, "N2"},
      {"F AntiAffinity G", {0, X, X}, {0, X, 0}, "N1"},
      {"F AntiCollocated G", {X, 0, FA}, {0, H, 0}, ""},
      {"F AntiCollocated G", {0, 0, FA}, {0, 0, 0}, ""},  // two usable places: nothing
      // Anti-collocated and is-startable: the is-startable rule only.
      {"F AntiCollocated G; F IsStartable G", {X, 0, FA}, {0, 0, 0}, "N3"},
      // Both families: collocation first, then anti-collocation.
      {"F Collocated G; F AntiCollocated G", {X, 0, X}, {0, 0, 0}, "N1 N2 N3"},
  };
  for (const Case& c : cases) {
    BindTable local;
    populate(local);
    local.links(c.links);
    resource_structure* f = local.at("F");
    resource_structure* g = local.at("G");
    auto p = pass({f, g}, false);
    const char* nodes[] = {"N1", "N2", "N3"};
    for (int i = 0; i < 3; ++i) {
      on(g, nodes[i])->option_state = c.g[i];
      on(f, nodes[i])->option_state = c.f[i];
    }
    ac_3_check(p->bp);
    EXPECT_EQ(flagged(f, OPTION_AC3_BLOCKED), c.blocked) << c.links << " " << c.g[0] << c.g[1] << c.g[2];
  }
}

TEST_F(BindAc3Test, APartnerWithoutOptionsBlocksEveryOptionAndTheAuditNamesIt) {
  t.add("X", 0);  // a resource of no bindable nature: no table
  t.links("F Collocated X");
  auto p = pass({r("F"), r("G"), r("X")}, false);
  on(r("F"), "N2")->option_state = OPTION_FORBIDDEN;
  for (option_structure* od = r("G")->option->options; od; od = od->next) od->option_state = OPTION_FAILED;
  p->bp->traceLevel = TRACE_AC3;
  newLines();
  ac_3_check(p->bp);
  EXPECT_EQ(flagged(r("F"), OPTION_AC3_BLOCKED), "N1 N2 N3");  // whatever their state
  const Lines lines = newLines();
  EXPECT_TRUE(has(lines, "no option for 2nd resource - collocation"));
  EXPECT_TRUE(has(lines, "forbid option N2 - collocated resource has no option"));
  EXPECT_EQ(lines.front(), "AC 3 checking");
  EXPECT_EQ(lines.back(), "AC 3 checking done");
  EXPECT_EQ(std::string(p->bp->auditTrail->value),
            "Resource F has no usable options\nResource G has no usable options\nResource X has no options\n");
  // A problem in which every resource has a usable option leaves the audit text empty.
  auto q = pass({r("G")}, false);
  ac_3_check(q->bp);
  EXPECT_EQ(std::string(q->bp->auditTrail->value), "");
}

TEST_F(BindAc3Test, OnePassInTheOrderOfTheResourceList) {
  // H is collocated with G, G with F; F's N1 is failed. H comes first in the list and is revised
  // before G loses N1, so H keeps N1 in this pass; the next pass blocks it.
  t.links("H Collocated G; G Collocated F");
  auto p = pass({r("H"), r("G"), r("F")}, false);
  on(r("F"), "N1")->option_state = OPTION_FAILED;
  ac_3_check(p->bp);
  EXPECT_EQ(flagged(r("G"), OPTION_AC3_BLOCKED), "N1");
  EXPECT_EQ(flagged(r("H"), OPTION_AC3_BLOCKED), "");
  ac_3_check(p->bp);
  EXPECT_EQ(flagged(r("H"), OPTION_AC3_BLOCKED), "N1");
}

}  // namespace
