// Enumeration and selection of the four policy classes, and the validation of handles.
#include <string>
#include <vector>

#include "daemon/classes/policy_class.h"
#include "daemon/classes/redirection.h"
#include "daemon/classes/replace_select.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/policy_replacement.h"
#include "daemon/core/replace_info.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_tree.h"

namespace {

// How a class lists its resources while a whole policy is being replaced.
enum class StagedSelect { NONE, MANAGED_RESOURCE, NAME };
// The two switches are independent: staged routes the plain enumeration and select routes the one
// with a selection string, so a class can serve its staged definitions to one and its registry
// rows to the other.
struct EnumerationRow {
  ClassIndex classIndex;
  bool staged;          // enumerateResources lists the staged definitions
  const char* traced;   // the kind named in the trace of each staged entry
  StagedSelect select;  // how enumerateSelectResources reads the selection string
};
// During a replacement all four classes list their staged definitions, but only the first two read
// a selection string against them. A relationship or resource group selection still goes to the
// registry. The last row doubles as the fallback of rowOf, so the order matters.
constexpr EnumerationRow kEnumeration[] = {
    {MANAGEDRESOURCE_CLASS_INDEX, true, "MR", StagedSelect::MANAGED_RESOURCE},
    {EQUIVALENCY_CLASS_INDEX, true, "EQU", StagedSelect::NAME},
    {MANAGEDRELATIONSHIP_CLASS_INDEX, true, "REL", StagedSelect::NONE},
    {RESOURCEGROUP_CLASS_INDEX, true, "RG", StagedSelect::NONE},
};

// An index that no row carries gets the entry at position 3, the resource group row, so callers
// always have a row to read. Appending or reordering rows changes which one that is.
const EnumerationRow& rowOf(ClassIndex index) {
  for (const EnumerationRow& row : kEnumeration) {
    if (row.classIndex == index) return row;
  }
  return kEnumeration[3];
}

// The staged paths dereference policyReplacement without a null test of their own; they rely on
// this check having passed in the caller.
bool replacing(const DaemonContext& context) {
  const PolicyReplacement* replace = policyReplacement(context);
  return replace != nullptr && replace->isInReplaceConfigMode();
}

// A null name must not reach the %s of a trace.
const char* nameOf(const ReplaceInfo* info) { return info->pName != nullptr ? info->pName : ""; }

// Releases a row result and a selection table when it goes.
struct Selection {
  // With owned false the table is the class's own from getTable and is left open; only a table
  // made by a selection is closed.
  qopl_rmf::RMTree* tree = nullptr;
  qopl_rmf::RMCachedTable* table = nullptr;
  bool owned = false;
  qopl_rmf::RMTableResult* rows = nullptr;
  ~Selection() {
    // The rows go back through the table that produced them, so this has to come before the table
    // is closed.
    if (rows != nullptr) table->releaseResult(rows);
    if (owned && tree != nullptr) tree->closeTable(table);
  }
};

}  // namespace

void PolicyRccp::enumerateResources(qopl_rmf2v::RMEnumResourcesResponse* response) {
  const EnumerationRow& row = rowOf(getTables().classIndex);
  if (row.staged && replacing(context())) return enumerateStaged(response);
  // Null means no selection at all, so every row of the class table is read.
  enumerateRegistry(response, nullptr);
}

void PolicyRccp::enumerateSelectResources(qopl_rmf2v::RMEnumResourcesResponse* response, const char* select) {
  const EnumerationRow& row = rowOf(getTables().classIndex);
  if (row.select != StagedSelect::NONE && replacing(context())) return selectStaged(response, select);
  // A missing selection string is turned into a non-null text, because enumerateRegistry takes
  // null as a request for the unfiltered table.
  enumerateRegistry(response, select != nullptr ? select : "");
}

void PolicyRccp::enumerateRegistry(qopl_rmf2v::RMEnumResourcesResponse* response, const char* select) {
  try {
    // Declared inside the try block, so the rows and any selection table are released before the
    // catch block answers or the response is completed.
    Selection s;
    s.table = getTable();
    if (s.table == nullptr) throw qopl_rmf::RMOperError("enumerateResources", __LINE__, __FILE__, "getTable", 0);
    const char* const key[] = {RESOURCE_KEY_COLUMN};
    if (select != nullptr) {
      s.tree = getRmcp() != nullptr ? getRmcp()->getTree() : nullptr;
      s.table = s.table->selectBySelectString(select, key, 1);
      // Set only after the selection has succeeded. If selectBySelectString throws, s.table is
      // still the class's own table and the destructor must not close it.
      s.owned = true;
    }
    s.rows = s.table->selectAll();
    // A null result counts as no rows, and the request then completes without entries.
    for (unsigned k = 0; s.rows != nullptr && k < s.rows->getRowCount(); ++k) {
      zq_value_t handle{};
      zq_value_t* slot[] = {&handle};
      zq_data_type_t type = ZQ_NONE;
      s.table->readRow(s.rows, k, key, slot, 1, &type);
      // The handle belongs to the value that readRow returned, so it is answered before that value
      // is freed. A value of another type is freed without an answer.
      if (type == ZQ_RSRC_HANDLE_PTR) response->EnumerateResourcesResponse(handle.ptr_rsrc_handle);
      zq_free_value(type, handle);
    }
  } catch (const std::exception& e) {
    droma_trace(TR_EXCEPTIONS, 1, 3160, "%s::enumerateResources() %s", getClassName(), e.what());
    cu_error_t* error = qopl_rmf::RMMapExceptionToError(e);
    // Entries sent before the exception stay sent. The error completion takes the place of
    // ResponseComplete, and the return below keeps the request from being completed twice.
    response->ResponseCompleteError(error);
    cu_rel_error_1(error);
    return;
  }
  response->ResponseComplete();
}

