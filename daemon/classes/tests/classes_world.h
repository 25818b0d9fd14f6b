// Test support for the resource classes, in-process: a temporary install root with the daemon's
// resource manager control point and its registry, a daemon object without services as gpDROMA,
// the replacement controller, the versioned registry of the five classes (its commits make the
// control points, as the framework does), and responses that record what they answered.
//
// Threads: built and destroyed on the test's main thread; the recorded answers may be written
// by another thread (a response ends once).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "daemon/classes/class_tables.h"
#include "daemon/core/droma.h"
#include "daemon/core/tavelun_rmcp.h"
#include "daemon/peer/replace_config.h"
#include "platform/cu/cu_error.h"
#include "platform/rmc/protocol.h"
#include "platform/rmf/rm_responses.h"
#include "platform/sr/rm_ver_upd.h"
#include "testing/test_env.h"

namespace classes_test {

// What one response sent when it ended.
struct Answer {
  std::mutex mu;
  bool sent = false;
  zq::wire::Response response;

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

class ClassesWorld {
 public:
  ClassesWorld() {
    pRmcp = &rmcp;
    gpDROMA = &droma;
    gpReplaceConfig = &replace;
    gpRMVerUpd = &verUpd;
  }
  ~ClassesWorld() {
    gpRMVerUpd = nullptr;
    gpReplaceConfig = nullptr;
    gpDROMA = nullptr;
    pRmcp = nullptr;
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
  TavelunRmcp rmcp{"NRV.Tavelun", 1};
  DROMA droma{DROMA::NoServicesForTest{}};
  ReplaceConfig replace;
  qopl_rmf2v::RMVerUpd verUpd{cluster_objects, num_cluster_objects, &rmcp, rmcp.getClusterName(), nullptr};
};

}  // namespace classes_test
