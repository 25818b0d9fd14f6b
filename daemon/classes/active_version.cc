// The cluster's active version in the registry and its raise: the ActiveVersion class attribute
// of NRV.DROMAControl (written after a migration in a replicated update of its own, read at
// start), the action CompleteMigration that proposes a new active version to the group, and the
// settings set back to their defaults when a whole policy is replaced.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "daemon/classes/droma_control.h"
#include "daemon/classes/registry_row.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_migration.h"
#include "daemon/core/config_updates.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/registry_write.h"
#include "platform/cu/env.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmf/rm_responses.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

// Id of the ActiveVersion class attribute. replDromaCtrlDef() leaves this id out of its defaults,
// so replacing a policy does not touch the recorded version.
constexpr int kActiveVersionAttr = 6;
// One byte per part of the version, 1.1.1.0. The registry holds this one version under the short
// text "1.1": avnText() writes it so and readActiveVersionClassAttr() turns it back.
constexpr uint32_t kOldestVersion = 0x01010100;
constexpr const char* kMigration = "DROMAControlRccp::completeMigration";

// The local time of the change ("%c", at most 80 bytes), in UTF-8 when it converts; "" when the
// time could not be formatted.
std::string changeTime(DaemonContext& context) {
  time_t now = static_cast<time_t>(zq::env::wallSeconds());
  struct tm local;
  localtime_r(&now, &local);
  char text[80];
  // strftime returns 0 when the text does not fit, and the buffer is then undefined, so it must
  // not be used.
  if (std::strftime(text, sizeof text, "%c", &local) == 0) return "";
  char* utf8 = nullptr;
  auto* rmcp = context.pRmcp;
  // The converted text is a separate heap buffer: it is copied into the result and freed here.
  // Without a converter, or when the conversion fails, the unconverted text is returned instead.
  if (rmcp != nullptr && rmcp->convSysToUtf8(text, &utf8) == 0 && utf8 != nullptr) {
    droma_trace(TR_INFO, 2, 305, "DROMAControlRccp::replicateAVN conversion of \"%s\" to UTF-8 success", text);
    std::string out = utf8;
    std::free(utf8);
    return out;
  }
  droma_trace(TR_INFO, 2, 306, "DROMAControlRccp::replicateAVN conversion of \"%s\" failed", text);
  return text;
}

std::string avnText(uint32_t version) { return version == kOldestVersion ? "1.1" : versionText(version); }

// Takes over the error: it is released here and the response is completed, so a caller must return
// right after and touch neither again.
void answerError(qopl_rmf2v::RMActionResponse* response, int index, cu_error_t* error) {
  response->ActionErrorResponse(index, error);
  cu_rel_error_1(error);
  response->ResponseComplete();
}

// The input of CompleteMigration: Options, NewActiveVersion, TimeOutValue.
bool migrationInputValid(const zq_structured_data_t* in) {
  // The count is tested first, so no element beyond the array is looked at. The types must match
  // before completeMigration() reads the values, because they sit in a union.
  return in->count == 3 && in->elems[0].data_type == ZQ_UINT32 && in->elems[1].data_type == ZQ_CHAR_PTR &&
         in->elems[2].data_type == ZQ_UINT32;
}

// The checks of a new active version text; null when it may be proposed (version gets it), else
// the refusal. current: the text names the active version already.
cu_error_t* versionRefusal(DaemonContext& context, const char* text, const char* name, uint32_t& version,
                           bool& current) {
  if (std::strlen(text) > 15) {
    droma_trace(TR_INFO, 1, 307,
                "DROMAControlRccp::completeMigration() We only support vrmf number up to 256.256.256.256 (15 "
                "characters).");
    return pkgError(0x1000f, tavelunMsgIdOf(301), kMigration, __LINE__, __FILE__, nullptr, name);
  }
  version = cvtVersionToNumeric(text);
  if (version == 0) {
    droma_trace(TR_INFO, 1, 308, "DROMAControlRccp::completeMigration() invalied V.R.M.F format found (%s).", text);
    return pkgError(0x1000f, tavelunMsgIdOf(307), kMigration, __LINE__, __FILE__, nullptr, text);
  }
  const uint32_t active = context.gActiveDROMA_VN;
  if (version < active || version > DROMA_INSTALL_VN) {
    return pkgError(0x1000f, tavelunMsgIdOf(308), kMigration, __LINE__, __FILE__, nullptr, text, DROMA_INSTALL_VN_STR,
                    versionText(active).c_str());
  }
  // Set only once the text has passed the range test; the caller must start it as false. The
  // version already active needs no compatibility checks.
  current = version == active;
  if (current) return nullptr;
  if (!context.gpDROMAMigration->isCompatible(version)) {
    return pkgError(0x1000f, tavelunMsgIdOf(306), kMigration, __LINE__, __FILE__, nullptr, text);
  }
  if (!context.gpDROMAMigration->isQOPLCompatible(version)) {
    return pkgError(0x1000f, tavelunMsgIdOf(314), kMigration, __LINE__, __FILE__, nullptr, text);
  }
  return nullptr;
}

}  // namespace