void PolicyRccp::enumerateStaged(qopl_rmf2v::RMEnumResourcesResponse* response) {
  // When this returns true, nothing more is sent from here, not even the completion.
  if (redirectWhenNeeded(getDROMA(), response, RequestKind::ENUMERATION, "enumerateResources()")) return;
  const EnumerationRow& row = rowOf(getTables().classIndex);
  // A walk of its own over the staged names; an abort frees no record before the walk ends.
  PolicyReplacement& replace = *policyReplacement(context());
  auto hold = replace.holdReplacement();
  for (const std::string& name : replace.stagedNames(its_Entity)) {
    ReplaceInfo* info = replace.findReplaceInfoMap(its_Entity, name);
    // A name without a record is skipped here, whereas selectStaged answers such a name with a
    // null handle.
    if (info == nullptr) continue;
    droma_trace(TR_INFO, 2, 3161, "Enumerate %s Info: Name- %s", row.traced, nameOf(info));
    response->EnumerateResourcesResponse(&info->rh);
  }
  response->ResponseComplete();
}

// Equivalencies are looked up by name. Managed resources are looked up by their ManagedResource
// values or, failing those, by group through MemberOf. The handles sent point into the staged
// records, which is why the hold is taken before the first lookup.
void PolicyRccp::selectStaged(qopl_rmf2v::RMEnumResourcesResponse* response, const char* select) {
  if (redirectWhenNeeded(getDROMA(), response, RequestKind::ENUMERATION, "enumerateSelectResources()")) return;
  const RMPersAttrDefs* attrs = getTables().def->pPersResAttrs;
  PolicyReplacement& replace = *policyReplacement(context());
  auto hold = replace.holdReplacement();
  std::string_view text = select != nullptr ? select : "";
  if (rowOf(getTables().classIndex).select == StagedSelect::NAME) {
    for (const std::string& name : replaceSelectValues(text, attrs[2].pName, false)) {
      ReplaceInfo* info = replace.findReplaceInfoMap(its_Entity, name);
      if (info != nullptr) droma_trace(TR_INFO, 2, 3162, "EnumerateSelectString:Get EQ : Name- %s", nameOf(info));
      // Each requested name gets an answer, with a null handle when nothing is staged under it.
      response->EnumerateResourcesResponse(info != nullptr ? &info->rh : nullptr);
    }
    return response->ResponseComplete();
  }
  std::vector<std::string> managed = replaceSelectValues(text, attrs[2].pName, true);  // ManagedResource
  for (const std::string& value : managed) {
    droma_trace(TR_INFO, 2, 3163, "Enumselect:   str-%s", value.c_str());
    ReplaceInfo* info = replace.findReplaceInfoMap(its_Entity, value);
    if (info != nullptr) droma_trace(TR_INFO, 2, 3164, "EnumerateSelectString:MR : Name- %s", nameOf(info));
    response->EnumerateResourcesResponse(info != nullptr ? &info->rh : nullptr);
  }
  // MemberOf is consulted only when the string gave no ManagedResource value; if it names both,
  // the group part is ignored.
  std::vector<std::string> group = managed.empty() ? replaceSelectValues(text, attrs[4].pName, false)  // MemberOf
                                                   : std::vector<std::string>{};
  // Fetched once for all groups, and not at all when no group was asked for.
  const std::vector<std::string> staged = group.empty() ? std::vector<std::string>{} : replace.stagedNames(its_Entity);
  for (const std::string& name : group) {
    for (const std::string& stagedName : staged) {
      ReplaceInfo* info = replace.findReplaceInfoMap(its_Entity, stagedName);
      if (info == nullptr) continue;
      bool member = info->pRg != nullptr && name == info->pRg;
      if (member) droma_trace(TR_INFO, 2, 3165, "Enumerate MR Info: Name- %s", nameOf(info));
      // One answer goes out for each pair of group and staged record, null where the record is not
      // a member. Two groups and three staged resources give six answers, of which at most three
      // carry a handle if the two group names differ.
      response->EnumerateResourcesResponse(member ? &info->rh : nullptr);
    }
  }
  response->ResponseComplete();
}

// Answers each handle in request order, with a null error when this class has a control point for
// it. A null array gives only the completion.
void PolicyRccp::validateResourceHandles(qopl_rmf2v::RMValidateResourceHandlesResponse* response,
                                         const zq_resource_handle_t* handles, unsigned count) {
  for (unsigned k = 0; handles != nullptr && k < count; ++k) {
    cu_error_t* error = findRcpByHandle(&handles[k]) != nullptr
                            ? nullptr
                            : pkgCommonError(0x10008, "validateResourceHandles", __LINE__, __FILE__, nullptr);
    response->ValidateResourceHandlesResponse(&handles[k], error);
    cu_rel_error_1(error);
  }
  response->ResponseComplete();
}
