// Writes the seed corpus of the reader's fuzz target from the test-vector builder:
//   engine_dv_corpus_gen <folder>
#include <cstdio>
#include <string>

#include "engine/dv/testing/qel_dv_builder.h"
#include "engine/dv/testing/qel_dv_test_support.h"

namespace {

// Writes the words as they lie in memory, four bytes each and in binary mode, so a byte-swapped
// vector stays swapped on disk. The folder has to exist already, because fopen does not create it.
void write(const std::string& folder, const char* name, const QelDvBuilder::Words& w) {
  const std::string path = folder + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(w.data(), 4, w.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  constexpr std::uint32_t E = 0xFFFFFFFF;
  QelDvBuilder b;
  b.procedure("MAIN").signature("SIG").headerExtra(4);
  const auto l = b.str("L1");
  // The first branch and the label share one dictionary entry, which gives the branch its target;
  // the last branch carries entry 0 and so names no label.
  b.record(tcBranch, {0, l, 0, 0}).record(tcBranchLabel, {l}).record(tcBranch, {0, 0, 0, 0});
  b.record(tcString, {b.str("text")}).record(tcRegExp, {b.str("^a.*b$")});
  b.record(tcStrings, {2, b.str("x"), b.str("y")});
  b.record(tcVars, {1, b.str("v"), 3, b.str("t")}).record(tcTxtVars, {1, b.str("v"), b.str("t")});
  // Each operator takes four words: 0x300 opens a group, 0x301 carries the operand and E closes
  // the group, so the list balances.
  b.record(tcOperators, {3, 0x300, 0, 0, 0, 0x301, b.str("v"), 0, 1, E, 0, 0, 0});
  b.record(tcWeekDays, {2, 1, 7}).record(tcDates, {1, 0x20240229});
  b.record(tcIntervals, {1, 3, 0, 0x08001730, E, E, E, E, 0, 0x00002400, E, E, E, E});
  // This is 1 May 2024, 12:00:30.000: the time word holds the hour in its top byte, the minute in
  // the next and milliseconds in the low half.
  b.record(tcTimeout, {(2024u << 16) | (5u << 8) | 1u, (12u << 24) | 30000u});
  b.record(tcQuery, {32, 1, 0x80000001, 0x80000000, 1, 0x2020, b.str("status"), 0, 1, b.str("r.*")});
  b.record(tcRelSpecs, {1, b.str("RunsOn"), 2}).record(tcEventDescrs, {2, 1, 0, 2, b.str("q")});
  b.record(tcNumVars, {1, b.str("n"), 4}).record(tcCopyVarSpecs, {1, b.str("a"), b.str("b")});
  b.record(tcHistoryMsgs, {1, 3, b.str("m")}).record(tcPlain, {1, 2, 3});
  b.table(3, 0x80000001, {{0x1011}, {0x2020, "status"}}, {}, {{{b.str("res1"), 4}, {}}});
  b.table(4, 0x80000001, {{0x1011}}, {0x2011, 0x2020}, {{{b.str("r")}, {{b.str("v"), 1}}}});
  b.eventTable("CL", 5, 0x80000105, {{0x16010}}, {0x16051}, {{{3}, {{b.str("e")}}}});
  QelDvBuilder inner;
  inner.procedure("GP").record(tcString, {inner.str("g")}).record(tcBranchLabel, {inner.str("G")});
  b.recordWithEmbedded(tcGlobal, {}, inner);
  write(dir, "rich_native", b.build(false, false));
  write(dir, "rich_swapped", b.build(true, false));
  write(dir, "rich_ebcdic", b.build(false, true));
  write(dir, "rich_swapped_ebcdic", b.build(true, true));
  QelDvBuilder small;
  small.procedure("MAIN").record(tcPlain, {});
  write(dir, "minimal", small.build());
  QelDvBuilder noInstr;
  // Holds a table and its text but no instructions. The corpus test, which expects acceptance,
  // does not list this seed.
  noInstr.withInstructions(false).table(1, 1, {{0x1011}}, {}, {{{noInstr.str("a")}, {}}});
  write(dir, "tables_only", noInstr.build(true, false));
  return 0;
}
