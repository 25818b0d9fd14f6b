/*
 * Gathers the answers of one slot into a wire response and gives it to the sink when the response
 * ends. Record 0 is kept for attribute values and action output, while errors and handles are
 * appended as records of their own. The typed classes only translate their calls into these shared
 * helpers, and their closing call leads to finish, which sends the response and deletes the
 * object. A mutex guards the collected state, but the log and the sink run outside it.
 */
#include "platform/rmf/rm_responses.h"

#include <cstdio>

#include "platform/rmc/c_values.h"

namespace qopl_rmf2v {

using zq::wire::Record;

// Record 0 is made here, so addValues and setOutput can write to it without a check.
RMResponse::RMResponse(Sink sink) : its_sink(std::move(sink)) { its_resp.records.emplace_back(); }

RMResponse::~RMResponse() = default;

bool RMResponse::isComplete() const {
  std::lock_guard<std::mutex> lock(its_mu);
  return its_done;
}

void RMResponse::logCallsForTest(CallLog log) {
  std::lock_guard<std::mutex> lock(its_mu);
  its_log = std::move(log);
}

void RMResponse::note(const std::string& call) {
  CallLog log;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    // Copied so that the log function runs unlocked and may itself call isComplete.
    log = its_log;
  }
  if (log) log(call);
}

void RMResponse::addValues(const rm_attribute_value* values, unsigned count) {
  if (its_log) {
    std::string ids;
    for (unsigned k = 0; values && k < count; ++k) ids += (k ? "," : "") + std::to_string(values[k].rm_attribute_id);
    note("values " + ids);
  }
  // Values of several calls collect in record 0. They are encoded at once, so the caller may free
  // its own after the call.
  std::lock_guard<std::mutex> lock(its_mu);
  for (unsigned k = 0; values && k < count; ++k) {
    its_resp.records[0].attrs.push_back(
        zq::wire::Attr{"", values[k].rm_attribute_id, zq::wire::encodeC(values[k].rm_data_type, values[k].rm_value)});
  }
}

// The index is the attribute id or action index the error belongs to, or -1 when there is none.
// With a handle and a null error the record carries the handle and no error number is set, which
// reports success for that resource.
void RMResponse::addError(const cu_error_t* error, int index, const zq_resource_handle_t* handle) {
  if (its_log) {
    note(handle ? "handle" : "error " + std::to_string(error ? error->error_id : 0) + " @" + std::to_string(index));
  }
  Record r;
  r.index = index;
  if (handle) r.handle = zq::wire::toWire(*handle);
  if (error) {
    r.errnum = static_cast<uint32_t>(error->error_id);
    r.errmsg = error->message;
  }
  std::lock_guard<std::mutex> lock(its_mu);
  its_resp.records.push_back(std::move(r));
}

void RMResponse::addHandle(const zq_resource_handle_t* handle, const cu_error_t* error) {
  addError(error, -1, handle);
}

void RMResponse::setOutput(int index, std::string sd) {
  note("output @" + std::to_string(index));
  std::lock_guard<std::mutex> lock(its_mu);
  // Record 0 has room for one output, so a later call replaces the index and data of an earlier
  // one.
  its_resp.records[0].index = index;
  its_resp.records[0].sd = std::move(sd);
}

// The object must have been made with new. The state is moved out under the lock, which is
// released before the sink runs and before the object, mutex included, is deleted.
void RMResponse::finish() {
  Sink sink;
  zq::wire::Response resp;
  note("end");
  {
    std::lock_guard<std::mutex> lock(its_mu);
    if (its_done) return;
    its_done = true;
    sink = std::move(its_sink);
    resp = std::move(its_resp);
  }
  // The first record holds the values; a response that gave none but other records drops it.
  if (resp.records.size() > 1 && resp.records[0].attrs.empty() && resp.records[0].sd.empty()) {
    // An enumeration of two resources holds three records, the unused first one and two handles,
    // and sends two. An empty enumeration keeps its single empty record.
    resp.records.erase(resp.records.begin());
  }
  if (sink) sink(std::move(resp));
  delete this;
}

void RMResponse::RedirectResponse(unsigned long long nodeId) {
  if (its_log) {
    char id[24];
    std::snprintf(id, sizeof id, "%llx", nodeId);
    note(std::string("redirect ") + id);
  }
  {
    std::lock_guard<std::mutex> lock(its_mu);
    // Whatever the slot answered before is discarded, and one empty record goes out with the node
    // id.
    its_resp.records.clear();
    its_resp.records.emplace_back();
    its_resp.redirectNode = nodeId;
  }
  finish();
}

void RMDefineResourceResponse::DefineResourceResponse(const zq_resource_handle_t* handle, const cu_error_t* error) {
  addHandle(handle, error);
  finish();
}

void RMUndefineResourcesResponse::UndefineResourcesResponse(const zq_resource_handle_t* handle, const cu_error_t* error) {
  addHandle(handle, error);
}
void RMUndefineResourcesResponse::ResponseComplete() { finish(); }

void RMEnumResourcesResponse::EnumerateResourcesResponse(const zq_resource_handle_t* handle) {
  if (handle) addHandle(handle, nullptr);
}
void RMEnumResourcesResponse::ResponseComplete() { finish(); }
void RMEnumResourcesResponse::ResponseCompleteError(const cu_error_t* error) {
  // Handles already reported stay in the answer, and the error follows them as a last record.
  addError(error, -1);
  finish();
}

void RMValidateResourceHandlesResponse::ValidateResourceHandlesResponse(const zq_resource_handle_t* handle,
                                                                        const cu_error_t* error) {
  addHandle(handle, error);
}
void RMValidateResourceHandlesResponse::ResponseComplete() { finish(); }

void RMAttributeValueResponse::AttributeValueResponse(const rm_attribute_value* values, unsigned count) {
  addValues(values, count);
}
void RMAttributeValueResponse::AttributeValueErrorResponse(int attributeId, const cu_error_t* error) {
  addError(error, attributeId);
}
void RMAttributeValueResponse::ResponseComplete() { finish(); }

void RMAttributeIdResponse::AttributeIdResponse(int attributeId, const cu_error_t* error) {
  // Only failures leave a record. If all attributes succeed, the answer is the one empty record.
  if (error) addError(error, attributeId);
}
void RMAttributeIdResponse::ResponseComplete() { finish(); }

void RMActionResponse::ActionResponse(int index, const zq_structured_data_t* output) {
  std::string sd;
  if (output) {
    zq_value_t v;
    // The cast is needed because the value's pointer member is not const. The data is only encoded
    // here, and a null output gives empty data.
    v.ptr_sd = const_cast<zq_structured_data_t*>(output);
    sd = zq::wire::encodeC(ZQ_SD_PTR, v);
  }
  setOutput(index, std::move(sd));
}
void RMActionResponse::ActionErrorResponse(int index, const cu_error_t* error) { addError(error, index); }
void RMActionResponse::ResponseComplete() { finish(); }

void RMSimpleResponse::SimpleResponse(const cu_error_t* error) {
  if (error) addError(error, -1);
  finish();
}

}  // namespace qopl_rmf2v
