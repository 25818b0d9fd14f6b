// Response objects the framework hands to control-point slots. A slot answers through them, on
// its own thread or later from another one; the answer goes back to the domain process when the
// response ends (ResponseComplete, or the single call of the kinds that have one).
// RedirectResponse(node id) ends any response: the domain process then sends the same request
// to the same control point on that node and relays its answer. Values and errors are copied;
// the caller keeps ownership of what it passes. A null error means success.
//
// Threads: one slot answers a response at a time; any thread. A response deletes itself when it
// ends; it must not be used afterwards.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/cu/cu_error.h"
#include "platform/cu/cu_value.h"
#include "platform/rmc/protocol.h"
#include "platform/sr/rm_class_def.h"

namespace qopl_rmf2v {

class RMResponse {
 public:
  using Sink = std::function<void(zq::wire::Response&&)>;
  explicit RMResponse(Sink sink);
  virtual ~RMResponse();
  RMResponse(const RMResponse&) = delete;
  RMResponse& operator=(const RMResponse&) = delete;

  void RedirectResponse(unsigned long long nodeId);
  bool isComplete() const;

  // Tests: every answer call from now on is told to log, in call order ("values 3,7",
  // "error <id> @<index>", "handle", "output @<index>", "redirect <node id>", "end").
  using CallLog = std::function<void(const std::string& call)>;
  void logCallsForTest(CallLog log);

 protected:
  void addValues(const rm_attribute_value* values, unsigned count);
  void addError(const cu_error_t* error, int index, const zq_resource_handle_t* handle = nullptr);
  void addHandle(const zq_resource_handle_t* handle, const cu_error_t* error);
  void setOutput(int index, std::string sd);
  void finish();

 private:
  void note(const std::string& call);

  Sink its_sink;
  CallLog its_log;
  zq::wire::Response its_resp;
  mutable std::mutex its_mu;
  bool its_done = false;
};

class RMDefineResourceResponse : public RMResponse {
 public:
  using RMResponse::RMResponse;
  void DefineResourceResponse(const zq_resource_handle_t* handle, const cu_error_t* error);
};

class RMUndefineResourcesResponse : public RMResponse {
 public:
  using RMResponse::RMResponse;
  void UndefineResourcesResponse(const zq_resource_handle_t* handle, const cu_error_t* error);
  void ResponseComplete();
};

class RMEnumResourcesResponse : public RMResponse {
 public:
  using RMResponse::RMResponse;
  void EnumerateResourcesResponse(const zq_resource_handle_t* handle);
  void ResponseComplete();
  void ResponseCompleteError(const cu_error_t* error);
};

class RMValidateResourceHandlesResponse : public RMResponse {
 public:
  using RMResponse::RMResponse;
  void ValidateResourceHandlesResponse(const zq_resource_handle_t* handle, const cu_error_t* error);
  void ResponseComplete();
};

class RMAttributeValueResponse : public RMResponse {
 public:
  using RMResponse::RMResponse;
  void AttributeValueResponse(const rm_attribute_value* values, unsigned count);
  void AttributeValueErrorResponse(int attributeId, const cu_error_t* error);
  void ResponseComplete();
};

class RMAttributeIdResponse : public RMResponse {
 public:
  using RMResponse::RMResponse;
  void AttributeIdResponse(int attributeId, const cu_error_t* error);
  void ResponseComplete();
};

class RMActionResponse : public RMResponse {
 public:
  using RMResponse::RMResponse;
  void ActionResponse(int index, const zq_structured_data_t* output);
  void ActionResponse(const zq_structured_data_t* output) { ActionResponse(-1, output); }
  void ActionErrorResponse(int index, const cu_error_t* error);
  void ResponseComplete();
};

class RMSimpleResponse : public RMResponse {
 public:
  using RMResponse::RMResponse;
  void SimpleResponse(const cu_error_t* error);
};

}  // namespace qopl_rmf2v
