// The RMC access client: sessions with the domain process, command groups, requests, responses
// and callbacks.
//
// A session runs every callback and every group completion on the thread that calls
// dispatchAndStay(), one at a time. Group requests are sent by sendCommandGroup(); their
// response objects are filled when the answers arrive and processed when the group's completion
// callback calls RMACCommandGroupV1::processResponse(); command callbacks run once each, then
// the completion. A synchronous submitRequest() sends at once and processes the answer on the
// calling thread, also when that is the dispatch thread. Requests are copied at submission and
// may be destroyed right after; response and callback objects belong to the caller and must
// outlive their answer. An event callback is called until its unregistration returned.
// Command and action callbacks may delete themselves inside handleCallback.
//
// Threads: a session may be used from any thread. Invariant: nothing of a group is delivered
// before sendCommandGroup.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "platform/rmc/protocol.h"
#include "platform/rmc/rmac_types.h"

class RMACSessionV1;
class RMACResponseBaseV1;

// ---- requests ----

class RMACRequestRootV1 {
 public:
  virtual ~RMACRequestRootV1();
  const zq::wire::Request& wireRequest() const { return iv_req; }

 protected:
  explicit RMACRequestRootV1(uint32_t kind) { iv_req.kind = kind; }
  void setNames(const char* const* names, unsigned count);
  void setHandle(const zq_resource_handle_t* h);
  zq::wire::Request iv_req;
};

class RMACEventCallbackV1;
class RMACClassEventCallbackV1;

class RMACEnumerateResourcesRequestV1 : public RMACRequestRootV1 {
 public:
  explicit RMACEnumerateResourcesRequestV1(const char* className);
};
class RMACQdefResClassRequestV1 : public RMACRequestRootV1 {
 public:
  RMACQdefResClassRequestV1(const char* className, unsigned options);
};
class RMACQueryPersistentClassAttrsRequestV1 : public RMACRequestRootV1 {
 public:
  RMACQueryPersistentClassAttrsRequestV1(const char* className, const char* const* names, unsigned count);
};
class RMACQueryDynamicClassAttrsRequestV1 : public RMACRequestRootV1 {
 public:
  RMACQueryDynamicClassAttrsRequestV1(const char* className, const char* const* names, unsigned count);
};
// classAttrs != 0 asks for the class attributes' definitions instead of the resources'.
class RMACQdefPAttrRequestV1 : public RMACRequestRootV1 {
 public:
  RMACQdefPAttrRequestV1(const char* className, unsigned options, unsigned classAttrs, const char* const* names,
                         unsigned count);
};
class RMACQdefDAttrRequestV1 : public RMACRequestRootV1 {
 public:
  RMACQdefDAttrRequestV1(const char* className, unsigned options, unsigned classAttrs, const char* const* names,
                         unsigned count);
};
class RMACValidateRHRequestV1 : public RMACRequestRootV1 {
 public:
  RMACValidateRHRequestV1(const zq_resource_handle_t* handles, unsigned count);
};
class RMACDefineResourceRequestV1 : public RMACRequestRootV1 {
 public:
  RMACDefineResourceRequestV1(const char* className, const mc_attribute_t* attrs, unsigned count,
                              const zq_structured_data_t* options);
};
class RMACUndefineResourceRequestV1 : public RMACRequestRootV1 {
 public:
  RMACUndefineResourceRequestV1(const zq_resource_handle_t* handles, unsigned count, const zq_structured_data_t* options);
};
class RMACQueryPersistentAttrsRequestV1 : public RMACRequestRootV1 {
 public:
  RMACQueryPersistentAttrsRequestV1(const zq_resource_handle_t* h, const char* const* names, unsigned count);
};
class RMACQueryDynamicAttrsRequestV1 : public RMACRequestRootV1 {
 public:
  RMACQueryDynamicAttrsRequestV1(const zq_resource_handle_t* h, const char* const* names, unsigned count);
};
class RMACSetPersistentAttrsRequestV1 : public RMACRequestRootV1 {
 public:
  RMACSetPersistentAttrsRequestV1(const zq_resource_handle_t* h, const mc_attribute_t* attrs, unsigned count);
};
class RMACSetPersistentClassAttrsRequestV1 : public RMACRequestRootV1 {
 public:
  RMACSetPersistentClassAttrsRequestV1(const char* className, const mc_attribute_t* attrs, unsigned count);
};
class RMACEventRegSelectRequestV1 : public RMACRequestRootV1 {
 public:
  RMACEventRegSelectRequestV1(unsigned options, const char* className, const char* select, const char* const* names,
                              unsigned count, const char* expression, const char* rearm, RMACEventCallbackV1* cb);
  RMACEventCallbackV1* callback() const { return iv_cb; }

