// Test support for NRV.DROMAControl: the policy world (three nodes, the update controller
// committing locally, the engine queue, release 2.2 active) with the control class, requests
// answered as the framework records them, and the control class's services replaced for the
// test and restored when it ends.
// Threads: the test's thread.
#pragma once

#include <string>
#include <vector>

#include "daemon/classes/droma_control.h"
#include "daemon/classes/tests/policy_world.h"

namespace classes_test {

struct ControlWorld : PolicyWorld {
  ControlWorld() : saved(controlServices()) {}
  ~ControlWorld() {
    controlServices() = saved;
    work();  // what the settings queued for the engine, with its texts
  }

  // The calls of the answer ("error <id> @<attribute>", "values ..", "end", "redirect ..") and
  // then the texts of the error records.
  static Strings answered(Answer& a) {
    Strings out = a.callsMade();
    for (const auto& r : a.response.records) {
      if (!r.errmsg.empty()) out.push_back(messageOf(r.errmsg));
    }
    return out;
  }
  Strings set(std::vector<rm_attribute_value> values) {
    Answer a;
    control.setClassAttributeValues(a.make<qopl_rmf2v::RMAttributeIdResponse>(), values.data(),
                                    static_cast<unsigned>(values.size()));
    return answered(a);
  }
  // The values read, rendered, after the calls.
  Strings get(DROMARccp& rccp, std::vector<int> ids) {
    Answer a;
    rccp.getClassAttributeValues(a.make<qopl_rmf2v::RMAttributeValueResponse>(), ids.data(),
                                 static_cast<unsigned>(ids.size()));
    Strings out = answered(a);
    for (const std::string& v : a.values()) out.push_back(v);
    return out;
  }
  // Columns of the class row, rendered.
  Strings classRow(std::vector<const char*> names) {
    std::vector<zq_value_t> values(names.size());
    std::vector<zq_value_t*> slots;
    for (auto& v : values) slots.push_back(&v);
    std::vector<zq_data_type_t> types(names.size(), ZQ_NONE);
    qopl_rmf::RMTableResult* rows = control.getClassTable()->selectAll();
    control.getClassTable()->readRow(rows, 0, names.data(), slots.data(), static_cast<unsigned>(names.size()),
                                     types.data());
    control.getClassTable()->releaseResult(rows);
    Strings out;
    for (size_t k = 0; k < names.size(); ++k) {
      out.push_back(render(types[k], values[k]));
      zq_free_value(types[k], values[k]);
    }
    return out;
  }
  // An action: its calls, error texts and the output's fields rendered.
  struct Acted {
    Strings calls;
    std::string output;  // the output structured data rendered ("" when none)
  };
  Acted act(int index, const zq_structured_data_t* input) {
    Answer a;
    control.invokeClassAction(a.make<qopl_rmf2v::RMActionResponse>(), index, input);
    Acted out{answered(a), ""};
    std::lock_guard<std::mutex> g(a.mu);
    if (!a.response.records.empty() && !a.response.records[0].sd.empty()) {
      zq_data_type_t t = ZQ_NONE;
      zq_value_t v{};
      if (zq::wire::decodeC(a.response.records[0].sd, &t, &v)) {
        out.output = render(t, v);
        zq_free_value(t, v);
      }
    }
    return out;
  }
  // Engine work reasons queued, without their targets.
  std::vector<int> reasons() {
    std::vector<int> out;
    for (const auto& w : work()) out.push_back(w.second);
    return out;
  }

  ControlServices saved;
  DROMAControlRccp control{"NRV.DROMAControl", 0, &rmcp, &droma};
};

}  // namespace classes_test
