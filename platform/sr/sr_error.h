// The registry's platform errors: every failure leaves the registry as a
// qopl_base::CErrorException carrying a packaged cu_error_t (catalog "zq_sr.cat", set 1), which
// the framework maps to its error records.
//
// Threads: any thread.
#pragma once

#include <string>

#include "platform/cu/exception.h"

namespace zq::sr {

inline constexpr const char* SR_CATALOG = "zq_sr.cat";

enum SrErrorId {
  SR_ERR_BAD_BLOCK = 0x20001,   // malformed, truncated or corrupted block
  SR_ERR_OLD_BLOCK = 0x20002,   // a delta not newer than the committed version
  SR_ERR_STATE = 0x20003,       // nothing applied, a block already applied, ...
  SR_ERR_STORE = 0x20004,       // the database failed
  SR_ERR_ARGUMENT = 0x20005,    // bad class index, attribute id, handle, column, cluster name
  SR_ERR_SELECTION = 0x20006,   // a selection string that does not parse
  SR_ERR_NO_ROW = 0x10008,      // the framework's common "resource handle not known"
};

[[noreturn]] void throwSrError(const char* function, unsigned line, SrErrorId id,
                               const std::string& detail);

// Call inside a catch block: rethrows the exception in flight as the registry's platform
// exception (a CException passes unchanged).
[[noreturn]] void rethrowAsPlatform(const char* function, unsigned line);

// Records a line in the platform's trace component (qopl_base::getPlatformTrace), category 0,
// when one is set and its level admits it; otherwise nothing.
void srTrace(int level, int point, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace zq::sr
