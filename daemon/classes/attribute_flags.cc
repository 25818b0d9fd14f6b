/*
 * Turns lists of attribute ids into single bits of the atomic flag words and answers each id on
 * its own, so one refused id does not stop the others. An id must pass check() before it is used
 * as a shift count or an index. Enable and start gather the ids whose values are due and leave
 * completion to initialValues(); disable and stop complete the response themselves. A redirected
 * request returns before any flag changes.
 */
#include "daemon/classes/attribute_flags.h"

#include <vector>

#include "daemon/classes/redirection.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "platform/rmf/rm_errors.h"

namespace {

constexpr const char* kFunc = "AttributeFlags";


// RMC variable types the monitor samples.
bool sampled(uint32_t varType) { return varType == 0 || varType == 1; }

}  // namespace

void AttributeFlags::initialValues(const Report& report, const std::vector<int>& ids,
                                   qopl_rmf2v::RMAttributeValueResponse* response) const {
  // The flags stay set and the client still gets its completion when the values cannot be had.
  if (!ids.empty()) {
    try {
      report(ids.data(), static_cast<unsigned>(ids.size()), response);
    } catch (const std::exception& e) {
      droma_trace(TR_EXCEPTIONS, 1, 3142, "%s: the current values could not be read: %s", what, e.what());
    }
  }
  // Also reached with an empty list, so a request whose ids were all refused is still completed.
  response->ResponseComplete();
}

cu_error_t* AttributeFlags::check(const AttrDefs& defs, int id) const {
  // The sign is tested before the cast, and the range before defs.varieties() looks the id up.
  if (id < 0 || static_cast<unsigned>(id) >= defs.count)
    return pkgCommonError(0x10006, kFunc, __LINE__, __FILE__, nullptr);
  if (varietyTest && !varietyDefined(defs.varieties(id), variety)) {
    return pkgCommonError(0x10015, kFunc, __LINE__, __FILE__, nullptr);
  }
  return nullptr;
}

// Expects an id that check() has accepted. Null means the attribute is not of a sampled type and
// the flag may change; start only selects the trace wording.
cu_error_t* AttributeFlags::sample(const AttrDefs& defs, int id, bool start) const {
  if (!sampled(defs.varType(id))) return nullptr;
  droma_trace(TR_INFO, 1, 3141, "%s: attribute %d would be %s by the class's monitor, which none has", what, id,
              start ? "sampled" : "no longer sampled");
  return qopl_rmf::RMMapExceptionToError(qopl_rmf::RMOperError(kFunc, __LINE__, __FILE__, "getMonitor", 0));
}

void AttributeFlags::enable(qopl_rmf2v::RMAttributeValueResponse* response, const int* ids, unsigned count) const {
  if (redirectWhenNeeded(droma, response, RequestKind::FLAGS, what)) return;
  std::vector<int> enabled;
  for (unsigned k = 0; ids != nullptr && k < count; ++k) {
    if (cu_error_t* error = check(persistent, ids[k])) {
      response->AttributeValueErrorResponse(ids[k], error);
      cu_rel_error_1(error);
      continue;
    }
    uint16_t bit = static_cast<uint16_t>(1u << ids[k]);
    // fetch_or returns the bits as they were. With 0x0004 set, id 2 is found already on and not
    // reported again; of two requests racing for one id, only one sees it clear.
    if ((notification.fetch_or(bit) & bit) == 0) enabled.push_back(ids[k]);
  }
  initialValues(reportPersistent, enabled, response);
}

void AttributeFlags::disable(qopl_rmf2v::RMAttributeIdResponse* response, const int* ids, unsigned count) const {
  for (unsigned k = 0; ids != nullptr && k < count; ++k) {
    cu_error_t* error = check(persistent, ids[k]);
    // Clears one bit and keeps the rest: id 3 gives the mask 0xfff7. An id that was not enabled is
    // answered as a success too.
    if (error == nullptr) notification.fetch_and(static_cast<uint16_t>(~(1u << ids[k])));
    response->AttributeIdResponse(ids[k], error);
    cu_rel_error_1(error);
  }
  response->ResponseComplete();
}

void AttributeFlags::start(qopl_rmf2v::RMAttributeValueResponse* response, const rm_monitoring_data* data,
                           unsigned count) const {
  if (redirectWhenNeeded(droma, response, RequestKind::FLAGS, what)) return;
  std::vector<int> accepted;
  // Ids accepted in this request, kept apart from the monitoring flags: ids 1, 1 are reported
  // once, yet an id monitored since an earlier request is reported again.
  uint32_t taken = 0;
  for (unsigned k = 0; data != nullptr && k < count; ++k) {
    int id = data[k].rm_attribute_id;
    cu_error_t* error = check(dynamic, id);
    if (error == nullptr) error = sample(dynamic, id, true);
    if (error != nullptr) {
      response->AttributeValueErrorResponse(id, error);
      cu_rel_error_1(error);
      continue;
    }
    monitoring.fetch_or(static_cast<uint8_t>(1u << id));
    if ((taken & 1u << id) == 0) accepted.push_back(id);
    taken |= 1u << id;
  }
  initialValues(reportDynamic, accepted, response);
}

void AttributeFlags::stop(qopl_rmf2v::RMAttributeIdResponse* response, const int* ids, unsigned count) const {
  for (unsigned k = 0; ids != nullptr && k < count; ++k) {
    cu_error_t* error = check(dynamic, ids[k]);
    uint8_t bit = error == nullptr ? static_cast<uint8_t>(1u << ids[k]) : 0;
    // Only an id whose bit is set goes to sample(), so stopping one that is not monitored succeeds
    // and changes nothing.
    if (error == nullptr && (monitoring.load() & bit) != 0) error = sample(dynamic, ids[k], false);
    if (error == nullptr) monitoring.fetch_and(static_cast<uint8_t>(~bit));
    response->AttributeIdResponse(ids[k], error);
    cu_rel_error_1(error);
  }
  response->ResponseComplete();
}