// Runs its checks in order (input shape, version text, joined daemons, options) and answers the
// request exactly once, on the first refusal or at the end. A null input is valid and means
// options 0, no version text and no new time-out.
void DROMAControlRccp::completeMigration(qopl_rmf2v::RMActionResponse* response, int index,
                                         const zq_structured_data_t* input, const char* name) {
  if (input != nullptr && !migrationInputValid(input)) {
    return answerError(response, index, pkgError(0x1000f, tavelunMsgIdOf(301), kMigration, __LINE__, __FILE__, nullptr, name));
  }
  const uint32_t options = input != nullptr ? input->elems[0].value.val_uint32 : 0;
  const char* text = input != nullptr ? input->elems[1].value.ptr_char : nullptr;
  const uint32_t timeOut = input != nullptr ? input->elems[2].value.val_uint32 : 0;
  uint32_t version = 0;
  // A null or empty text skips the version checks and leaves version 0, which is what the control
  // services are then given.
  if (text != nullptr && *text != '\0') {
    bool current = false;
    cu_error_t* refused = versionRefusal(context(), text, name, version, current);
    if (refused != nullptr) return answerError(response, index, refused);
    // Nothing to raise: the answer is the same single 0 as for a started migration, but the
    // time-out is left alone and the nodes are not counted.
    if (current) {
      zq_structured_data_t* out = qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, 0u);
      response->ActionResponse(index, out);
      zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = out});
      response->ResponseComplete();
      return;
    }
  }
  // Zero keeps the time-out already set; the trace below reads the value back, so it shows the one
  // in force.
  if (timeOut != 0) context().gpDROMAMigration->setTimeOutValue(timeOut);
  // Only option 0 demands a daemon joined on each node: with 3 members of 4 nodes it is refused
  // with both numbers in the message. Option 1 goes ahead without the count.
  if (options == 0) {
    const int members = controlServices().memberCount(getDROMA());
    const int nodes = getDROMA()->getTotalNodeCnt();
    if (members != nodes) {
      droma_trace(TR_INFO, 1, 309, "DROMAControlRccp::completeMigration() %d daemons joined of %d nodes", members, nodes);
      return answerError(response, index,
                         pkgError(0x1000f, tavelunMsgIdOf(310), kMigration, __LINE__, __FILE__, nullptr, members, nodes));
    }
  }
  droma_trace(TR_INFO, 1, 310, "DROMAControlRccp::completeMigration()  Action = %d, TimeOutValue = %d, NewActiveVersion = 0x%x",
              static_cast<int>(options),
              static_cast<int>(context().gpDROMAMigration->getTimeOutValue()), version);
  if (options > 1) {
    return answerError(response, index, pkgError(0x1000f, tavelunMsgIdOf(301), kMigration, __LINE__, __FILE__, nullptr, name));
  }
  droma_trace(TR_INFO, 1, 311,
              options == 0 ? "DROMAControlRccp::completeMigration() - Normal complete migraiton processing start..."
                           : "DROMAControlRccp::completeMigration() - Force complete migraiton processing start...");
  if (cu_error_t* failed = controlServices().completeMigration(getDROMA(), options, version)) {
    return answerError(response, index, failed);
  }
  zq_structured_data_t* out = qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, 0u);
  response->ActionResponse(index, out);
  // The response structure belongs to this method and is freed only after ActionResponse() has
  // used it.
  zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = out});
  response->ResponseComplete();
  droma_trace(TR_INFO, 1, 312, "DROMAControlRccp::completeMigration() migration started");
}

// Must run inside an update begun by the caller, as replicateAVN() does. Exceptions from the
// registry write pass through to the caller.
void DROMAControlRccp::saveActiveVersion(const char* version, const char* timeStamp, zq_structured_data_t*& sd) {
  droma_trace(TR_INFO, 1, 313, "DROMAControlRccp::saveActiveVersion() %s %s", version, timeStamp ? timeStamp : "");
  // Handed out through the reference before the write that may throw, so the caller can free it on
  // either outcome. The attribute value below only borrows the pointer.
  sd = qopl_rmf::RMMakeSdImm(2, ZQ_CHAR_PTR, version, ZQ_CHAR_PTR, timeStamp);
  rm_attribute_value value{kActiveVersionAttr, ZQ_SD_PTR, zq_value_t{.ptr_sd = sd}};
  context().gpRMVerUpd->chgClass(REG_DROMACONTROL, &value, 1, nullptr);
  reportConfigChanged();
  droma_trace(TR_INFO, 1, 314, "DROMAControlRccp::saveActiveVersion() done");
}

