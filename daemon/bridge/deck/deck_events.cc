// The engine's event vectors as the publisher reads them: each row of the events table becomes
// the publisher's 80-column row through the encoder library, of which the harness keeps the
// status events (family 2) with their new and old values; and a subscription changed after its
// object's declaration, as the daemon's attribute change declares it.
#include <memory>
#include <utility>

#include "daemon/bridge/deck/deck_engine.h"
#include "daemon/bridge/zolm_contract.h"
#include "engine/core/qel_zolme.h"
#include "tarnwick/qel_evt.h"
#include "tarnwick/tarnwick.h"

namespace zq::deck {

namespace {

// Columns of the publisher's row.
enum : int {
  kFamily = 0, kType = 1, kName = 8, kCompound = 24, kCompoundOld = 25, kObserved = 26,
  kObservedOld = 27, kDesired = 28, kDesiredOld = 29,
};

struct Decoded {
  qel_stream* stream = nullptr;
  qel_trace_handler* trace = nullptr;
  qel_cstream* complete = nullptr;
  ~Decoded() {
    if (complete) qel_deleteCStream(complete);
    if (stream) qel_deleteStream(stream);
    if (trace) qel_deleteTraceHandler(trace);
  }
};

unsigned num(const qel_evt_table_row_t* row, int column) { return unsigned(qel_evt_getTableRowIntVal(row, column)); }

}  // namespace

void EngineDeckDriver::takeEventVector(void* buffer) {
  EngineDeckDriver* d = currentDriver();
  if (!d || !buffer) return;
  const char* bytes = static_cast<const char*>(buffer);
  Decoded v;
  v.stream = qel_allocateStreamFromBuffer(bytes, qel_get_dvs_size(bytes));
  v.trace = qel_createTraceHandler(0, 0, 0, 0);
  if (v.stream) v.complete = qel_preprocessStream(v.stream->start, unsigned(v.stream->end - v.stream->start), v.trace);
  if (!v.complete) {
    d->violation("an event vector the publisher cannot decode");
    return;
  }
  std::unique_ptr<qel_evt_table_row_t, void (*)(qel_evt_table_row_t*)> row(qel_evt_createTableRow(QEL_EVT_COLUMNS),
                                                                           &qel_evt_deleteTableRow);
  for (int i = 0; qel_evt_getEventTableRow(v.complete, row.get(), 0, i) == 0; ++i) {
    if (num(row.get(), kFamily) == 2) {
      const char* name = qel_evt_getTableRowStrVal(row.get(), kName);
      d->iv_events.push_back({d->objectNamed(name ? name : ""), num(row.get(), kType), num(row.get(), kObserved),
                              num(row.get(), kObservedOld), num(row.get(), kDesired), num(row.get(), kDesiredOld),
                              num(row.get(), kCompound), num(row.get(), kCompoundOld)});
    }
    qel_evt_resetTableRow(row.get());
  }
}

void EngineDeckDriver::subscriptionChanged(const std::string& object) {
  beginSequence();
  const std::string name = engineName(object);
  if (check("ModifySubscription: Update_Configuration",
            iv_engine->Qel_Ins_Update_Configuration(zolm::name::SourceResources, zolm::PartialUpdate), 0) == 0) {
    if (selectResource(zolm::name::Agent, "ModifySubscription " + object)) {
      check("ModifySubscription: Remove_Relationship " + object,
            iv_engine->Qel_Ins_Remove_Relationship(zolm::rel::SubscribeEvent, name.c_str(), 1), 4);
      // None asks for an initial event: the agent is selected again for the others.
      const auto it = iv_model.subscriptions.find(object);
      if (it != iv_model.subscriptions.end() && selectResource(zolm::name::Agent, "ModifySubscription " + object)) {
        check("ModifySubscription: Add_Relationship " + it->second,
              iv_engine->Qel_Ins_Add_Relationship(it->second.c_str(), name.c_str()), 4);
      }
    }
    check("ModifySubscription: Complete_Configuration", iv_engine->Qel_Ins_Complete_Configuration(), 4);
  }
  endSequence("subscription of " + object);
}

std::vector<StatusEvent> EngineDeckDriver::takeEvents() { return std::exchange(iv_events, {}); }

std::string EngineDeckDriver::objectNamed(const std::string& engine) const {
  for (const auto& [name, address] : iv_pointers) {
    if (engineName(name) == engine) return name;
  }
  return engine;
}

}  // namespace zq::deck
