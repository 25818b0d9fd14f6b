// Global query tables of the structure: role rows (optional columns left empty), roles with
// their orders, order details and resources, requests by source, the statistics row and the
// configuration manager's set, level and version.
#include <string>

#include "engine/agent/qel_agent.h"
#include "engine/core/tests/core_fixture.h"

namespace {

// Fills the structure with roles, requests or whole configurations, then reads them back through
// global queries run as work items. Each query record names a table number, a scope and the
// columns wanted, and the answer is looked up by that number with cells in the requested column
// order. Some tests create objects directly on the structure before the run, while the last one
// defines everything in the same work item that queries it.
class StructureQueryTest : public CoreTest {
 protected:
  QelStructure& s() { return *structure(); }
  // The global scope word of a table scope value (18 is the first global scope).
  static unsigned global(unsigned scopeValue) { return 0x80000200u + (scopeValue - 17); }
};

TEST_F(StructureQueryTest, RoleTablesListEveryRoleWithTheirOrders) {
  QelAgent::Role* shared = s().createRole("A-shared", 1, 0);
  QelAgent::Role* own = s().createRole("B-own", 0, 7);
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(own->createOrder(1, 1, "start", nullptr), nullptr);
  ASSERT_NE(own->createOrder(2, 3, "stop", nullptr), nullptr);
  B w;
  w.procedure("MAIN");
  w.record(P::instQueryData, descriptor(1, global(20), {0x6011, 0x6030, 0x6050}, {}));
  // The second column list is read once per order, so each order becomes a block of three values
  // inside its role's row.
  w.record(P::instQueryData, descriptor(2, global(21), {0x6011, 0x6030, 0x6050}, {0x7010, 0x7020, 0x7031}));
  ASSERT_EQ(run(w), 0) << (retCodeRows().empty() ? "" : retCodeRows()[0]);

  const auto* roles = answer.table(1);
  ASSERT_NE(roles, nullptr);
  ASSERT_EQ(roles->rows.size(), 2u);
  // A shared role without a disconnect order has only its id.
  EXPECT_EQ(answer.text(roles->rows[0].cells[0]), "A-shared");
  // An empty column reads as 0, so this cell alone does not tell a missing value from a stored
  // zero.
  EXPECT_EQ(roles->rows[0].cells[1], 0u);
  EXPECT_EQ(roles->rows[0].cells[2], 0u);
  EXPECT_EQ(answer.text(roles->rows[1].cells[0]), "B-own");
  // The cell is the reverse of createRole's second argument: B-own passed 0 and reads 1.
  EXPECT_EQ(roles->rows[1].cells[1], 1u);
  EXPECT_EQ(roles->rows[1].cells[2], 7u);

  const auto* orders = answer.table(2);
  ASSERT_NE(orders, nullptr);
  ASSERT_EQ(orders->rows.size(), 2u);
  // A role without orders keeps its row and merely has no blocks.
  EXPECT_TRUE(orders->rows[0].blocks.empty());
  ASSERT_EQ(orders->rows[1].blocks.size(), 2u);
  EXPECT_EQ(orders->rows[1].blocks[0][0], 1u);
  EXPECT_EQ(orders->rows[1].blocks[1][0], 2u);
  EXPECT_EQ(orders->rows[1].blocks[1][1], 3u);
  EXPECT_EQ(answer.text(orders->rows[1].blocks[1][2]), "stop");
}

TEST_F(StructureQueryTest, StatisticsAreOneRowEvenWhenEmpty) {
  make("R1");
  make("R2");
  B w;
  w.procedure("MAIN");
  w.record(P::instQueryData, descriptor(1, global(39), {0x14010, 0x14020, 0x14030, 0x14040}, {}));
  w.record(P::instQueryData, descriptor(2, global(20), {0x6011}, {}));
  ASSERT_EQ(run(w), 0) << (retCodeRows().empty() ? "" : retCodeRows()[0]);
  const auto* stats = answer.table(1);
  ASSERT_NE(stats, nullptr);
  ASSERT_EQ(stats->rows.size(), 1u);
  // Counts the resources R1 and R2; the next cell counts requests, as the request test below shows
  // with 3.
  EXPECT_EQ(stats->rows[0].cells[1], 2u);
  EXPECT_EQ(stats->rows[0].cells[2], 0u);
  EXPECT_EQ(stats->rows[0].cells[3], 0u);
  const auto* roles = answer.table(2);
  // An empty list still yields a table, just without rows, unlike the statistics, which keep their
  // single row.
  ASSERT_NE(roles, nullptr);
  EXPECT_TRUE(roles->rows.empty());
}

TEST_F(StructureQueryTest, ConfigurationInfoListsSetLevelAndVersion) {
  B w;
  w.procedure("MAIN");
  w.record(P::instQueryData, descriptor(1, global(36), {0x11070, 0x11081}, {}));
  ASSERT_EQ(run(w), 0) << (retCodeRows().empty() ? "" : retCodeRows()[0]);
  const auto* info = answer.table(1);
  ASSERT_NE(info, nullptr);
  // Nothing read yet: the three rows of set, level and version, empty, and no parts.
  ASSERT_EQ(info->rows.size(), 3u);
  for (unsigned kind = 1; kind <= 3; ++kind) EXPECT_EQ(info->rows[kind - 1].cells[0], kind);
}

TEST_F(StructureQueryTest, RequestRowsComeBySourceAndAreCounted) {
  QelResource* r = make("R");
  QelResource* q = make("Q");
  // zeta is added before alpha, so rows in order of creation would fail the checks below.
  r->addRequest(r->createRequest("desiredStatus", "zeta", 1, 30, 0, 0, 0, 0, 0));
  r->addRequest(r->createRequest("desiredStatus", "alpha", 1, 10, 0, 0, 0, 0, 0));
  q->addRequest(q->createRequest("mode", "alpha", 2, 20, 0, 0, 0, 0, 0));
  B w;
  w.procedure("MAIN");
  w.record(P::instQueryData, descriptor(1, global(18), {0x4011, 0x4021, 0x4030, 0x4051}, {}));
  w.record(P::instQueryData, descriptor(2, global(39), {0x14010, 0x14020, 0x14030, 0x14040}, {}));
  ASSERT_EQ(run(w), 0) << (retCodeRows().empty() ? "" : retCodeRows()[0]);
  const auto* requests = answer.table(1);
  ASSERT_NE(requests, nullptr);
  std::vector<std::string> rows;
  for (const auto& row : requests->rows) {
    // Puts the source ahead of the request name, so that the first six characters of a row
    // identify its source.
    rows.push_back(answer.text(row.cells[1]) + "/" + answer.text(row.cells[0]) + "/" + std::to_string(row.cells[2]) +
                   "/" + answer.text(row.cells[3]));
  }
  ASSERT_EQ(rows.size(), 3u);
  // Sources in name order; within one source both requests, whichever resource owns them.
  EXPECT_EQ(rows[0].substr(0, 6), "alpha/");
  EXPECT_EQ(rows[1].substr(0, 6), "alpha/");
  EXPECT_EQ(rows[2], "zeta/desiredStatus/30/R");
  // The total spans resources: two requests on R and one on Q.
  EXPECT_EQ(answer.table(2)->rows[0].cells[2], 3u);
}

// Roles, triggers, time references, procedures and configuration sources are listed by id,
// whichever of two names a work item named first (and so interned first).
TEST_F(StructureQueryTest, GlobalRowsComeInIdOrderWhicheverNameCameFirst) {
  for (const std::vector<const char*>& order : {std::vector<const char*>{"Beta", "Alpha"}, {"Alpha", "Beta"}}) {
    SCOPED_TRACE(order[0]);
    // Starts each pass from a fresh engine, so names interned by the first order cannot decide the
    // result of the second.
    engine->reinit();
    B w;
    w.procedure("MAIN");
    for (const char* id : order) {
      // Each name opens and completes an update of its own, which also creates the configuration
      // source listed by the fifth query. Creating a trigger needs an open update, so these
      // records must stay between the two.
      w.record(P::instUpdateConfiguration, {2, w.str(id)});
      w.record(P::instAddAgentRole, {w.str(id), 0, 0, 0});
      w.record(P::instCreateTrigger, {w.str(id), w.str("trigger")});
      w.record(P::instSetTimeRef, {w.str(id), w.str("reference"), 0});
      B procedure;
      procedure.procedure(id);
      procedure.record(P::instSetClusterName, {procedure.str(id)});
      // Size in bytes of the embedded procedure: 8 plus 4 per word, so 10 words give 48. It must
      // be computed after the last inner record and string, or the size would fall short.
      const unsigned block = 8 + unsigned(procedure.buildSubVectors({}).size() * 4);
      w.recordWithEmbedded(P::instAddGlobalProcedure, {w.str(id), 0, block, 0}, procedure);
      w.record(P::instCompleteConfiguration, {});
    }
    // All five queries ask for the id as their first column, which lets one loop check every table
    // through cells[0].
    w.record(P::instQueryData, descriptor(1, global(20), {0x6011}, {}));
    w.record(P::instQueryData, descriptor(2, global(32), {0xd011}, {}));
    w.record(P::instQueryData, descriptor(3, global(40), {0x15011}, {}));
    w.record(P::instQueryData, descriptor(4, global(28), {0x12011}, {}));
    w.record(P::instQueryData, descriptor(5, global(30), {0x11011}, {}));
    ASSERT_EQ(run(w), 0) << (retCodeRows().empty() ? "" : retCodeRows()[0]);
    for (unsigned table = 1; table <= 5; ++table) {
      SCOPED_TRACE(table);
      ASSERT_NE(answer.table(table), nullptr);
      std::vector<std::string> ids;
      for (const auto& row : answer.table(table)->rows) {
        const std::string id = answer.text(row.cells[0]);
        // Other entries may be listed too, such as configuration sources the engine has itself.
        // Filtering keeps the check on the relative order of the two names, and a name listed
        // twice would still fail it.
        if (id == "Alpha" || id == "Beta") ids.push_back(id);
      }
      EXPECT_EQ(ids, (std::vector<std::string>{"Alpha", "Beta"}));
    }
  }
}

}  // namespace
