#include "platform/cu/cu_msg_set.h"

#include "platform/cu/exception.h"

namespace qopl_base {

const char* CuMsgSet::text(int msgNum) const { return msgNum >= 1 && msgNum < count ? texts[msgNum] : badIdText; }

cu_error_t* CuMsgSet::vpkg(int errorId, int msgNum, const char* ffdcId, va_list args) const {
  cu_error_t* e = nullptr;
  cu_vpkg_error_1(&e, errorId, ffdcId, catalog, set, msgNum, text(msgNum), args);
  return e;
}

void CuMsgSet::raise(const char* function, unsigned line, const char* file, cu_error_t* error) const {
  traceError(function, line, file, error);
  throw CErrorException(function, line, file, error);
}

void CuMsgSet::traceError(const char* function, unsigned line, const char* file, const cu_error_t* error) const {
  qopl_trace::TraceComponent* t = trace ? *trace : nullptr;
  if (t && t->isOn(errors, 1)) t->recordError(errors, 1, -1, function, line, file, error);
}

}  // namespace qopl_base
