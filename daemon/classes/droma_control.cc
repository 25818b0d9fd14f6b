// The settings of NRV.DROMAControl: the change on the master (admission with the quorum
// exceptions, the scan, one replicated update with the value checks, the row change, then the
// values applied to the daemon object), the announcement of committed changes, the load of the
// row into the daemon object, and the services the class asks of others.
#include "daemon/classes/droma_control.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/classes/admission.h"
#include "daemon/classes/registry_row.h"
#include "daemon/classes/update_envelope.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/registry_write.h"
#include "daemon/core/versions.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

using S = ReportSource;
// ResourceDefined and ResourceUndefined are monitored but never reported for the control class.
const ClassReports kReports = {
    {4, {S::NO_ENTRY, S::NO_ENTRY, S::ONE, S::EXCLUSIONS}},
    {9,
     {S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY,
      S::REGISTRY}},
    {0, {}},
    {0, {}},
};

constexpr const char* kSet = "DROMAControlRccp::setClassAttributeValues";

enum Attr { VARIETY, TIMEOUT, RETRIES, AUTOMATION, EXCLUDED, RESTART, ACTIVE_VERSION, PUBLISHER, FLAGS };

// The inclusive bounds of the numeric settings (flags and automation take any value).
struct Bounds {
  int id;
  uint32_t low, high;
};
constexpr Bounds kBounds[] = {{TIMEOUT, 1, 360}, {RETRIES, 1, 20}, {RESTART, 2, 360}};

cu_error_t* outOfRange(const char* attribute) {
  return pkgError(0x1000f, tavelunMsgIdOf(302), kSet, __LINE__, __FILE__, nullptr, attribute);
}

}  // namespace

DROMAControlRccp::DROMAControlRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, ModelStore* droma)
    : DROMARccp(className, type, rmcp, droma, DROMAControlTables, kReports) {}

void DROMAControlRccp::reportConfigChanged() {
  int id = 2;
  if ((itsMonitoringFlags & 1u << id) != 0) reportDynAttributeValues(&id, 1, nullptr);
}

bool DROMAControlRccp::admitChange(qopl_rmf2v::RMAttributeIdResponse* response, const rm_attribute_value* values,
                                   unsigned count) {
  ModelStore& d = *getDROMA();
  bool lifted = false;
  if (count == 1 && values != nullptr && d.cmdAllowed() == CMD_NOT_INQUORUM) {
    const int id = values[0].rm_attribute_id;
    const char* why = nullptr;
    if (d.isInQuorum()) {
      if (id == EXCLUDED) why = "DROMAControl:Allow ExcludedList change though not in ConfigQuorum";
    } else if (id == PUBLISHER) {
      why = "DROMAControl:Allow Enable Publisher change though not in ConfigQuorum";
    } else if (id == AUTOMATION) {
      why = "DROMAControl:Allow setting manual mode though not in ConfigQuorum";
    }
    if (why != nullptr) droma_trace(TR_INFO, 1, 3190, "%s", why);
    lifted = why != nullptr;
  }
  return admitCommand(getDROMA(), CommandResponse(response, 0), ReplaceGate::NONE, AdmissionCheck::CMD_ALLOWED, lifted);
}

