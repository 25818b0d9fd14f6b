// Test support for the resource classes, in-process: a temporary install root with the daemon's
// resource manager control point and its registry, a daemon object without services that the class
// control points serve, the replacement controller, the versioned registry of the five classes (its commits make the
// control points, as the framework does), and responses that record what they answered.
//
// Threads: built and destroyed on the test's main thread; the recorded answers may be written
// by another thread (a response ends once).
#pragma once

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/classes/class_control_points.h"
#include "daemon/classes/class_tables.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/tavelun_rmcp.h"
#include "daemon/peer/replace_config.h"
#include "daemon/peer/tests/protocol_link.h"
#include "platform/cu/cu_error.h"
#include "platform/rmc/c_values.h"
#include "platform/rmc/protocol.h"
#include "platform/rmf/rm_responses.h"
#include "platform/sr/rm_tree.h"
#include "platform/sr/rm_ver_upd.h"
#include "testing/test_env.h"

namespace classes_test {

// A value as a short text: numbers, 'texts', {structured data}, [arrays], h(handle), - (none).
inline std::string render(zq_data_type_t type, const zq_value_t& v) {
  switch (type) {
    case ZQ_NONE:
      return "-";
    case ZQ_UINT32:
      return std::to_string(v.val_uint32);
    case ZQ_INT32:
      return std::to_string(v.val_int32);
    case ZQ_UINT64:
      return std::to_string(v.val_uint64);
    case ZQ_CHAR_PTR:
      return v.ptr_char ? "'" + std::string(v.ptr_char) + "'" : "null";
    case ZQ_RSRC_HANDLE_PTR:
      return v.ptr_rsrc_handle ? "h(" + cu_format_rsrc_hndl_1(*v.ptr_rsrc_handle) + ")" : "null";
    case ZQ_SD_PTR: {
      if (!v.ptr_sd) return "null";
      std::string out = "{";
      for (uint32_t i = 0; i < v.ptr_sd->count; ++i) {
        out += (i ? "," : "") + render(v.ptr_sd->elems[i].data_type, v.ptr_sd->elems[i].value);
      }
      return out + "}";
    }
    default:
      if (zq_array_elem_type(type) != ZQ_NONE) {
        if (!v.ptr_array) return "null";
        std::string out = "[";
        for (uint32_t i = 0; i < v.ptr_array->count; ++i) {
          out += (i ? "," : "") + render(zq_array_elem_type(type), v.ptr_array->elems[i]);
        }
        return out + "]";
      }
      return "?";
  }
}

// Attribute values as "id=value" texts, in order.
inline std::vector<std::string> rendered(const rm_attribute_value* values, unsigned count) {
  std::vector<std::string> out;
  for (unsigned k = 0; k < count; ++k) {
    out.push_back(std::to_string(values[k].rm_attribute_id) + "=" + render(values[k].rm_data_type, values[k].rm_value));
  }
  return out;
}
inline std::vector<std::string> rendered(const std::vector<zq::wire::Attr>& attrs) {
  std::vector<std::string> out;
  for (const auto& a : attrs) {
    zq_data_type_t t = ZQ_NONE;
    zq_value_t v{};
    if (!zq::wire::decodeC(a.value, &t, &v)) {
      out.push_back(std::to_string(a.id) + "=<undecodable>");
      continue;
    }
    out.push_back(std::to_string(a.id) + "=" + render(t, v));
    zq_free_value(t, v);
  }
  return out;
}

// Columns of the row of a table whose key is h, rendered ("-": never written and no default);
// throws when there is no such row.
inline std::vector<std::string> renderedRow(qopl_rmf::RMCachedTable* table, const zq_resource_handle_t& h,
                                            std::vector<const char*> names) {
  std::vector<zq_value_t> values(names.size());
  std::vector<zq_value_t*> slots;
  for (auto& v : values) slots.push_back(&v);
  std::vector<zq_data_type_t> types(names.size(), ZQ_NONE);
  table->readRowByKey(&h, names.data(), slots.data(), static_cast<unsigned>(names.size()), types.data());
  std::vector<std::string> out;
  for (size_t k = 0; k < names.size(); ++k) {
    out.push_back(render(types[k], values[k]));
    zq_free_value(types[k], values[k]);
  }
  return out;
}

// What one response sent when it ended, and every answer call made on it, in order.
struct Answer {
  std::mutex mu;
  bool sent = false;
  zq::wire::Response response;
  std::vector<std::string> calls;

  // A new response of kind R that records here (the slot it is given to ends it).
  template <class R>
  R* make() {
    auto* r = new R(sink());
    r->logCallsForTest([this](const std::string& call) {
      std::lock_guard<std::mutex> g(mu);
      calls.push_back(call);
    });
    return r;
  }
  std::vector<std::string> callsMade() {
    std::lock_guard<std::mutex> g(mu);
    return calls;
  }
  // The values of the answer, rendered.
  std::vector<std::string> values() {
    std::lock_guard<std::mutex> g(mu);
    return response.records.empty() ? std::vector<std::string>{} : rendered(response.records[0].attrs);
  }

