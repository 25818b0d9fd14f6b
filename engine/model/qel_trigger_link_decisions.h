// QelTrigger::LinkDecisions: what a trigger's guards decide for resources linked to it in one
// batch (the links a configuration made, decided before the next evaluation).
// At a link each correlation of the trigger either queues the resource or spares it
// (QelTrigger::spare). The part of that decision that reads the resource (one of the
// correlation's guards false there and its own variable absent) depends only on the numbers and
// presence of the variables the guards compare and of the correlations' variables. A
// configuration links thousands of resources of one kind, which keep their variables on one
// shared layout (QelVariableLayout) and mostly hold the same values at the positions those
// variables have on it: so the answers are worked out once for each layout and each set of
// values there, and every resource of that layout and those values takes them. What else the
// spare asks (whether the pair is queued already or globally, the rank being drained) is asked
// for each pair.
// Good for one batch: while it is used no variable is written, no resource is deleted and no
// correlation, operator or procedure changes (a batch only queues and spares); its answers for
// a trigger are dropped when the trigger's guards were decided again.
// Threads: engine-lock thread only.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/model/qel_trigger.h"

class QelVariableLayout;

class QelTrigger::LinkDecisions {
 public:
  LinkDecisions() = default;
  LinkDecisions(const LinkDecisions&) = delete;
  LinkDecisions& operator=(const LinkDecisions&) = delete;

  // A bit per correlation of `all` (the trigger's correlations in order, its guards refreshed):
  // set when the correlation's guards and variable let it spare the resource. Null when the
  // resource's values at its layout are not kept (more distinct ones than kSets).
  const std::vector<uint64_t>* sparable(QelTrigger* t, const CorrelationList& all, QelResource* r);

  // Distinct sets of values kept per layout and trigger: resources past them decide one by one.
  static constexpr size_t kSets = 32;

 private:
  struct Set {
    uint64_t hash;
    std::vector<uint64_t> values;  // one word per position of the layout's Shape
    std::vector<uint64_t> bits;
  };
  // A layout as the guards read it: the positions the variables they read have on it, in
  // ascending order, and the sets of values seen there.
  struct Shape {
    std::vector<uint32_t> positions;
    std::vector<Set> sets;
  };
  struct ForTrigger {
    const QelTrigger* trigger = nullptr;
    // What the answers were worked out for.
    CorrelationList all;
    uint64_t edits = 0;
    uint64_t procedures = 0;
    const void* dictionary = nullptr;
    unsigned long version = 0;
    // The variables the guards and the correlations read.
    std::vector<QelImmStr::Handle*> read;
    std::unordered_map<const QelVariableLayout*, Shape> shapes;
  };
  ForTrigger& forTrigger(QelTrigger* t, const CorrelationList& all);
  Shape& shapeOf(ForTrigger& f, const QelVariableLayout* layout);

  std::vector<ForTrigger> iv_triggers;
  std::vector<uint64_t> iv_values;  // the values of the resource being decided
};
