// Texts of the group services codes, for traces only: return codes, request types, summary
// codes of announcements and notification types. Unknown codes give "UNKNOWN(n)".
//
// Threads: any; the texts are static (an unknown code's text lives in a thread-local buffer
// until the next call on that thread).
#pragma once

namespace qopl_gscl {

const char* gscl_rc_name(int rc);
const char* gscl_request_type_name(int requestType);
const char* gscl_summary_a_code_name(int summaryCode);
const char* gscl_notification_type_name(int notificationType);

}  // namespace qopl_gscl
