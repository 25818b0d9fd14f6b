// The publisher agent's failure: a system-log template or catalog message number and a
// readable explanation. Thrown by value; catchers take std::exception& and test for PubError.
// Any thread; the object is immutable after construction.
#pragma once

#include <exception>
#include <string>

class PubError : public std::exception {
 public:
  PubError(int retCodeReason, std::string details) : iv_retCodeReason(retCodeReason), iv_strDetails(std::move(details)) {}
  PubError(const PubError&) = default;
  ~PubError() override = default;

  int getRetCodeReason() const { return iv_retCodeReason; }
  const char* getDetails() const { return iv_strDetails.c_str(); }

 private:
  int iv_retCodeReason;
  std::string iv_strDetails;
};
