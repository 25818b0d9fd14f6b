// The message set of testresd (catalog "NRV.Fennix.cat", set 1), its trace component "_WYV",
// and the functions that build platform errors and error exceptions from the set.
//
// Message ids 1 to 18 have texts; any other id takes the bad-id text. Errors record themselves
// in the "Errors" category of the trace component when it exists and the category is on.
// Threads: every function may be called from any thread; the tables are constant.
#pragma once

#include "platform/cu/cu_error.h"
#include "platform/cu/exception.h"
#include "platform/cu/trace_component.h"

constexpr int NUM_FENNIX_MSGS = 19;  // entries 0 (reserved) to 18
extern const char* const cu_mesgtbl_Fennix_set[NUM_FENNIX_MSGS];
extern const char* const cu_badid_Fennix_set;
inline constexpr const char* kFennixCatalog = "NRV.Fennix.cat";

// Trace categories of "_WYV".
enum : int { WYV_ERRORS = 0, WYV_INFO = 1 };
extern const qopl_trace::tr_category_t traceCategories[];
extern const int numberOfCategories;
// The process's "_WYV" component (null until main has made it).
extern qopl_trace::TraceComponent* gpWyvTrace;

// The default text of a message id (the bad-id text outside 1 to 18).
const char* fennixMsgText(int msgId);

// A new error (owned by the caller) with message msgId of the set and printf-style arguments.
cu_error_t* pkg_error(int errorId, int msgId, const char* pFuncName, const char* ffdcId, ...);
// Builds the same error and throws it as CErrorException.
[[noreturn]] void QPXException(const char* pFuncName, unsigned theLineNumber, const char* pFileName, int errid,
                               int msgid, ...);
// Records pError in the trace and throws it (the exception takes it over).
[[noreturn]] void QPXException(const char* pFuncName, unsigned theLineNumber, const char* pFileName,
                               cu_error_t* pError);
