/*
 * Turns the records RMC returns into daemon state: class definitions and attributes, node count,
 * quorum type, handle checks and registration ids. Responses tied to a condition bundle lock it,
 * store their result or a kept error, count their answer and unlock, so the thread that wakes
 * finds the result in place. They count failed and missing answers too, because a waiter whose
 * counter never moved would sleep until its deadline. The resource definition, class list and node
 * count responses use no bundle.
 */
#include "daemon/core/rmc_responses.h"

#include <cstring>

#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"

namespace {

constexpr int32_t kNotFound = 0x4000a;     // the resource or class is not found
constexpr int32_t kNotDefined = 0x40011;   // the attribute or resource is not defined
constexpr int32_t kResourceGone = 0x10008;

const char* text(const char* s) { return s ? s : ""; }

// The class names of the daemon's own classes and their places in the own class table.
struct OwnClass {
  const char* name;
  Lists list;
};
const OwnClass kOwnClasses[] = {{"NRV.ResourceGroup", LISTRG},
                                {"NRV.ManagedResource", LISTMGDRSRC},
                                {"NRV.ManagedRelationship", LISTMGDREL},
                                {"NRV.Equivalency", LISTEQU},
                                {"NRV.DROMAControl", LISTDROMACNTRL}};

}  // namespace

// Accepts a null array whatever the count, skips unnamed entries and returns the first match. The
// result points into attrs, so it is valid only as long as that array is.
const mc_attribute_t* findAttribute(const mc_attribute_t* attrs, uint32_t count, const char* name) {
  for (uint32_t i = 0; attrs != nullptr && i < count; ++i) {
    if (attrs[i].mc_at_name != nullptr && std::strcmp(attrs[i].mc_at_name, name) == 0) return &attrs[i];
  }
  return nullptr;
}

// A signed value is read through the unsigned member, so -1 comes out as 4294967295 and callers
// must check the range. For another type, out keeps its old value.
bool readNumber32(const mc_attribute_t& attr, uint32_t* out) {
  if (attr.mc_at_dtype != ZQ_UINT32 && attr.mc_at_dtype != ZQ_INT32) return false;
  *out = attr.mc_at_value.val_uint32;
  return true;
}

// ---- kept errors ----

KeptError::~KeptError() { set(nullptr); }

// Takes over the reference to error and releases the one held before. The pointer comparison keeps
// a repeated set of the same error from releasing what is still held.
void KeptError::set(cu_error_t* error) {
  if (its_Error != nullptr && its_Error != error) cu_rel_error_1(its_Error);
  its_Error = error;
}

cu_error_t* KeptError::take() {
  cu_error_t* e = its_Error;
  its_Error = nullptr;
  return e;
}

// ---- definition ----

void DefResp::processIndividualResponse(const void* record, unsigned, void*) {
  auto* r = static_cast<const mc_define_rsrc_rsp_t*>(record);
  if (r == nullptr) return;
  if (r->mc_error.mc_errnum != 0) {
    droma_trace(TR_ERRORS, 1, 1301, "DefResp: definition failed: %s", text(r->mc_error.mc_error_msg));
    return;
  }
  droma_trace(TR_INFO, 1, 1302, "DefResp: defined %s resource %s", text(r->mc_class_name), rhText(&r->mc_rsrc_hndl).c_str());
}

// ---- handle validation ----

void ValidRHResp::processIndividualResponse(const void* record, unsigned, void*) {
  auto* r = static_cast<const mc_rsrc_hndl_rsp_t*>(record);
  pCond->lock();
  if (r != nullptr && r->mc_error.mc_errnum == 0) {
    droma_trace(TR_INFO, 2, 1303, "ValidRHResp: valid handle %s", rhText(&r->mc_rsrc_hndl).c_str());
  } else {
    // A null record gets -1, which matches none of the three codes, so it is kept as an error and
    // the branch that reads r below is entered only with a real record.
    int32_t errnum = r != nullptr ? r->mc_error.mc_errnum : -1;
    // Not found and not defined are ordinary outcomes that keep no error. Three handles answered
    // with 0, 0x4000a and 0x10008 count down three times, yet keep one error, set rsrcGone and add
    // one handle to its_Gone.
    if (errnum != kNotFound && errnum != kNotDefined) {
      if (errnum == kResourceGone) {
        rsrcGone = true;
        its_Gone.push_back(r->mc_rsrc_hndl);
      }
      pError.set(pkgError(102, 53, "ValidRHResp::processIndividualResponse", __LINE__, __FILE__, nullptr));
    }
    droma_trace(TR_INFO, 1, 1304, "ValidRHResp: handle error 0x%x %s", static_cast<unsigned>(errnum),
                r ? text(r->mc_error.mc_error_msg) : "");
  }
  pCond->answer(0);
  pCond->unlock();
}

