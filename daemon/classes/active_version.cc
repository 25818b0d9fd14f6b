// The cluster's active version in the registry: the ActiveVersion class attribute of
// NRV.DROMAControl, written in a replicated update of its own when the group's active version
// differs from the one the registry holds.
#include <cstdlib>
#include <ctime>
#include <string>

#include "daemon/classes/droma_control.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_migration.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/registry_write.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/cu/cu_iconv.h"
#include "platform/cu/env.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

constexpr int kActiveVersionAttr = 6;

// The local time of the change ("%c"), in UTF-8.
std::string changeTime() {
  time_t now = static_cast<time_t>(
      std::chrono::duration_cast<std::chrono::seconds>(zq::env::clock().wallNow().time_since_epoch()).count());
  struct tm local;
  localtime_r(&now, &local);
  char text[128];
  if (std::strftime(text, sizeof text, "%c", &local) == 0) text[0] = '\0';
  cu_iconv_t conv = nullptr;
  std::string out = text;
  if (cu_iconv_open_1(nullptr, CU_ICONV_SYS_TO_UTF8, &conv) == CU_ICONV_OK) {
    size_t inLength = 0, outLength = 0;
    char* utf8 = nullptr;
    if (cu_iconv_str_1(conv, 0, text, &inLength, &utf8, &outLength) == CU_ICONV_OK && utf8 != nullptr) out = utf8;
    std::free(utf8);
    cu_iconv_close_1(conv);
  }
  return out;
}

}  // namespace

void DROMAControlRccp::replicateAVN() {
  const uint32_t active = gActiveDROMA_VN;
  if (active == gAVNInRegistry || gpUpdCtl == nullptr) return;
  UpdObj update(COMMAND_UPD, nullptr, nullptr);
  upd_rc_t rc = gpUpdCtl->bgnUpdate(&update);
  if (rc != UPD_OWNED_RC) {
    droma_trace(TR_INFO, 1, 303, "DROMAControlRccp::replicateAVN() no update begun (%d): ActiveVersion not written", rc);
    return;
  }
  std::string version = versionText(active);
  std::string stamp = changeTime();
  zq_structured_data_t* sd = qopl_rmf::RMMakeSdImm(2, ZQ_CHAR_PTR, version.c_str(), ZQ_CHAR_PTR, stamp.c_str());
  rm_attribute_value value{kActiveVersionAttr, ZQ_SD_PTR, zq_value_t{.ptr_sd = sd}};
  bool written = registryWriteQuietly("DROMAControlRccp::replicateAVN", [&](qopl_rmf2v::RMVerUpd& reg) {
    reg.chgClass(REG_DROMACONTROL, &value, 1, nullptr);
  });
  zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = sd});
  if (written && gpUpdCtl->endUpdate(&update) == UPD_SUCCESSFUL_RC) {
    gAVNInRegistry = active;
    droma_trace(TR_INFO, 1, 304, "DROMAControlRccp::replicateAVN() ActiveVersion %s (%s)", version.c_str(), stamp.c_str());
  } else {
    gpUpdCtl->cancelUpd(&update);
  }
  gpUpdCtl->CMDComplete(&update);
}
