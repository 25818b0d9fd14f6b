// The platform exceptions: CException (an error code and a text) and CErrorException, which
// carries a packaged platform error (cu_error_t).
//
// Ownership: a CErrorException takes over the error it is given and releases it when it is
// destroyed; copies hold copies. getError() is valid for the exception's life. Give it a
// cu_dup_error_1 copy to keep your own.
// Constructors that take a trace component record the error in it ("Errors" category 0 unless
// given, level 1, trace point -1) when the category's level admits it.
// Threads: an exception object is used by one thread at a time.
#pragma once

#include <exception>
#include <string>

#include "platform/cu/cu_error.h"
#include "platform/cu/trace_component.h"

namespace qopl_base {

class CException : public std::exception {
 public:
  explicit CException(int errorCode = 0, std::string text = std::string());
  ~CException() override;
  const char* what() const noexcept override;
  virtual int getErrorCode() const;

 protected:
  int its_errorCode;
  std::string its_text;
};

class CErrorException : public CException {
 public:
  // Raised with the place of detection; records the error in trace.
  CErrorException(const char* function, cu_error_t* error, unsigned line, const char* file,
                  qopl_trace::TraceComponent* trace, int traceId = -1, int category = 0,
                  int level = 1);
  // Raised for a failed operation (the error came back from elsewhere).
  CErrorException(cu_error_t* error, const char* operationName, qopl_trace::TraceComponent* trace);
  // Packages the message itself (as cu_pkg_error_1, no first-failure id) and records it.
  CErrorException(const char* function, unsigned line, const char* file,
                  qopl_trace::TraceComponent* trace, int errorId, const char* catalog, int set,
                  int msgNum, const char* defaultText, ...);
  // Carries error without a trace record.
  CErrorException(const char* function, unsigned line, const char* file, cu_error_t* error);

  CErrorException(const CErrorException& other);
  CErrorException& operator=(const CErrorException& other);
  ~CErrorException() override;

  // The error's composed message (or the exception's own text without an error).
  const char* what() const noexcept override;
  // The error id (or the code given to CException).
  int getErrorCode() const override;
  virtual cu_error_t* getError() const;

  const std::string& getFunction() const { return its_function; }
  const std::string& getFile() const { return its_file; }
  unsigned getLine() const { return its_line; }

 private:
  void adopt(cu_error_t* error);
  void record(qopl_trace::TraceComponent* trace, int traceId, int category, int level);

  cu_error_t* its_error = nullptr;
  std::string its_function;
  std::string its_file;
  unsigned its_line = 0;
};

}  // namespace qopl_base