 private:
  RMACEventCallbackV1* iv_cb;
};
class RMACEventRegHandleRequestV1 : public RMACRequestRootV1 {
 public:
  RMACEventRegHandleRequestV1(unsigned options, const zq_resource_handle_t* h, const char* const* names, unsigned count,
                              const char* expression, const char* rearm, RMACEventCallbackV1* cb);
  RMACEventCallbackV1* callback() const { return iv_cb; }

 private:
  RMACEventCallbackV1* iv_cb;
};
class RMACEventRegClassRequestV1 : public RMACRequestRootV1 {
 public:
  RMACEventRegClassRequestV1(const char* className, const char* const* names, unsigned count, const char* expression,
                             const char* rearm, unsigned options, RMACClassEventCallbackV1* cb);
  RMACClassEventCallbackV1* callback() const { return iv_cb; }

 private:
  RMACClassEventCallbackV1* iv_cb;
};
class RMACUnregEventRequestV1 : public RMACRequestRootV1 {
 public:
  explicit RMACUnregEventRequestV1(mc_registration_id_t id);
};
class RMACOnlineRequestV1 : public RMACRequestRootV1 {
 public:
  RMACOnlineRequestV1(const zq_resource_handle_t* h, const char* const* nodeNames, unsigned count,
                      const zq_structured_data_t* options);
};
class RMACOfflineRequestV1 : public RMACRequestRootV1 {
 public:
  RMACOfflineRequestV1(const zq_resource_handle_t* h, unsigned offlineOptions, const zq_structured_data_t* options);
};
class RMACResetRequestV1 : public RMACRequestRootV1 {
 public:
  RMACResetRequestV1(const zq_resource_handle_t* h, const zq_structured_data_t* options);
};
// Input: count (data type, value) pairs, each value passed as the type's C value.
class RMACInvokeClassActionRequestV1 : public RMACRequestRootV1 {
 public:
  RMACInvokeClassActionRequestV1(const char* className, const char* actionName, const char* const* nodes,
                                 unsigned nodeCount, unsigned count, ...);
  ~RMACInvokeClassActionRequestV1() override;
};
class RMACInvokeActionRequestV1 : public RMACRequestRootV1 {
 public:
  RMACInvokeActionRequestV1(const zq_resource_handle_t* h, const char* actionName, const zq_structured_data_t* input);
};

// ---- responses ----

class RMACResponseBaseV1 {
 public:
  RMACResponseBaseV1();
  virtual ~RMACResponseBaseV1();
  RMACResponseBaseV1(const RMACResponseBaseV1&) = delete;
  RMACResponseBaseV1& operator=(const RMACResponseBaseV1&) = delete;

  // Default: processIndividualResponse for every record, then 0.
  virtual int processResponse();
  virtual void processIndividualResponse(const void* record, unsigned index, void* data);

  virtual unsigned getResponseCount() const;
  // The error of the answer (its first record); commands read this.
  const mc_errnum_t* getResponse() const;

  // Filled by the session.
  void setAnswer(const zq::wire::Response& answer);
  const zq::wire::Response& answer() const;

 protected:
  struct Impl;
  // The typed record at index, or null; each response kind builds its own.
  virtual const void* recordAt(unsigned index);
  Impl& impl() const { return *iv_impl; }
  mc_errnum_t errnumOf(unsigned index) const;

 private:
  std::unique_ptr<Impl> iv_impl;
};

