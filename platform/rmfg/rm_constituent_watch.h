// An aggregate resource's watch on one attribute of its constituents: an RMC event registration
// on the constituents ('AggregateResource == "<its handle>"', expression "<attr> != <attr>@P",
// evaluated at once) whose events give the constituent's node id and the attribute's value to a
// handler.
//
// Threads: start and stop from any thread, never with a lock the handler takes (registering
// evaluates the selection, which queries this resource manager, and unregistering waits for an
// event being handled). The handler runs on the session's dispatch thread; it never runs once
// stop (or the destructor) has returned, and it must not call stop itself.
// Invariants: at most one registration at a time; its callback lives until it is unregistered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/cu/cu_error.h"
#include "platform/rmc/rmac.h"

namespace qopl_rmf2v {

class RMAgRcp;

class RMConstituentWatch {
 public:
  using Handler = std::function<void(uint64_t nodeId, uint32_t value)>;
  // How the watch registers and unregisters: each returns the submit's return code, the
  // response gets the answer. The aggregate's own session by default; tests give their own.
  struct Registrar {
    std::function<int(const char* expression, RMACEventCallbackV1* callback, RMACRegistrationResponseV1* response)>
        submit;
    std::function<int(uint64_t registrationId, RMACUnregEventResponseV1* response)> cancel;
  };

  RMConstituentWatch(RMAgRcp* aggregate, const char* attribute, Handler handler);
  RMConstituentWatch(Registrar registrar, const char* attribute, Handler handler);
  // Ends the watch; an unregistration error is dropped.
  ~RMConstituentWatch();
  RMConstituentWatch(const RMConstituentWatch&) = delete;
  RMConstituentWatch& operator=(const RMConstituentWatch&) = delete;

  // Registers (nothing when registered or registering). `wanted` is asked once the
  // registration is made: false (the monitoring stopped meanwhile) ends it again at once.
  // A refused registration is returned (the caller owns it); null otherwise.
  [[nodiscard]] cu_error_t* start(const std::function<bool()>& wanted);
  // Ends the registration, if any; a refused unregistration is returned (the caller owns it),
  // and the watch is ended all the same.
  [[nodiscard]] cu_error_t* stop();
  bool active();

 private:
  class Callback;

  Registrar its_registrar;
  std::string its_attribute;
  Handler its_handler;
  std::mutex its_mu;  // guards the three below; never held while calling out
  std::unique_ptr<Callback> its_callback;
  uint64_t its_id = 0;
  bool its_registering = false;
};

}  // namespace qopl_rmf2v
