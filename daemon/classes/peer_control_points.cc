// CreatePeerRcp, the class action of the four policy classes, on both sides: the replacement
// client makes the peer control point, the master asks for it.
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "daemon/classes/policy_class.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/policy_replacement.h"
#include "platform/cu/env.h"
#include "platform/rmf/rm_errors.h"

namespace {

// Carries the CreatePeerRcp request from the master to the replacement client and serves it there.
// On the master, invokePeerRcp opens a session, submits through submitBounded and turns an error
// collected by PeerCB into an exception. On the client, invokeClassAction routes the action to
// createPeerRcp, which checks the node and the input before makePeerRcp builds the control point
// and lists it with the replacement. The submission runs on a helper thread that uses the caller's
// request and callback, so it is joined before either goes away.
std::atomic<int> gLivePeerCBs{0};

// The text from getIpString is released with free, which a plain unique_ptr would not do.
struct FreeText {
  void operator()(char* text) const { std::free(text); }
};

// 2621-304: CreatePeerRcp is served only on the replacement client of a running replacement.
bool servesPeerRcps(ModelStore* droma) {
  if (droma == nullptr || droma->isMaster()) return false;
  const PolicyReplacement* replace = policyReplacement(droma->context());
  return replace != nullptr && replace->isInReplaceConfigMode() && replace->getReplaceClient() == 1;
}

// Takes over the error and releases it only after the response has been completed with it.
void answerError(qopl_rmf2v::RMActionResponse* response, int index, cu_error_t* error) {
  response->ActionErrorResponse(index, error);
  response->ResponseComplete();
  cu_rel_error_1(error);
}

// Submits the request on the session and waits for its answer at most the time-out of the
// environment's clock: false when it passed (the session is then closed, which ends the request
// with a lost-session answer) or when the session refused the request.
bool submitBounded(RMACSessionV1& session, RMACRequestRootV1& request, PeerCB& callback) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  // Submitting on a second thread lets this one stop waiting when the time-out passes.
  std::thread submitter([&] {
    const int submitted = session.submitRequest(&request, &callback);
    std::lock_guard<std::mutex> g(mu);
    // The result and the flag change under the mutex, so the waiter cannot miss them between
    // testing done and going to sleep.
    rc = submitted;
    done = true;
    cv.notify_all();
  });
  bool answered;
  {
    std::unique_lock<std::mutex> lk(mu);
    answered = zq::env::clock().waitFor(cv, lk, PolicyRccp::kPeerRcpTimeout, [&] { return done; });
  }
  // Must come before the join: closing ends the pending request, which lets the submitter return.
  if (!answered) session.close();
  // The thread holds references to this function's locals, so it has to finish before they are
  // destroyed. After the join, rc can be read without the lock.
  submitter.join();
  return answered && rc == 0;
}

}  // namespace

// ---- the callback ----

PeerCB::PeerCB() { ++gLivePeerCBs; }
PeerCB::~PeerCB() { --gLivePeerCBs; }
int PeerCB::liveForTest() { return gLivePeerCBs; }

// A missing record counts as a failure. Only the first error is kept and a later success does not
// clear it, whereas responseStatus follows the latest answer.
int PeerCB::handleCallback(RMACResponseBaseV1* response) {
  const mc_class_action_rsp_t* record = static_cast<RMACClassActionResponseV1*>(response)->getClassAction();
  if (record != nullptr && record->mc_error.mc_errnum == 0) {
    responseStatus = 1;
    return 0;
  }
  responseStatus = 0;
  if (pItsError == nullptr) {
    // With no record to map, a zeroed one carrying RM_COMMON_BAD_VALUE gives RMMapRspToError
    // something to turn into an error.
    mc_class_action_rsp_t none{};
    none.mc_error.mc_errnum = static_cast<int32_t>(qopl_rmf::RM_COMMON_BAD_VALUE);
    pItsError =
        qopl_rmf::RMMapRspToError(record != nullptr ? record : &none, qopl_rmf::RMRspMap, qopl_rmf::RMRspMapSize, 1);
  }
  return 0;
}

// ---- the receiving side ----

void PolicyRccp::invokeClassAction(qopl_rmf2v::RMActionResponse* response, int index,
                                   const zq_structured_data_t* input) {
  droma_trace(TR_INFO, 2, 3150, "%s::invokeClassAction() action %d", getClassName(), index);
  const RMClassDef& def = *getTables().def;
  // Only action 0 is served; another index, or a class whose definition has no actions, gets the
  // error answer below.
  if (index == 0 && def.classActionCount > 0) return createPeerRcp(response, 0, input, def.pClassActions[0].pName);
  answerError(response, index, pkgCommonError(0x1000e, "invokeClassAction", __LINE__, __FILE__, nullptr));
}

