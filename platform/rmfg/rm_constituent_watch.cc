/*
 * Registers an event on one attribute of an aggregate's constituents and hands the node id and
 * value of each usable event to a handler. start submits the callback and expression through the
 * registrar and keeps callback and id under its_mu; stop takes them out under the same lock and
 * cancels the registration. The callback holds references to the watch's own attribute and
 * handler, so the destructor calls stop before these go.
 */
#include "platform/rmfg/rm_constituent_watch.h"

#include <cstring>
#include <utility>

#include "platform/cu/cu_handle.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmfg/rm_ag_control_points.h"

namespace qopl_rmf2v {

namespace {

// Takes null as well: the error then carries -1 and "no answer".
cu_error_t* registrationError(const mc_errnum_t* e) {
  cu_error_t* err = nullptr;
  qopl_rmf::RMPkgCommonError(qopl_rmf::RM_COMMON_EVENT_REG, nullptr, &err, e ? e->mc_errnum : -1,
                             e && e->mc_error_msg ? e->mc_error_msg : "no answer");
  return err;
}

}  // namespace

class RMConstituentWatch::Callback : public RMACEventCallbackV1 {
 public:
  Callback(const std::string& attribute, const Handler& handler) : its_attribute(attribute), its_handler(handler) {}

  int handleCallback(RMACResponseBaseV1*) override {
    const mc_event_2_t* ev = getEvent();
    if (!ev || ev->mc_error.mc_errnum != 0) return 0;
    for (uint32_t k = 0; k < ev->mc_attr_count; ++k) {
      const mc_attribute_t& a = ev->mc_attrs[k];
      // An attribute with the right name but another type is passed over, since only val_uint32 is
      // read.
      if (!a.mc_at_name || its_attribute != a.mc_at_name || a.mc_at_dtype != ZQ_UINT32) continue;
      its_handler(cu_get_resource_node_id_1(ev->mc_rsrc_hndl), a.mc_at_value.val_uint32);
      break;
    }
    return 0;
  }

 private:
  const std::string& its_attribute;
  const Handler& its_handler;
};

RMConstituentWatch::RMConstituentWatch(RMAgRcp* aggregate, const char* attribute, Handler handler)
    : RMConstituentWatch(
          Registrar{[aggregate](const char* expression, RMACEventCallbackV1* cb, RMACRegistrationResponseV1* rsp) {
                      return aggregate->submitConstituentEvent(MC_REG_OPTS_IMMED_EVAL, expression, cb, rsp);
                    },
                    [aggregate](uint64_t id, RMACUnregEventResponseV1* rsp) {
                      return aggregate->cancelConstituentEvent(id, rsp);
                    }},
          attribute, std::move(handler)) {}

RMConstituentWatch::RMConstituentWatch(Registrar registrar, const char* attribute, Handler handler)
    : its_registrar(std::move(registrar)), its_attribute(attribute), its_handler(std::move(handler)) {}

RMConstituentWatch::~RMConstituentWatch() { cu_rel_error_1(stop()); }

cu_error_t* RMConstituentWatch::start(const std::function<bool()>& wanted) {
  {
    std::lock_guard<std::mutex> lock(its_mu);
    if (its_callback || its_registering) return nullptr;
    // Marks the registration as under way while its_mu is released for the submit; a second start
    // meanwhile returns null instead of registering twice.
    its_registering = true;
  }
  auto cb = std::make_unique<Callback>(its_attribute, its_handler);
  // For the attribute OpState this gives "OpState != OpState@P": the value differs from the
  // previous one.
  const std::string expression = its_attribute + " != " + its_attribute + "@P";
  // Must live until the id is read below, as reg points into it.
  RMACRegistrationResponseV1 rsp;
  const int rc = its_registrar.submit(expression.c_str(), cb.get(), &rsp);
  const mc_reg_rsp_t* reg = rc == 0 ? rsp.getRegistration() : nullptr;
  cu_error_t* err = nullptr;
  if (!reg || reg->mc_error.mc_errnum != 0) err = registrationError(reg ? &reg->mc_error : rsp.getResponse());
  {
    std::lock_guard<std::mutex> lock(its_mu);
    its_registering = false;
    if (err) return err;
    its_callback = std::move(cb);
    its_id = reg->mc_registration_id;
  }
  if (!wanted || wanted()) return nullptr;
  // The monitoring stopped while the registration was under way.
  return stop();
}

cu_error_t* RMConstituentWatch::stop() {
  std::unique_ptr<Callback> cb;
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    // Taking the callback out under the lock means that of two concurrent stops only one cancels;
    // the other finds null and returns.
    cb = std::move(its_callback);
    id = its_id;
    its_id = 0;
  }
  if (!cb) return nullptr;
  // Once the session has the unregistration no event reaches the callback, and one being
  // handled has ended: the callback goes with `cb`.
  RMACUnregEventResponseV1 rsp;
  const int rc = its_registrar.cancel(id, &rsp);
  const mc_errnum_t* e = rsp.getResponse();
  if (rc != 0 || (e && e->mc_errnum != 0)) return registrationError(e);
  return nullptr;
}

bool RMConstituentWatch::active() {
  std::lock_guard<std::mutex> lock(its_mu);
  return its_callback != nullptr;
}

}  // namespace qopl_rmf2v