  qopl_rmf2v::RMResponse::Sink sink() {
    return [this](zq::wire::Response&& r) {
      std::lock_guard<std::mutex> g(mu);
      sent = true;
      response = std::move(r);
    };
  }
  // The one error record of a refusal (errnum 0 when the answer holds none).
  zq::wire::Record error() {
    std::lock_guard<std::mutex> g(mu);
    for (const auto& r : response.records) {
      if (r.errnum != 0) return r;
    }
    return {};
  }
};

// Releases an error when it goes and tells its id and text.
struct Error {
  explicit Error(cu_error_t* e) : e(e) {}
  ~Error() { cu_rel_error_1(e); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  int id() const { return e ? e->error_id : 0; }
  std::string text() const { return e ? e->message : ""; }
  cu_error_t* e;
};

// The notifications the control points sent, rendered: "dyn|pers class|<handle> id=value ...".
struct Notifications {
  explicit Notifications(qopl_rmf2v::RMRmcp& rmcp) : rmcp(rmcp) {
    rmcp.observeNotificationsForTest([this](qopl_rmf2v::RMRccp*, const zq_resource_handle_t* h, bool persistent,
                                            const rm_attribute_value* values, unsigned count) {
      std::string text = persistent ? "pers" : "dyn";
      text += h ? "" : " class";
      for (const std::string& v : rendered(values, count)) text += " " + v;
      std::lock_guard<std::mutex> g(mu);
      sent.push_back(text);
    });
  }
  ~Notifications() { rmcp.observeNotificationsForTest(nullptr); }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::string> out;
    out.swap(sent);
    return out;
  }
  qopl_rmf2v::RMRmcp& rmcp;
  std::mutex mu;
  std::vector<std::string> sent;
};

class ClassesWorld {
 public:
  ClassesWorld() {
    daemonContext().pRmcp = &rmcp;
    serveClassControlPoints(&droma);
    daemonContext().gpReplaceConfig = &replace;
    daemonContext().policyReplacement = &replace;
    daemonContext().gpRMVerUpd = &verUpd;
  }
  ~ClassesWorld() {
    daemonContext().gpRMVerUpd = nullptr;
    daemonContext().gpReplaceConfig = nullptr;
    daemonContext().policyReplacement = nullptr;
    serveClassControlPoints(nullptr);
    daemonContext().pRmcp = nullptr;
  }

  // Applies and commits what was recorded in the versioned registry (the control points of new
  // rows are made, those of deleted rows removed).
  void commit() {
    void* data = nullptr;
    int length = 0;
    verUpd.getUpdates(data, length);
    if (data != nullptr) {
      std::string block(static_cast<const char*>(data), length);
      verUpd.getTree()->mountTree();
      verUpd.applyUpdates(block.data(), length);
      verUpd.commitUpdates(block.data(), length);
      verUpd.getTree()->unmountTree();
    }
    verUpd.clearUpdates();
  }

  // Everything in order on the master.
  static DROMA::AdmissionStateForTest master() {
    DROMA::AdmissionStateForTest s;
    s.master = s.joined = s.inConfig = s.inCluster = s.inConfigQuorum = s.inQuorum = s.inSession = true;
    s.masterId = 0x5a51000000010001ull;
    return s;
  }

  struct NoDomain {
    NoDomain() { ::unsetenv("ZQ_DOMAIN"); }
  } noDomain;
  zq::testing::TempRoot root;
  TavelunRmcp rmcp{daemonContext(), "NRV.Tavelun", 1};
  DROMA droma{DROMA::NoServicesForTest{}};
  zq::peer::testing::ProtocolLink link{droma};
  ReplaceConfig replace{daemonContext(), &droma};
  qopl_rmf2v::RMVerUpd verUpd{cluster_objects, num_cluster_objects, &rmcp, rmcp.getClusterName(), nullptr};
};

// The class control points of the four policy classes on the master, with a helper that commits
// a registry row (its Variety 1 added) and gives its control point.
template <class Rg, class Mr, class Rel, class Eq>
struct PolicyClassesOf : ClassesWorld {
  PolicyClassesOf() { droma.setAdmissionForTest(master()); }
  Rg rg{"NRV.ResourceGroup", 0, &rmcp, &droma};
  Mr mr{"NRV.ManagedResource", 0, &rmcp, &droma};
  Rel rel{"NRV.ManagedRelationship", 0, &rmcp, &droma};
  Eq eq{"NRV.Equivalency", 0, &rmcp, &droma};

  zq_resource_handle_t addRow(unsigned index, unsigned n, std::vector<rm_attribute_value> values) {
    zq_resource_handle_t h = cu_make_resource_handle_1(static_cast<uint16_t>(index), 1, 0x77, n, false);
    values.push_back({1, ZQ_UINT32, {.val_uint32 = 1}});
    verUpd.addResource(static_cast<int>(index), &h, values.data(), static_cast<unsigned>(values.size()), nullptr);
    commit();
    return h;
  }
  // As a non-master node of the same cluster.
  void notMaster() {
    DROMA::AdmissionStateForTest s = master();
    s.master = false;
    droma.setAdmissionForTest(s);
  }
};

inline rm_attribute_value text(int id, const char* s) { return {id, ZQ_CHAR_PTR, {.ptr_char = const_cast<char*>(s)}}; }
inline rm_attribute_value number(int id, uint32_t n) { return {id, ZQ_UINT32, {.val_uint32 = n}}; }

}  // namespace classes_test
