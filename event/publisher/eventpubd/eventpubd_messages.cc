// eventpubd's own catalog opening and error-log writer, over the daemon's message texts and
// error-log templates (zq_daemon_message_tables), as the publisher library expects of its
// program.
#include <nl_types.h>

#include <cstdint>

#include "event/publisher/pub_trace.h"
#include "platform/cu/cu_error.h"
#include "platform/ffdc/ffdc.h"

extern const fc_err_tbl_t fc_errtbl_Tavelun[28];

namespace {
nl_catd gCatd = reinterpret_cast<nl_catd>(-1);
}

nl_catd open_catfile() {
  gCatd = cu_catopen_1("NRV.Tavelun.cat");
  return gCatd;
}

void log_sysmsg(int err_idx, const char* file, int line, const char* vers, int log_event, const void* detail_data,
                int detail_data_len, const char* detail_data_file) {
  if (!program_sysmsg_logging() || err_idx < 0 || err_idx >= 28) return;
  char text[FC_SYSLOG_MSG_LEN] = {0};
  if (fc_mk_syslog_msg_1(fc_errtbl_Tavelun, 28, err_idx, detail_data, detail_data_len, gCatd, text, sizeof(text)) !=
      FC_SUCCESS) {
    return;
  }
  char ffdcId[FC_ID_LEN] = {0};
  fc_log_error_1(ffdcId, 0, "Tavelun", "QOPL", file, vers, line, 0, log_event, fc_errtbl_Tavelun[err_idx].error_id,
                 detail_data, detail_data_len, detail_data_file, text);
}