void ValidRHResp::getError(cu_error_t*& error, bool& gone) {
  // When several handles failed this is the last error, since each set replaces the one before,
  // while rsrcGone stays true once one handle was gone.
  error = pError.get();
  gone = rsrcGone;
}

// ---- class definitions ----

int QdefClsResp::processResponse() {
  for (unsigned i = 0; i < getResponseCount(); ++i) processIndividualResponse(getClassQdef(i), i, nullptr);
  // Set after the loop even when records were skipped, so it tells that the pass has ended, not
  // that every class was usable.
  pDROMA->setHasClsInfo(true);
  return 0;
}

void QdefClsResp::processIndividualResponse(const void* record, unsigned, void*) {
  auto* r = static_cast<const mc_qdef_rsrc_class_rsp_t*>(record);
  if (r == nullptr) return;
  if (r->mc_error.mc_errnum != 0 || r->mc_class_name == nullptr) {
    droma_trace(TR_ERRORS, 1, 1305, "QdefClsResp: class definition with error 0x%x skipped: %s",
                static_cast<unsigned>(r->mc_error.mc_errnum), text(r->mc_error.mc_error_msg));
    return;
  }
  auto* info = new ClassInfo(r->mc_class_id, r->mc_properties, r->mc_class_name);
  pDROMA->keepClassInfo(info);
  for (const OwnClass& own : kOwnClasses) {
    if (std::strcmp(own.name, r->mc_class_name) != 0) continue;
    pDROMA->setDROMAclass(own.list, r->mc_class_id);
    info->setMyClass(true);
  }
  // Both maps get the same object, by id and by name, after it has been marked as an own class, so
  // either lookup leads to the same state.
  pDROMA->mapInsert(r->mc_class_id, info);
  pDROMA->mapInsert(std::string(r->mc_class_name), info);
  droma_trace(TR_INFO, 2, 1306, "QdefClsResp: class %s id 0x%x properties 0x%x", r->mc_class_name, r->mc_class_id,
              r->mc_properties);
}

// ---- node count ----

int NodeCntResp::processResponse() {
  const mc_enumerate_rsp_t* r = getResourceEnumeration(0);
  if (r == nullptr || r->mc_error.mc_errnum != 0) {
    err = true;
    droma_trace(TR_ERRORS, 1, 1307, "NodeCntResp: enumeration error 0x%x %s",
                r ? static_cast<unsigned>(r->mc_error.mc_errnum) : 0u, r ? text(r->mc_error.mc_error_msg) : "");
    return 0;
  }
  pItsDROMA->setNodeCnt(static_cast<int>(r->mc_count));
  return 0;
}

// ---- class attributes ----

int QryClsPAttrResp::processResponse() {
  const mc_class_query_rsp_1_t* r = getClassQuery(0);
  pCond->lock();
  if (r == nullptr || r->mc_error.mc_errnum != 0) {
    droma_trace(TR_ERRORS, 1, 1308, "QryClsPAttrResp: %s", r ? text(r->mc_error.mc_error_msg) : "no answer");
    pClass->setClsAttrAvail(false);
    pError.set(pkgError(15, 15, "QryClsPAttrResp::processResponse", __LINE__, __FILE__, nullptr, pClass->getClsName()));
  } else {
    for (uint32_t i = 0; i < r->mc_attr_count; ++i) {
      const mc_attribute_t& a = r->mc_attrs[i];
      pClass->applyClassAttr(pDROMA, a.mc_at_name, a.mc_at_dtype, a.mc_at_value);
    }
    pClass->setClsAttrAvail(true);
  }
  // One response settles this counter whatever it stood at. The availability flag is already set,
  // so the woken thread can tell usable attributes from a failed query.
  pCond->answer(CLS_ATTRS, true);
  pCond->unlock();
  return 0;
}