namespace {

// What the scan took of a change request.
struct Change {
  std::vector<rm_attribute_value> values;  // the request's, a normalised publisher text in place
  std::vector<rm_attribute_value> notify;  // those whose notification is asked for
  std::list<Node*>* excluded = nullptr;    // the nodes of ExcludedNodes, when given
  char* publishers = nullptr;              // the normalised text (free())
  ~Change() {
    delete excluded;
    std::free(publishers);
  }
};

// The excluded nodes named by handles; null for a handle that names no node.
std::list<Node*>* nodesOf(ModelStore& d, const zq_array_t* handles, bool& unknown) {
  auto* nodes = new std::list<Node*>();
  for (uint32_t i = 0; handles != nullptr && i < handles->count; ++i) {
    ResBase* node = d.findRsrcByRH(LISTNODE, handles->elems[i].ptr_rsrc_handle);
    if (node == nullptr) {
      unknown = true;
      continue;
    }
    nodes->push_back(static_cast<Node*>(node));
  }
  return nodes;
}

// The check of a new publisher setting; a normalised text replaces the value's.
cu_error_t* publisherRefusal(ModelStore* droma, rm_attribute_value& value, Change& change) {
  const char* text = value.rm_value.ptr_char != nullptr ? value.rm_value.ptr_char : "";
  if (!DROMA::codeEnabled(droma->context(), DROMA_1_2_0_0)) {
    droma_trace(TR_INFO, 1, 3191, "Enable Publisher mode is not enabled... < DROMA_1_2_0_0");
    return pkgError(0x137, tavelunMsgIdOf(311), kSet, __LINE__, __FILE__, nullptr);
  }
  if (!DROMA::codeEnabled(droma->context(), DROMA_1_2_0_4)) {
    for (const char* keyword : {"ALL", "ALL RMC", "RMC", ""}) {
      if (std::strcmp(text, keyword) == 0) return nullptr;
    }
    return outOfRange("EnablePublisher");
  }
  if (*text == '\0') return nullptr;
  char* answer = nullptr;
  if (!controlServices().validatePublisherList(droma, text, &answer)) {
    cu_error_t* refused =
        pkgError(0x1000f, tavelunMsgIdOf(322), kSet, __LINE__, __FILE__, nullptr, answer != nullptr ? answer : "");
    std::free(answer);
    return refused;
  }
  droma_trace(TR_INFO, 1, 3192, "DROMAControl: EnablePublisher normalised to [%s]", answer != nullptr ? answer : "");
  std::free(change.publishers);
  change.publishers = answer;
  value.rm_value.ptr_char = answer != nullptr ? answer : const_cast<char*>("");
  return nullptr;
}

// The value checks, every attribute in order; a later failure replaces an earlier one. Null, or
// the failure with the id of its attribute.
cu_error_t* valueRefusal(ModelStore* droma, Change& change, int& failedId) {
  cu_error_t* failure = nullptr;
  for (rm_attribute_value& v : change.values) {
    const char* name = DROMAControlPersClassAttrs[v.rm_attribute_id].pName;
    cu_error_t* refused = nullptr;
    for (const Bounds& b : kBounds) {
      if (b.id == v.rm_attribute_id && (v.rm_value.val_uint32 < b.low || v.rm_value.val_uint32 > b.high)) {
        refused = outOfRange(name);
      }
    }
    if (v.rm_attribute_id == FLAGS && !DROMA::codeEnabled(droma->context(), DROMA_2_1_0_0)) refused = outOfRange(name);
    if (v.rm_attribute_id == PUBLISHER) refused = publisherRefusal(droma, v, change);
    if (refused == nullptr) continue;
    cu_rel_error_1(failure);
    failure = refused;
    failedId = v.rm_attribute_id;
  }
  return failure;
}

// The committed values applied on the master, in request order.
void apply(ModelStore& d, Change& change) {
  for (const rm_attribute_value& v : change.values) {
    const uint32_t n = v.rm_value.val_uint32;
    switch (v.rm_attribute_id) {
      case TIMEOUT:
        d.setTimeOut(n);
        break;
      case RETRIES:
        d.setRetryCount(n);
        break;
      case RESTART:
        d.setResourceRestartTimeOut(n);
        break;
      case AUTOMATION:
        d.updAutomation(n != 0);
        break;
      case EXCLUDED:
        d.updExcludedNodes(change.excluded);  // the daemon takes the list over
        change.excluded = nullptr;
        break;
      case PUBLISHER:
        d.updEnablePublishers(v.rm_value.ptr_char);
        d.setEnablePublishers(v.rm_value.ptr_char);
        break;
      case FLAGS:
        d.updOperationalFlags(n);
        break;
      default:
        break;
    }
  }
}

}  // namespace

