// Arc consistency and the audit text.
#include "engine/binder/qel_bind_ac3.h"

#include <cstring>

#include "engine/binder/qel_bind_constraints.h"
#include "engine/binder/qel_bind_trace.h"
#include "engine/binder/qel_bind_util.h"
#include "tarnwick/tarnwick.h"

using qel_bind::bindTrace;
using qel_bind::nameOf;

namespace {

// Marks the options that a partner resource rules out. ac_3_check walks the constraint rows once;
// for a row, pair reads the constraint word towards a partner and hands it to collocation,
// antiCollocation or both. Blocks go straight into option_state, so a later row already sees what
// earlier rows blocked, but an earlier row is not tested again. rebuildAudit judges the final
// states and therefore has to run after the last row.
constexpr uint32_t kUnusable = OPTION_FORBIDDEN | OPTION_FAILED | OPTION_AC3_BLOCKED;
constexpr uint32_t kCollocFamily = CONSTRAINT_COLLOC | CONSTRAINT_ISSTARTABLE | CONSTRAINT_AFFINITY;
constexpr uint32_t kAntiFamily = CONSTRAINT_ANTICOLLOC | CONSTRAINT_ANTIAFFINITY;

bool usable(const option_structure* od) { return !(od->option_state & kUnusable); }

// Places match by name, not by pointer; a location without a name matches nothing, not even
// another nameless one.
bool samePlace(const option_structure* a, const option_structure* b) {
  const char* x = nameOf(a->location);
  const char* y = nameOf(b->location);
  return x && y && std::strcmp(x, y) == 0;
}

struct Pass {
  bool trace;

  void block(option_structure* od, const char* why) {
    od->option_state |= OPTION_AC3_BLOCKED;
    if (trace) bindTrace("forbid option ", nameOf(od->location), why);
  }

  // A must be where B can be.
  void collocation(resource_structure* a, resource_structure* b, uint32_t w) {
    // A partner without an option set can be nowhere, so A loses all its options, those already
    // unusable included.
    if (!b->option) {
      if (trace) bindTrace("no option for 2nd resource - collocation");
      for (option_structure* x = a->option->options; x; x = x->next) block(x, " - collocated resource has no option");
      return;
    }
    if (trace) {
      bindTrace((w & (CONSTRAINT_COLLOC | CONSTRAINT_AFFINITY)) ? "compare options with 2nd resource - collocation"
                                                                 : "compare options with 2nd resource - isstartable");
    }
    for (option_structure* x = a->option->options; x; x = x->next) {
      if (!usable(x)) continue;
      if (trace) bindTrace("check option ", nameOf(x->location));
      bool stays = false;
      for (option_structure* y = b->option->options; y; y = y->next) {
        if (trace) bindTrace(" ... with option ", nameOf(y->location), " state: ", qel_bind::Hex8{y->option_state});
        if (!samePlace(x, y)) continue;
        // A failed or blocked partner option settles the place and x is blocked. A merely
        // forbidden one still supports x under CONSTRAINT_ISSTARTABLE. With B forbidden on n1 and
        // free on n2, A keeps only n2 under plain collocation, but both under isstartable.
        if (y->option_state & (OPTION_FAILED | OPTION_AC3_BLOCKED)) break;
        if (!(y->option_state & OPTION_FORBIDDEN) || (w & CONSTRAINT_ISSTARTABLE)) {
          stays = true;
          break;
        }
      }
      if (!stays) block(x, " - this option is not available for the collocated resource");
    }
  }

  // A must not take B's only place.
  void antiCollocation(resource_structure* a, resource_structure* b, uint32_t w) {
    if (!b->option) {
      if (trace) bindTrace("no option for 2nd resource - anticollocation");
      return;
    }
    if (trace) bindTrace("compare options with 2nd resource - anticollocation");
    option_structure* only = nullptr;
    int count = 0;
    for (option_structure* y = b->option->options; y; y = y->next) {
      if (usable(y) && count++ == 0) only = y;
    }
    // With two usable places B can still go elsewhere, and with none there is no place to keep
    // free. Past this line the pointer is set.
    if (count != 1) return;
    for (option_structure* x = a->option->options; x; x = x->next) {
      if (!samePlace(x, only)) continue;
      // An option that is already bound here is only traced, never blocked, and under
      // CONSTRAINT_ISSTARTABLE nothing is blocked at all.
      if (!(w & CONSTRAINT_ISSTARTABLE) && !(x->option_state & OPTION_BIND_HERE)) {
        block(x, " - only this option available for the anticollocated resource");
      } else if ((x->option_state & OPTION_BIND_HERE) && trace) {
        bindTrace("reconsider decision for option ", nameOf(x->location),
                  " - only this option available for the anticollocated resource");
      }
    }
  }

  void pair(binding_problem_structure* bp, constraint_table_structure* ct, int32_t j) {
    resource_structure* a = ct->resource;
    resource_structure* b = bp->mra[j]->resource;
    if (b == a) {
      if (trace) bindTrace("skip resource ", a->name);
      return;
    }
    if (trace) bindTrace("... with resource ", nameOf(b));
    if (!b) return;
    // The word is read from the row's resource towards the partner, and only the row's resource
    // can lose options in this call.
    const uint32_t w = get_rescon(bp, ct->master_index, j);
    if (w & kCollocFamily) collocation(a, b, w);
    if (w & kAntiFamily) antiCollocation(a, b, w);
  }
};

void rebuildAudit(binding_problem_structure* bp) {
  if (!bp->auditTrail) return;
  bp->auditTrail->value[0] = '\0';
  bp->auditTrail->len = 0;
  for (int32_t i = 0; i < bp->num_res; ++i) {
    const resource_structure* r = bp->mra[i]->resource;
    const char* end = nullptr;
    if (!r->option) {
      end = kAuditNoOptions;
    } else {
      bool any = false;
      for (const option_structure* od = r->option->options; od && !any; od = od->next) any = usable(od);
      if (!any) end = kAuditNoUsableOptions;
    }
    if (!end) continue;
    for (const char* text : {"Resource ", r->name, end}) {
      // The append may hand back another string object, which then replaces the trail; on null the
      // old one stays and this piece is missing. A resource db without options gives "Resource db
      // has no options".
      if (qel_varstring* v = qel_addString2VarString(bp->auditTrail, text ? text : "")) bp->auditTrail = v;
    }
  }
}

}  // namespace

int ac_3_check(binding_problem_structure* bp) {
  if (!bp || !bp->mra) return 1;
  bindTrace("AC 3 checking");
  Pass pass{(bp->traceLevel & TRACE_AC3) != 0};
  for (constraint_table_structure* ct = bp->mct; ct; ct = ct->next) {
    resource_structure* a = ct->resource;
    // pair relies on this test: it reads the options of A without checking again. A resource
    // skipped for having no options still gets its audit line.
    if (!a || !ct->rescon || !a->option) continue;
    if (pass.trace) {
      bindTrace("Compare resource ", a->name);
      for (int32_t j = 0; j < bp->num_res; ++j) pass.pair(bp, ct, j);
    } else {
      // Outside its component a row holds nothing: only the component's members can block.
      const int32_t length = rescon_length(bp, ct);
      for (int32_t k = 0; k < length; ++k) pass.pair(bp, ct, rescon_index(bp, ct, k));
    }
  }
  rebuildAudit(bp);
  if (pass.trace) bindTrace("AC 3 checking passed");
  bindTrace("AC 3 checking done");
  return 1;
}
