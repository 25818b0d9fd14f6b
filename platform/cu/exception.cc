/*
 * Ties a packaged platform error to a C++ exception by keeping one owned cu_error_t pointer beside
 * copies of the function and file names. The constructors that receive or package an error hand it
 * to adopt, and those with a trace component then call record. That order matters, because record
 * passes on the its_error that adopt has just stored. The accessors read the error first and fall
 * back to the base class fields when there is none.
 */
#include "platform/cu/exception.h"

namespace qopl_base {

CException::CException(int errorCode, std::string text)
    : its_errorCode(errorCode), its_text(std::move(text)) {}

CException::~CException() = default;

const char* CException::what() const noexcept { return its_text.c_str(); }

int CException::getErrorCode() const { return its_errorCode; }

CErrorException::CErrorException(const char* function, cu_error_t* error, unsigned line,
                                 const char* file, qopl_trace::TraceComponent* trace, int traceId,
                                 int category, int level)
    : its_function(function ? function : ""), its_file(file ? file : ""), its_line(line) {
  adopt(error);
  record(trace, traceId, category, level);
}

CErrorException::CErrorException(cu_error_t* error, const char* operationName,
                                 qopl_trace::TraceComponent* trace)
    : its_function(operationName ? operationName : "") {
  adopt(error);
  record(trace, -1, 0, 1);
}

CErrorException::CErrorException(const char* function, unsigned line, const char* file,
                                 qopl_trace::TraceComponent* trace, int errorId,
                                 const char* catalog, int set, int msgNum, const char* defaultText,
                                 ...)
    : its_function(function ? function : ""), its_file(file ? file : ""), its_line(line) {
  va_list ap;
  va_start(ap, defaultText);
  // Starts as null so that, if packaging leaves it unset, adopt takes its branch for no error.
  cu_error_t* error = nullptr;
  cu_vpkg_error_1(&error, errorId, nullptr, catalog, set, msgNum, defaultText, ap);
  va_end(ap);
  adopt(error);
  record(trace, -1, 0, 1);
}

CErrorException::CErrorException(const char* function, unsigned line, const char* file,
                                 cu_error_t* error)
    : its_function(function ? function : ""), its_file(file ? file : ""), its_line(line) {
  adopt(error);
}

// Duplicates the error because each destructor releases its own pointer; a shared one would be
// released twice.
CErrorException::CErrorException(const CErrorException& other)
    : CException(other),
      its_error(cu_dup_error_1(other.its_error)),
      its_function(other.its_function),
      its_file(other.its_file),
      its_line(other.its_line) {}

CErrorException& CErrorException::operator=(const CErrorException& other) {
  // Without this check, self-assignment would release the error and then duplicate the released
  // one.
  if (this != &other) {
    CException::operator=(other);
    cu_rel_error_1(its_error);
    its_error = cu_dup_error_1(other.its_error);
    its_function = other.its_function;
    its_file = other.its_file;
    its_line = other.its_line;
  }
  return *this;
}

CErrorException::~CErrorException() { cu_rel_error_1(its_error); }

const char* CErrorException::what() const noexcept {
  // The pointer refers to storage inside this exception, so it must not be used after assignment
  // or destruction.
  return its_error ? its_error->message.c_str() : its_text.c_str();
}

int CErrorException::getErrorCode() const { return its_error ? its_error->error_id : its_errorCode; }

cu_error_t* CErrorException::getError() const { return its_error; }

// Doesn't release an earlier error, so it is for constructors only, where its_error is still null.
// An error with id 0x10007 makes the code 0x10007; null makes it 0 and sets the fallback text.
void CErrorException::adopt(cu_error_t* error) {
  its_error = error;
  its_errorCode = error ? error->error_id : 0;
  if (error == nullptr) its_text = "platform error exception without an error";
}

void CErrorException::record(qopl_trace::TraceComponent* trace, int traceId, int category,
                             int level) {
  if (trace != nullptr) {
    trace->recordError(category, level, traceId, its_function.c_str(), its_line, its_file.c_str(),
                       its_error);
  }
}

}  // namespace qopl_base