void DROMAControlRccp::setClassAttributeValues(qopl_rmf2v::RMAttributeIdResponse* response,
                                               const rm_attribute_value* values, unsigned count) {
  if (!admitChange(response, values, count)) return;
  ModelStore& d = *getDROMA();
  Change change;
  uint32_t seen = 0;
  bool unknownNode = false;
  for (unsigned k = 0; values != nullptr && k < count; ++k) {
    if (cu_error_t* refused = classChangeRefusal(values[k], seen)) {
      response->AttributeIdResponse(values[k].rm_attribute_id, refused);
      cu_rel_error_1(refused);
      response->ResponseComplete();
      return;
    }
    if (values[k].rm_attribute_id == EXCLUDED) {
      delete change.excluded;
      change.excluded = nodesOf(d, values[k].rm_value.ptr_array, unknownNode);
    }
    change.values.push_back(values[k]);
    if ((itsNotificationFlags & 1u << values[k].rm_attribute_id) != 0) change.notify.push_back(values[k]);
  }
  if (change.values.empty()) {
    response->ResponseComplete();
    return;
  }
  const int lastId = change.values.back().rm_attribute_id;
  int failedId = 0;
  bool began = false, writeFailed = false;
  UpdateEnvelope envelope(*getDROMA(), kSet);
  cu_error_t* error = envelope.run(
      [&]() -> cu_error_t* {
        began = true;
        if (cu_error_t* refused = valueRefusal(getDROMA(), change, failedId)) return refused;
        try {
          context().gpRMVerUpd->chgClass(REG_DROMACONTROL, change.values.data(), static_cast<unsigned>(change.values.size()),
                               nullptr);
        } catch (const std::exception& e) {
          droma_trace(TR_EXCEPTIONS, 1, 3193, "%s: %s", kSet, e.what());
          writeFailed = true;
          return qopl_rmf::RMMapExceptionToError(e);
        }
        return nullptr;
      },
      [&] { apply(d, change); });
  if (writeFailed) {
    for (const rm_attribute_value& v : change.values) response->AttributeIdResponse(v.rm_attribute_id, error);
    change.values.clear();
    change.notify.clear();
  } else if (error != nullptr) {
    response->AttributeIdResponse(failedId, error);
  }
  // Nothing changed when the update did not begin or a value was refused.
  const bool unchanged = !began || failedId != 0;
  cu_rel_error_1(error);
  // The handles are stored as given and the nodes found are excluded; the client still learns
  // that some handle named no node.
  if (unknownNode && !unchanged) {
    cu_error_t* unknown = pkgError(300, tavelunMsgIdOf(300), kSet, __LINE__, __FILE__, nullptr);
    response->AttributeIdResponse(lastId, unknown);
    cu_rel_error_1(unknown);
  }
  response->ResponseComplete();
  if (unchanged) return;
  if (!change.notify.empty()) {
    notifyPersistentClassAttrsModified(change.notify.data(), static_cast<unsigned>(change.notify.size()));
  }
  if (!change.values.empty()) reportConfigChanged();
}

void DROMAControlRccp::chgClassCommitted(const rm_attribute_value* values, unsigned count,
                                         const zq_structured_data_t*) {
  notifyPersistentClassAttrsModified(values, count);
}

void DROMAControlRccp::readClassAttr() {
  enum { TIMEOUT_C, RETRIES_C, AUTOMATION_C, EXCLUDED_C, RESTART_C, FLAGS_C, PUBLISHER_C };
  const std::vector<const char*> names = {"TimeOut",          "RetryCount",       "Automation",     "ExcludedNodes",
                                          "ResourceRestartTimeOut", "OperationalFlags", "EnablePublisher"};
  ModelStore& d = *getDROMA();
  try {
    registry_rows::readClassRow(*this, names, [&](registry_rows::Row& row) {
      if (row.has(TIMEOUT_C)) d.setTimeOut(row.number(TIMEOUT_C, 0));
      if (row.has(RETRIES_C)) d.setRetryCount(row.number(RETRIES_C, 0));
      if (row.has(AUTOMATION_C)) d.setAutomation(row.number(AUTOMATION_C, 0));
      d.setExcludedNodes(row.array(EXCLUDED_C));
      if (row.has(RESTART_C)) d.setResourceRestartTimeOut(row.number(RESTART_C, 0));
      if (row.has(FLAGS_C)) d.updOperationalFlags(row.number(FLAGS_C, 0));
      d.markNodeExcluded();
      d.setEnablePublishers(row.textAt(PUBLISHER_C));
    });
  } catch (const qopl_base::CException& e) {
    droma_trace(TR_ERRORS, 1, 3111, "DROMAControlRccp::readClassAttr() the class attributes were not read: %s", e.what());
  }
}
