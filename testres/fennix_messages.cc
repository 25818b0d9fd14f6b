#include "testres/fennix_messages.h"

#include <cstdarg>

const char* const cu_mesgtbl_Fennix_set[NUM_FENNIX_MSGS] = {
    "Reserved: DO NOT USE!",
    "2662-001 Attribute \"%1$s\" cannot be specified when defining a new resource.\n",
    "2662-002 Attribute \"%1$s\" appears in request more than once.\n",
    "2662-003 Class name \"%1$s\" is not recognized by this resource manager.\n",
    "2662-004 Could not initialize control point for class \"%1$s\".\n",
    "2662-005 Attribute \"%1$s\" must be specified when defining a new resource.\n",
    "2662-006 The value of the attribute must be 0 or 1.\n",
    "2662-007 The value of the ResourceType attribute must be 0 or 1.\n",
    "2662-008 The time in the Start/Stop/Move attribute must be >= 0 and < 600 (10 min)\n",
    "2662-009 The value of ForceOpState must be a valid rmc opstate (0,1,2,3,4,5,6,8)\n",
    "2662-010 Resource does not support move protocol\n",
    "2662-011 Resource is not an aggregate resource\n",
    "2662-012 Resource not in move state NONE when prepare action received\n",
    "2662-013 Resource not in move state READY when complete action received\n",
    "2662-014 Complete/Cancel action or cleanup already in progress\n",
    "2662-015 Prepare action already in progress\n",
    "2662-016 Resource not in READY or FAILED state when cancel action received\n",
    "2662-017 Attribute \"%1$s\" cannot be specified when defining a new resource.\n",
    "2662-018 Wrong input specified for the action.\n",
};
const char* const cu_badid_Fennix_set = "Bad message id for message set Fennix_set";

const qopl_trace::tr_category_t traceCategories[] = {{WYV_ERRORS, "Errors", 0, 0}, {WYV_INFO, "Info", 0, 0}};
const int numberOfCategories = 2;
qopl_trace::TraceComponent* gpWyvTrace = nullptr;

namespace {

cu_error_t* vpkg(int errorId, int msgId, const char* ffdcId, va_list args) {
  cu_error_t* e = nullptr;
  cu_vpkg_error_1(&e, errorId, ffdcId, kFennixCatalog, 1, msgId, fennixMsgText(msgId), args);
  return e;
}

void traceError(const char* function, unsigned line, const char* file, const cu_error_t* e) {
  if (gpWyvTrace && gpWyvTrace->isOn(WYV_ERRORS, 1))
    gpWyvTrace->recordError(WYV_ERRORS, 1, -1, function, line, file, e);
}

}  // namespace

const char* fennixMsgText(int msgId) {
  return msgId >= 1 && msgId < NUM_FENNIX_MSGS ? cu_mesgtbl_Fennix_set[msgId] : cu_badid_Fennix_set;
}

cu_error_t* pkg_error(int errorId, int msgId, const char* pFuncName, const char* ffdcId, ...) {
  va_list ap;
  va_start(ap, ffdcId);
  cu_error_t* e = vpkg(errorId, msgId, ffdcId, ap);
  va_end(ap);
  traceError(pFuncName, 0, "", e);
  return e;
}

void QPXException(const char* pFuncName, unsigned theLineNumber, const char* pFileName, int errid, int msgid, ...) {
  va_list ap;
  va_start(ap, msgid);
  cu_error_t* e = vpkg(errid, msgid, nullptr, ap);
  va_end(ap);
  QPXException(pFuncName, theLineNumber, pFileName, e);
}

void QPXException(const char* pFuncName, unsigned theLineNumber, const char* pFileName, cu_error_t* pError) {
  traceError(pFuncName, theLineNumber, pFileName, pError);
  throw qopl_base::CErrorException(pFuncName, theLineNumber, pFileName, pError);
}