int QdefPAttrResp::processResponse() {
  uint32_t bits = 0;
  bool failed = false;
  for (unsigned i = 0; i < getResponseCount(); ++i) {
    const mc_qdef_pattr_rsp_t* d = getResp(i);
    if (d == nullptr || d->mc_error.mc_errnum != 0) {
      // One bad record discards the whole mask: with two good names and one failure, bits holds
      // the good ones but setAttrName is not called. An answer with no records is not a failure
      // and stores a mask of 0.
      failed = true;
      continue;
    }
    bits |= attrNameBit(d->mc_program_name);
  }
  pCond->lock();
  if (failed) {
    pError.set(pkgError(16, 16, "QdefPAttrResp::processResponse", __LINE__, __FILE__, nullptr, pClass->getClsName()));
    pClass->setAttrNameAvail(false);
  } else {
    pClass->setAttrName(bits);
  }
  pCond->answer(PATTR_NAMES, true);
  pCond->unlock();
  return 0;
}

int QdefDAttrRespBase::processResponse() {
  bool found = false;
  for (unsigned i = 0; i < getResponseCount(); ++i) {
    const mc_qdef_dattr_rsp_t* d = getResp(i);
    if (d != nullptr && d->mc_error.mc_errnum == 0 && d->mc_program_name != nullptr &&
        std::strcmp(d->mc_program_name, its_Attr) == 0) {
      found = true;
    }
  }
  pCond->lock();
  record(found);
  pClass->setStateQueried(its_Bit);  // after the flag: a reader seeing the bit reads the flag
  pCond->answer(its_Counter, true);
  pCond->unlock();
  return 0;
}

void QdefDAttrResp::record(bool found) {
  pClass->setOpState(found);
  // Absence of this attribute is kept as an error for the waiter; the two overrides below only
  // record it in their flag.
  if (!found) pError.set(pkgError(116, 67, "QdefDAttrResp::processResponse", __LINE__, __FILE__, nullptr));
}

void QdefDAttrRBOQResp::record(bool found) { pClass->setOpQuorumState(found); }

void QdefDAttrHealthResp::record(bool found) { pClass->setHealthState(found); }

// ---- quorum type and peer domain ----

int QuorumTypeEvntRgstrResp::processResponse() {
  const mc_class_query_rsp_1_t* r = getClassQuery(0);
  const mc_attribute_t* a = r != nullptr && r->mc_error.mc_errnum == 0
                                ? findAttribute(r->mc_attrs, r->mc_attr_count, "QuorumType")
                                : nullptr;
  uint32_t type = NORMAL_MODE;
  pCond->lock();
  if (a == nullptr || !readNumber32(*a, &type) || type > PADOQ_MODE) {
    // readNumber32 may already have stored an out-of-range value in type, so the default has to be
    // put back.
    type = NORMAL_MODE;
    droma_trace(TR_INFO, 1, 1309,
                "QuorumTypeEvntRgstrResp: quorum type not known (configuration manager not running, "
                "QuorumType not supported or out of range): %s",
                r ? text(r->mc_error.mc_error_msg) : "no answer");
  }
  pDROMA->setQuorumType(static_cast<quorum_type_t>(type));
  droma_trace(TR_INFO, 1, 1310, "                 quorumType = %s (%d)", pDROMA->getQuorumTypeStr(type),
              static_cast<int>(type));
  pCond->answer(0);
  pCond->unlock();
  return 0;
}

int PeerDomainEvntRgstrResp::processResponse() {
  const mc_reg_rsp_t* r = getRegistration(0);
  pCond->lock();
  if (r == nullptr || r->mc_error.mc_errnum != 0) {
    droma_trace(TR_ERRORS, 1, 1311, "PeerDomainEvntRgstrResp: registration refused: %s",
                r ? text(r->mc_error.mc_error_msg) : "no answer");
    // Marks the registration as answered with id 0, so RmcExchange::abandon can release its
    // callback at once and without an unregister request.
    noteAnswer(0);
  } else {
    id = r->mc_registration_id;
    noteAnswer(id);
  }
  pCond->answer(0);
  pCond->unlock();
  return 0;
}
