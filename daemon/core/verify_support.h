// What the verify operations of the configuration share: the refusals of one check (the first
// ends it, or, in the rebuild, each later one replaces the one before) and the packaging of a
// refusal whose error number names its catalogued message ("2621-" and the same digits).
//
// Threads: one check on one thread.
#pragma once

#include <exception>

#include "daemon/core/messages.h"
#include "platform/cu/cu_error.h"
#include "platform/rmf/rm_errors.h"

// A refusal with error number n and the message of the same number, with its arguments.
#define VERIFY_REFUSAL(n, ...) \
  pkgError((n), tavelunMsgIdOf(n), __func__, __LINE__, __FILE__, nullptr, ##__VA_ARGS__)

class Refusals {
 public:
  explicit Refusals(bool collect) : its_Collect(collect) {}
  ~Refusals() { replace(nullptr); }
  Refusals(const Refusals&) = delete;
  Refusals& operator=(const Refusals&) = delete;

  // Records a refusal; true when the check ends with it.
  bool add(cu_error_t* error) {
    replace(error);
    return !its_Collect;
  }
  // A refusal that ends the check in every situation; always true.
  bool end(cu_error_t* error) {
    replace(error);
    return true;
  }
  // A caught exception as a refusal that ends the check.
  bool end(const std::exception& e) { return end(qopl_rmf::RMMapExceptionToError(e)); }
  // Ends the check with a refusal and hands it over.
  cu_error_t* finish(cu_error_t* error) {
    end(error);
    return take();
  }
  bool collecting() const { return its_Collect; }
  bool any() const { return its_Error != nullptr; }
  // The last refusal (the caller owns it), or null.
  cu_error_t* take() {
    cu_error_t* e = its_Error;
    its_Error = nullptr;
    return e;
  }

 private:
  void replace(cu_error_t* error) {
    if (its_Error != nullptr && its_Error != error) cu_rel_error_1(its_Error);
    its_Error = error;
  }

  bool its_Collect;
  cu_error_t* its_Error = nullptr;
};
