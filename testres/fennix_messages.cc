/*
 * Holds the message texts and turns a message id with its arguments into an error object that is
 * returned or thrown. pkg_error and both QPXException overloads go through kSet, which ties the
 * table to the catalog name, the bad-id text and the trace component. The variadic functions just
 * gather arguments and leave the rest to kSet.
 */
#include "testres/fennix_messages.h"

#include <cstdarg>

#include "platform/cu/cu_msg_set.h"

// The position is the message id, so the order matters: msgId 3 picks the "2662-003" text, whose
// %1$s takes the first argument, the class name. Raise NUM_FENNIX_MSGS together with an added
// text; a count larger than the list would leave null pointers at the end.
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
// Must match the number of entries above, as fennixMain passes both to newComponent.
const int numberOfCategories = 2;
qopl_trace::TraceComponent* gpWyvTrace = nullptr;

namespace {

// Takes the address of gpWyvTrace, not its value, because the pointer is null until fennixMain
// sets it.
const qopl_base::CuMsgSet kSet{kFennixCatalog, 1, cu_mesgtbl_Fennix_set, NUM_FENNIX_MSGS, cu_badid_Fennix_set,
                               &gpWyvTrace, WYV_ERRORS};

}  // namespace

const char* fennixMsgText(int msgId) { return kSet.text(msgId); }

cu_error_t* pkg_error(int errorId, int msgId, const char* pFuncName, const char* ffdcId, ...) {
  va_list ap;
  va_start(ap, ffdcId);
  cu_error_t* e = kSet.vpkg(errorId, msgId, ffdcId, ap);
  va_end(ap);
  // The signature carries no line or file, so 0 and an empty name are passed. Tracing happens
  // here, before the caller gets the error.
  kSet.traceError(pFuncName, 0, "", e);
  return e;
}

void QPXException(const char* pFuncName, unsigned theLineNumber, const char* pFileName, int errid, int msgid, ...) {
  va_list ap;
  va_start(ap, msgid);
  cu_error_t* e = kSet.vpkg(errid, msgid, nullptr, ap);
  // Must come before raise, which leaves this function by throwing.
  va_end(ap);
  kSet.raise(pFuncName, theLineNumber, pFileName, e);
}

void QPXException(const char* pFuncName, unsigned theLineNumber, const char* pFileName, cu_error_t* pError) {
  kSet.raise(pFuncName, theLineNumber, pFileName, pError);
}