// Does nothing while the registry already holds the active version. gAVNInRegistry moves only
// after a successful update, so a failed attempt leaves the two different and the next call tries
// again.
void DROMAControlRccp::replicateAVN() {
  const uint32_t active = context().gActiveDROMA_VN;
  ConfigUpdates* updates = context().configUpdates;
  if (active == context().gAVNInRegistry || updates == nullptr || context().gpRMVerUpd == nullptr) return;
  UpdObj update(RMC_UPD, nullptr, nullptr);
  upd_rc_t rc = updates->bgnUpdate(&update);
  if (rc != UPD_OWNED_RC) {
    droma_trace(TR_INFO, 1, 303, "DROMAControlRccp::replicateAVN() no update begun (%d): ActiveVersion not written", rc);
    return;
  }
  const std::string version = avnText(active);
  const std::string stamp = changeTime(context());
  zq_structured_data_t* sd = nullptr;
  bool written = true;
  // Once the update is begun, each path has to reach cancelUpd() or endUpdate(). Catching here
  // keeps an exception from leaving with the update still open.
  try {
    saveActiveVersion(version.c_str(), stamp.empty() ? nullptr : stamp.c_str(), sd);
  } catch (const std::exception& e) {
    droma_trace(TR_EXCEPTIONS, 1, 315, "DROMAControlRccp::replicateAVN() %s", e.what());
    written = false;
  }
  // Still null when the exception came before the structure was built.
  if (sd != nullptr) zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = sd});
  if (!written) {
    updates->cancelUpd(&update);
    return;
  }
  droma_trace(TR_INFO, 1, 304, "DROMAControlRccp::replicateAVN() AVN: %s (%s)", version.c_str(), stamp.c_str());
  // Both the return code of endUpdate() and the code kept in the update must report success. The
  // version recorded is the one read at the start, so a raise that happened meanwhile still counts
  // as unwritten.
  if (updates->endUpdate(&update) == UPD_SUCCESSFUL_RC && update.getRC() == UPD_SUCCESSFUL_RC) {
    context().gAVNInRegistry = active;
  }
}

// Returns 0 when the attribute is absent, has another shape, holds an empty text or cannot be
// read; a caller cannot tell these cases apart from the result.
uint32_t DROMAControlRccp::readActiveVersionClassAttr() {
  uint32_t version = 0;
  try {
    registry_rows::readClassRow(*this, {"ActiveVersion"}, [&](registry_rows::Row& row) {
      zq_structured_data_t* sd = row.sd(0);
      if (sd == nullptr || sd->count != 2 || sd->elems[0].data_type != ZQ_CHAR_PTR) return;
      const char* vrmf = sd->elems[0].value.ptr_char;
      if (vrmf == nullptr || *vrmf == '\0') return;
      // The time stamp is only traced. It may be null, since replicateAVN() stores none when the
      // time could not be formatted.
      const char* stamp = sd->elems[1].data_type == ZQ_CHAR_PTR && sd->elems[1].value.ptr_char != nullptr
                              ? sd->elems[1].value.ptr_char
                              : "";
      droma_trace(TR_INFO, 1, 302, "DROMAControlRccp::readActiveVersionClassAttr() AVN = %s", vrmf);
      droma_trace(TR_INFO, 1, 302, "DROMAControlRccp::readActiveVersionClassAttr() Time Stamp = %s", stamp);
      version = cvtVersionToNumeric(std::strcmp(vrmf, "1.1") == 0 ? "1.1.1.0" : vrmf);
    });
  } catch (const qopl_base::CException& e) {
    droma_trace(TR_ERRORS, 1, 3112, "DROMAControlRccp::readActiveVersionClassAttr() not read: %s", e.what());
  }
  droma_trace(TR_INFO, 1, 302, "DROMAControlRccp::readActiveVersionClassAttr() result 0x%x", version);
  return version;
}

// Writes the seven defaults in one class change. An exception is traced and becomes an error for
// the caller; null means the change was made.
cu_error_t* DROMAControlRccp::replDromaCtrlDef() {
  droma_trace(TR_INFO, 1, 316, "DROMAControlRccp::replDromactrlUpd() - entered...");
  rm_attribute_value defaults[7] = {
      {4, ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = cu_ptr_empty_array}},
      {1, ZQ_UINT32, DefTimeOut},
      {2, ZQ_UINT32, DefRetryCount},
      {5, ZQ_UINT32, DefResourceRestartTimeOut},
      {8, ZQ_UINT32, DefOperationalFlags},
      {7, ZQ_CHAR_PTR, DefPublisher},
      {3, ZQ_UINT32, DefAutomation},
  };
  try {
    context().gpRMVerUpd->chgClass(REG_DROMACONTROL, defaults, 7, nullptr);
  } catch (const std::exception& e) {
    droma_trace(TR_EXCEPTIONS, 1, 317, "DROMAControlRccp::replDromaCtrlDef() %s", e.what());
    return pkgError(8, 8, "DROMAControlRccp::replDromaCtrlDef", __LINE__, __FILE__, nullptr);
  }
  return nullptr;
}