class RMACDefineResourceResponseV1 : public RMACResponseBaseV1 {
 public:
  const mc_define_rsrc_rsp_t* getDefine(unsigned index = 0);
 protected:
  const void* recordAt(unsigned index) override { return getDefine(index); }
};
class RMACValidateRHResponseV1 : public RMACResponseBaseV1 {
 public:
  const mc_rsrc_hndl_rsp_t* getResp(unsigned index = 0);
 protected:
  const void* recordAt(unsigned index) override { return getResp(index); }
};
class RMACQdefResClassResponseV1 : public RMACResponseBaseV1 {
 public:
  const mc_qdef_rsrc_class_rsp_t* getClassQdef(unsigned index = 0);
 protected:
  const void* recordAt(unsigned index) override { return getClassQdef(index); }
};
// All handles in one record.
class RMACEnumerateResourcesResponseV1 : public RMACResponseBaseV1 {
 public:
  const mc_enumerate_rsp_t* getResourceEnumeration(unsigned index = 0);
  unsigned getResponseCount() const override { return 1; }
 protected:
  const void* recordAt(unsigned index) override { return getResourceEnumeration(index); }
};
class RMACQueryResourceClassResponseV1 : public RMACResponseBaseV1 {
 public:
  const mc_class_query_rsp_1_t* getClassQuery(unsigned index = 0);
 protected:
  const void* recordAt(unsigned index) override { return getClassQuery(index); }
};
// Attribute values of one resource.
class RMACQueryResourceResponseV1 : public RMACQueryResourceClassResponseV1 {
 public:
  const mc_class_query_rsp_1_t* getQuery(unsigned index = 0) { return getClassQuery(index); }
};
class RMACQdefPAttrResponseV1 : public RMACResponseBaseV1 {
 public:
  const mc_qdef_pattr_rsp_t* getResp(unsigned index = 0);
 protected:
  const void* recordAt(unsigned index) override { return getResp(index); }
};
class RMACQdefDAttrResponseV1 : public RMACResponseBaseV1 {
 public:
  const mc_qdef_dattr_rsp_t* getResp(unsigned index = 0);
 protected:
  const void* recordAt(unsigned index) override { return getResp(index); }
};
class RMACRegistrationResponseV1 : public RMACResponseBaseV1 {
 public:
  const mc_reg_rsp_t* getRegistration(unsigned index = 0);
 protected:
  const void* recordAt(unsigned index) override { return getRegistration(index); }
};
class RMACUnregEventResponseV1 : public RMACResponseBaseV1 {};
class RMACClassActionResponseV1 : public RMACResponseBaseV1 {
 public:
  const mc_class_action_rsp_t* getClassAction(unsigned index = 0);
 protected:
  const void* recordAt(unsigned index) override { return getClassAction(index); }
};
class RMACEventResponseV1 : public RMACResponseBaseV1 {
 public:
  const mc_event_2_t* getEvent();
  void setEvent(const zq::wire::Event& ev);
 private:
  mc_event_2_t iv_event{};
};
class RMACClassEventResponseV1 : public RMACResponseBaseV1 {
 public:
  const mc_class_event_t* getClassEvent();
  void setEvent(const zq::wire::Event& ev);
 private:
  mc_class_event_t iv_event{};
};

// ---- callbacks ----