void PolicyRccp::createPeerRcp(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                               const char* actionName) {
  static const char* const kFunc = "createPeerRcp";
  if (!servesPeerRcps(getDROMA())) {
    droma_trace(TR_INFO, 1, 3151, "%s::%s() refused: this node is not the client of a running replacement",
                getClassName(), kFunc);
    return answerError(response, index, pkgError(0x1000f, 112, kFunc, __LINE__, __FILE__, nullptr));
  }
  const zq_resource_handle_t* handle = nullptr;
  // The input has to be exactly one resource handle. Any other shape leaves handle null and is
  // refused in the same way as a handle of another class.
  if (input != nullptr && input->count == 1 && input->elems[0].data_type == ZQ_RSRC_HANDLE_PTR) {
    handle = input->elems[0].value.ptr_rsrc_handle;
  }
  if (handle == nullptr || cu_get_resource_class_id_1(handle) != getClassId()) {
    return answerError(response, index, pkgError(0x1000f, 108, kFunc, __LINE__, __FILE__, nullptr, actionName));
  }
  // A repeated request is not an error: it makes nothing and gets the same answer of 1.
  if (findRcpByHandle(handle) != nullptr) {
    droma_trace(TR_INFO, 1, 3152, "%s::%s() %s has a control point already", getClassName(), kFunc,
                cu_format_rsrc_hndl_1(*handle).c_str());
  } else {
    makePeerRcp(handle);
  }
  zq_structured_data_t* output = qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, 1u);
  response->ActionResponse(index, output);
  response->ResponseComplete();
  // The output was built here and is freed only after the response is complete.
  zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = output});
}

void PolicyRccp::makePeerRcp(const zq_resource_handle_t* handle) {
  DROMARcp* rcp = nullptr;
  makeRcp(its_RcpWhat, [&] { rcp = newRcp(handle, nullptr, 1); });
  droma_trace(TR_INFO, 1, 3153, "%s::makePeerRcp() %s", getClassName(), cu_format_rsrc_hndl_1(*handle).c_str());
  if (PolicyReplacement* replace = policyReplacement(context())) replace->savePeerRcp(its_Entity, rcp);
}

// ---- the asking side ----

void PolicyRccp::invokePeerRcp(const zq_resource_handle_t* handle) {
  static const char* const kFunc = "invokePeerRcp";
  PolicyReplacement* replace = policyReplacement(context());
  const char* name = replace != nullptr ? replace->getClientName() : nullptr;
  droma_trace(TR_INFO, 1, 3154, "%s::%s() replacement client %s", getClassName(), kFunc, name ? name : "(none)");
  // Without a replacement there is no client to resolve.
  if (replace == nullptr) throw qopl_rmf::RMOperError("getIpString", __LINE__, __FILE__, "getaddrinfo", 0);
  // Owned from here on, so the exceptions raised below free the address too.
  std::unique_ptr<char, FreeText> address(replace->getIpString(name));
  droma_trace(TR_INFO, 1, 3155, "%s::%s() session to %s", getClassName(), kFunc, address.get());
  std::unique_ptr<RMACSessionV1> session = replace->openPeerSession(address.get(), kFunc);
  // One handle argument, matching the single-element input that createPeerRcp demands.
  RMACInvokeClassActionRequestV1 request(getClassName(), "CreatePeerRcp", nullptr, 0, 1, ZQ_RSRC_HANDLE_PTR, handle);
  PeerCB callback;
  bool answered = submitBounded(*session, request, callback);
  cu_error_t* error = callback.getError();
  // Covers both a time-out and a session that refused the request, and raises ETIMEDOUT for
  // either. An error the callback has gathered by then is released, because this exception does
  // not carry it.
  if (!answered) {
    droma_trace(TR_ERRORS, 1, 3157, "%s::%s() no answer of the replacement client", getClassName(), kFunc);
    cu_rel_error_1(error);
    throw qopl_rmf::RMOperError(kFunc, __LINE__, __FILE__, "submitRequest", ETIMEDOUT);
  }
  droma_trace(TR_INFO, 1, 3156, "%s::%s() CreatePeerRcp answered, status %u", getClassName(), kFunc,
              callback.getResponseStatus());
  // The error goes into the exception, so it is not released here.
  if (error != nullptr) throw qopl_base::CErrorException(error, kFunc, droma_trace_component());
}
