// Test support: the daemon's registry in a temporary root with its update controller, installed
// as the context's gpRMVerUpd and gpUpdCtl, recording every committed row change as a line:
//   "del CLASS SEQ", "chg CLASS SEQ ATTR=VALUE", "class CLASS ATTR=VALUE"
// (CLASS the registry class index, SEQ the handle's sequence number; handle arrays are written
// "{NODE.SEQ,...}" with the node number and sequence of each handle, texts as they are,
// structured data "{...}").
//
// Threads: the test's thread; commits are recorded on the committing thread under a lock.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/classes/class_tables.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/sr/rm_ver_upd.h"
#include "testing/test_env.h"

namespace zq::testing {

inline std::string valueText(zq_data_type_t type, const zq_value_t& v) {
  switch (type) {
    case ZQ_UINT32: return std::to_string(v.val_uint32);
    case ZQ_INT32: return std::to_string(v.val_int32);
    case ZQ_UINT64: return std::to_string(v.val_uint64);
    case ZQ_INT64: return std::to_string(v.val_int64);
    case ZQ_CHAR_PTR: return v.ptr_char != nullptr ? v.ptr_char : "(null)";
    case ZQ_RSRC_HANDLE_PTR: return v.ptr_rsrc_handle ? std::to_string(cu_get_resource_sequence_1(*v.ptr_rsrc_handle)) : "-";
    case ZQ_RSRC_HANDLE_PTR_ARRAY: {
      std::string s = "{";
      for (uint32_t k = 0; v.ptr_array != nullptr && k < v.ptr_array->count; ++k) {
        if (k > 0) s += ",";
        const zq_resource_handle_t& h = *v.ptr_array->elems[k].ptr_rsrc_handle;
        s += std::to_string(cu_get_resource_node_number_1(h)) + "." + std::to_string(cu_get_resource_sequence_1(h));
      }
      return s + "}";
    }
    case ZQ_SD_PTR: {
      std::string s = "{";
      for (uint32_t k = 0; v.ptr_sd != nullptr && k < v.ptr_sd->count; ++k) {
        if (k > 0) s += ",";
        s += valueText(v.ptr_sd->elems[k].data_type, v.ptr_sd->elems[k].value);
      }
      return s + "}";
    }
    case ZQ_SD_PTR_ARRAY: {
      std::string s = "[";
      for (uint32_t k = 0; v.ptr_array != nullptr && k < v.ptr_array->count; ++k) {
        if (k > 0) s += ",";
        s += valueText(ZQ_SD_PTR, v.ptr_array->elems[k]);
      }
      return s + "]";
    }
    default: return "?";
  }
}

class RegistryRecorder : public qopl_rmf2v::RMCommitListener {
 public:
  // droma: the daemon object whose updates the controller carries.
  explicit RegistryRecorder(DROMA& droma)
      : controller_(daemonContext(), &droma), registry_(cluster_objects, num_cluster_objects, "c1", root_.path().c_str()) {
    registry_.addCommitListener(this);
    daemonContext().gpRMVerUpd = &registry_;
    daemonContext().gpUpdCtl = &controller_;
    daemonContext().configUpdates = &controller_;
  }
  ~RegistryRecorder() override {
    daemonContext().gpUpdCtl = nullptr;
    daemonContext().configUpdates = nullptr;
    daemonContext().gpRMVerUpd = nullptr;
    registry_.removeCommitListener(this);
  }

  // Rows for handles of a class, committed (not recorded).
  void define(int cls, const std::vector<const zq_resource_handle_t*>& handles) {
    for (const zq_resource_handle_t* h : handles) registry_.addResource(cls, h, nullptr, 0, nullptr);
    commitCollected();
    lines_.clear();
  }
  // The changes collected so far, committed as one update; the lines it recorded.
  std::vector<std::string> commitCollected() {
    size_t before = lines().size();
    void* data = nullptr;
    int length = 0;
    registry_.getUpdates(data, length);
    if (data != nullptr) {
      registry_.applyUpdates(data, length);
      registry_.commitUpdates(data, length);
    }
    registry_.clearUpdates();
    std::vector<std::string> all = lines();
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  uint64_t committedVersion() {
    qopl_rmf2v::vu_version_t v = 0;
    registry_.getCommittedVersion(v);
    return v;
  }
  size_t collected() { return registry_.collectedCount(); }

  void resourceChanged(int cls, const zq_resource_handle_t& h, const rm_attribute_value* values, unsigned count) override {
    for (unsigned k = 0; k < count; ++k) {
      add("chg " + std::to_string(cls) + " " + std::to_string(cu_get_resource_sequence_1(h)) + " " +
          std::to_string(values[k].rm_attribute_id) + "=" + valueText(values[k].rm_data_type, values[k].rm_value));
    }
  }
  void resourceDeleted(int cls, const zq_resource_handle_t& h) override {
    add("del " + std::to_string(cls) + " " + std::to_string(cu_get_resource_sequence_1(h)));
  }
  void classChanged(int cls, const rm_attribute_value* values, unsigned count) override {
    for (unsigned k = 0; k < count; ++k) {
      add("class " + std::to_string(cls) + " " + std::to_string(values[k].rm_attribute_id) + "=" +
          valueText(values[k].rm_data_type, values[k].rm_value));
    }
  }

  UpdCtl controller_;

 private:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(line);
  }

  TempRoot root_;
  qopl_rmf2v::RMVerUpd registry_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace zq::testing