class RMACCallbackBaseV1 {
 public:
  virtual ~RMACCallbackBaseV1();
  virtual int handleCallback(RMACResponseBaseV1* response) = 0;
};
class RMACCompletionCallbackV1 : public RMACCallbackBaseV1 {};
class RMACEventCallbackV1 : public RMACCallbackBaseV1 {
 public:
  // The event being delivered (valid inside handleCallback).
  const mc_event_2_t* getEvent() const { return iv_current; }
  void setCurrentForDispatch(const mc_event_2_t* ev) { iv_current = ev; }
 private:
  const mc_event_2_t* iv_current = nullptr;
};
class RMACClassEventCallbackV1 : public RMACCallbackBaseV1 {
 public:
  const mc_class_event_t* getClassEvent() const { return iv_current; }
  void setCurrentForDispatch(const mc_class_event_t* ev) { iv_current = ev; }
 private:
  const mc_class_event_t* iv_current = nullptr;
};
class RMACOnlineCallbackV1 : public RMACCallbackBaseV1 {};
class RMACOfflineCallbackV1 : public RMACCallbackBaseV1 {};
class RMACResetCallbackV1 : public RMACCallbackBaseV1 {};
class RMACActionCallbackV1 : public RMACCallbackBaseV1 {};
class RMACClassActionCallbackV1 : public RMACCallbackBaseV1 {
 public:
  void setRequest(RMACRequestRootV1* request) { iv_request = request; }
  RMACRequestRootV1* getRequest() const { return iv_request; }
  // Attribute lists of an action answer; this client's answers carry none.
  const mc_attribute_t* getPersistentAttributes(unsigned* count) const { *count = 0; return nullptr; }
  const mc_attribute_t* getDynamicAttributes(unsigned* count) const { *count = 0; return nullptr; }
 private:
  RMACRequestRootV1* iv_request = nullptr;
};

// ---- session and command groups ----

class RMACCommandGroupV1 {
 public:
  RMACCommandGroupV1(RMACSessionV1* session, unsigned options);
  ~RMACCommandGroupV1();
  int getIndex() const { return iv_index; }
  bool isGroupEmpty() const;
  unsigned numberOfCommands() const;
  // Runs processResponse of each response object of the group, in submission order.
  int processResponse();

 private:
  RMACSessionV1* iv_session;
  int iv_index;
};

class RMACSessionV1 {
 public:
  // contact: null or "" = this node's RMC; otherwise the node (name or address) whose RMC to use.
  RMACSessionV1(unsigned char traceLevel, const char* contact, unsigned reserved, mc_session_opts_t options);
  virtual ~RMACSessionV1();
  RMACSessionV1(const RMACSessionV1&) = delete;
  RMACSessionV1& operator=(const RMACSessionV1&) = delete;

  // Whether the domain process accepted the session; requests of a session that is not open are
  // answered with an error.
  bool isOpen() const;
  const std::string& openError() const;
  uint32_t nodeNumber() const;
  uint64_t nodeId() const;
  const std::string& clusterName() const;

  void dispatchAndStay();
  // Makes dispatchAndStay return (now or as soon as it is called); for the dispatch thread's
  // owner before it joins the thread.
  void stopDispatch();
  // Closes the connection: waiting synchronous requests end with a lost-session answer and later
  // ones fail at once (for an owner that stops threads blocked in requests).
  void close();

  // A request with a response object answers in it (errors included); one with a callback
  // returns whether it was accepted, and the callback runs only then.
  int submitRequest(int groupIndex, RMACRequestRootV1* request, RMACResponseBaseV1* response);
  [[nodiscard]] int submitRequest(int groupIndex, RMACRequestRootV1* request, RMACCallbackBaseV1* callback);
  int submitRequest(RMACRequestRootV1* request, RMACResponseBaseV1* response);
  [[nodiscard]] int submitRequest(RMACRequestRootV1* request, RMACCallbackBaseV1* callback);
  [[nodiscard]] int sendCommandGroup(int groupIndex, RMACCompletionCallbackV1* completion);
  int finishedCommandGroup(int groupIndex, bool release);

  // The class name of a class id (null when unknown); kept for the session's life.
  const char* getClassNameById(rmc_resource_class_id_t classId);

  struct Impl;
  Impl& impl() { return *iv_impl; }

 private:
  std::unique_ptr<Impl> iv_impl;
};

// Persistent attributes of one resource by handle: *rsp gets one record (free it with
// mc_free_response_1), *count 1. Returns 0 or an RMC error number.
[[nodiscard]] int mc_query_p_handle_bp_1(RMACSessionV1* session, mc_class_query_rsp_1_t** rsp, unsigned* count,
                           const zq_resource_handle_t* h, const char* const* names, unsigned nNames);
void mc_free_response_1(mc_class_query_rsp_1_t* rsp);
