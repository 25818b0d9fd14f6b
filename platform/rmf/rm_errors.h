// Errors and value helpers of the resource manager framework.
//
// RMOperError is the exception for failures that cannot be worked around (an allocation, a
// system call); RMNoTrace is thrown when the trace component cannot be made.
// RMMapExceptionToError turns any caught exception into a new error (platform exceptions keep
// their own). Value helpers build structured data and arrays and pack values into one buffer at
// 8-byte boundaries.
// Threads: all functions may be called from any thread; results belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/cu/cu_error.h"
#include "platform/cu/cu_value.h"
#include "platform/cu/exception.h"

namespace qopl_rmf {

// Common framework error ids the framework itself answers with (texts from rm_get_common_error).
enum : int {
  RM_COMMON_UNKNOWN_CLASS = 0x10007,
  RM_COMMON_UNKNOWN_HANDLE = 0x10008,
  RM_COMMON_ACTION_NOT_SERVED = 0x1000e,
  RM_COMMON_BAD_VALUE = 0x1000f,
  RM_COMMON_CP_INIT = 0x18001,
  RM_COMMON_EVENT_REG = 0x18028,  // an event registration or unregistration failed
};

class RMOperError : public qopl_base::CErrorException {
 public:
  // function and place of detection, the failed operation's name, and errno (0 when none).
  RMOperError(const char* function, int line, const char* file, const char* operation, int errnoValue);
  const std::string& getOperation() const { return its_operation; }
  int getErrno() const { return its_errno; }

 private:
  std::string its_operation;
  int its_errno;
};

class RMNoTrace : public std::exception {
 public:
  const char* what() const noexcept override { return "the trace component cannot be created"; }
};

// A new error for any exception (a copy of a platform exception's own error).
cu_error_t* RMMapExceptionToError(const std::exception& e);

// Packages a common framework error into *out; the variable arguments fill its message.
void RMPkgCommonError(int id, const char* ffdcId, cu_error_t** out, ...);

// Maps an RMC response record's error number to an error (null when it is 0).
struct RMRspMapEntry {
  int rmcErrno;
  int errorId;
};
extern const RMRspMapEntry RMRspMap[];
extern const unsigned RMRspMapSize;
// record: any response record opening with mc_errnum_t. An error number the map does not name
// keeps its own number as the error id (useDefault != 0) with the record's text.
cu_error_t* RMMapRspToError(const void* record, const RMRspMapEntry* map, unsigned mapSize, int useDefault);

// Structured data from count (data type, value) pairs; values are copied (texts too).
zq_structured_data_t* RMMakeSdImm(unsigned count, ...);
// An array of count values of the element type (elemType), each passed as the C value.
zq_array_t* RMMakeArray(zq_data_type_t elemType, unsigned count, ...);

// Bytes RMCopyValue needs for a value: its payload rounded up to 8 bytes (0 for non-pointer types).
size_t RMSizeValue(zq_data_type_t type, zq_value_t value);
// Copies the value's payload to *cursor (8-byte aligned) and returns the value pointing there;
// *cursor advances by RMSizeValue.
zq_value_t RMCopyValue(zq_data_type_t type, zq_value_t value, char** cursor);

}  // namespace qopl_rmf

// Sends text to the requester of the daemon request being answered (any other time: dropped).
int dae_inform_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
