// The problem dump.
#include "engine/binder/qel_bind_dump.h"

#include <string>

#include "engine/binder/qel_bind_constraints.h"
#include "engine/binder/qel_bind_trace.h"
#include "engine/binder/qel_bind_util.h"

using qel_bind::bindTrace;
using qel_bind::nameOf;

namespace {

// Prints a binding problem as trace lines without changing it. dump_bp frames the output with a
// rule and a title, then calls the three section printers in turn: groups, resources, options.
// Each section walks a linked list from the problem and prints a single line instead when that
// list is empty. The lines go out one by one through bindTrace, so a dump cut short still shows
// the sections before it.
const std::string kRule(58, '-');

struct FlagText {
  uint32_t bit;
  const char* text;
  // When set, the text has no closing parenthesis; flagsOf adds the option's sequence and closes
  // it, so sequence 3 gives " (BIND_HERE 3)".
  bool withSequence;
};
constexpr FlagText kFlags[] = {
    {OPTION_FORBIDDEN, " (Forbidden)", false},   {OPTION_REQUIRED, " (Required)", false},
    {OPTION_REQUEST, " (Requested)", false},     {OPTION_PREBOUND, " (Prebound)", false},
    {OPTION_ONLINE, " (Online)", false},         {OPTION_FAILED, " (Failed)", false},
    {OPTION_AC3_BLOCKED, " (AC3 blocked)", false}, {OPTION_BIND_HERE, " (BIND_HERE", true},
    {OPTION_BAD_CHOICE, " (BAD_CHOICE", true},
};

std::string flagsOf(const option_structure* od) {
  std::string s;
  for (const FlagText& f : kFlags) {
    if (!(od->option_state & f.bit)) continue;
    s += f.text;
    if (f.withSequence) s += " " + std::to_string(long(od->sequence)) + ")";
  }
  // Reached when none of the bits in kFlags is set; a state bit missing from that table also ends
  // up here.
  if (s.empty()) s = " (No flags)";
  // The option must have a resource, because its usage limit, count and test value are read
  // without a check.
  const resource_structure* r = od->resource;
  s += " (" + std::to_string(long(r->usage_limit)) + "/" + std::to_string(long(r->usage_count)) + "/" +
       std::to_string(long(r->usage_test)) + ")";
  return s;
}

void dumpGroups(const binding_problem_structure* bp) {
  if (!bp->groups) {
    bindTrace("Binding problem has no groups.");
    return;
  }
  bindTrace("");
  bindTrace("Groups:");
  for (const group_data_structure* gd = bp->groups; gd; gd = gd->next) {
    bindTrace("   ", nameOf(gd->group), " Pri: ", std::to_string(long(gd->priority)));
  }
}

void dumpResources(const binding_problem_structure* bp) {
  if (!bp->mct) {
    bindTrace("Binding problem has no resources.");
    return;
  }
  bindTrace(bp->num_res, " resource(s):");
  for (const constraint_table_structure* ct = bp->mct; ct; ct = ct->next) {
    if (!ct->resource) {
      bindTrace("Bad resource!");
      continue;
    }
    bindTrace("   ", ct->resource->name, " (Bsg: ", ct->bind_subgroup, "  Csg: ", ct->const_subgroup, ")");
    if (!ct->rescon) {
      bindTrace("...no constraints!");
      continue;
    }
    std::string row;
    // The column is the other resource's master index, so position j means the same resource in
    // each row.
    for (int32_t j = 0; j < bp->num_res; ++j) row += " " + qel_bind::hex8(get_rescon(bp, ct->master_index, j));
    bindTrace(row);
  }
}

void dumpOptions(const binding_problem_structure* bp) {
  if (!bp->opt) {
    bindTrace("Binding problem has no options.");
    return;
  }
  bindTrace("");
  bindTrace("Options:");
  for (const option_table_structure* ot = bp->opt; ot; ot = ot->next) {
    const char* name = nameOf(ot->resource);
    if (ot->unique == 1) {
      bindTrace("   ", ot->total_options, " option(s) for ", name, " (unique):");
    } else {
      bindTrace("   ", ot->total_options, " option(s) for ", name, " (multiple ", ot->instances, "):");
    }
    // The count decides, not the chain: with a count of zero or less the heading stands alone.
    if (ot->total_options <= 0) continue;
    for (const option_structure* od = ot->options; od; od = od->next) {
      bindTrace("      ", nameOf(od->resource), " on ", nameOf(od->location));
      bindTrace("        ", flagsOf(od));
    }
  }
}

}  // namespace

void dump_bp(binding_problem_structure* bp, const char* desc) {
  bindTrace(kRule);
  bindTrace("*** ", desc, " ***");
  // A null problem ends the dump here, without the closing rule.
  if (!bp) {
    bindTrace("Dump of a null binding problem");
    return;
  }
  dumpGroups(bp);
  dumpResources(bp);
  dumpOptions(bp);
  bindTrace(kRule);
}
