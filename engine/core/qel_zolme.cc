/*
 * Builds and tears down the engine's process-wide objects and turns plain C calls into
 * instructions run on one interpreter and one context. Text parameters are wrapped in small
 * stack-built holders that look like work-item data, the interpreter reads them, and finish() then
 * collects the return code and clears it for the next call. Binary work items take another path:
 * they are preprocessed into an input message, their MAIN procedure runs, and the end step
 * evaluates the structure, writes the response and resets the context. The operations share the
 * context, so selections made by one are seen by the next until that reset.
 */
#include "engine/core/qel_zolme.h"

#include <cstring>

#include "engine/core/qel_admin_structure.h"
#include "engine/core/qel_structure_history.h"
#include "engine/core/qel_structure_procedure.h"
#include "engine/dv/qel_out_msg.h"
#include "engine/pcode/qel_pcode_context.h"


namespace {

using DV = QelDataVector;

// A small dictionary beside the parameter words: each string of a holder points at one run-time
// entry whose text is the caller's (not copied) and whose handle stays unset, so the instruction
// routines read it as text (the context is in local-procedure mode).
template <unsigned N>
class ParmDictionary {
 public:
  // Index 0 also gets an entry, although the holders below bind their text at index 1; entry 0
  // stays all null. With N = 1 the dictionary therefore counts two entries.
  ParmDictionary() {
    dictionary()->uNumOfEntries = N + 1;
    for (unsigned i = 0; i <= N; ++i) dictionary()->setRuntimeEntry(i, &iv_entries[i]);
  }
  // The words refer to iv_entries of this same object, so a copied dictionary would still refer to
  // the entries of its source.
  ParmDictionary(const ParmDictionary&) = delete;
  ParmDictionary& operator=(const ParmDictionary&) = delete;
  // The index must not exceed N. Binding the same index again replaces the text, which lets one
  // holder serve a whole loop. Only the pointer is kept, so the text must stay valid until the
  // instruction has run.
  void bind(DV::String& s, unsigned i, const char* text) {
    iv_entries[i] = {text, nullptr};
    s.setEntryOffset(dictionary(), i);
  }

 private:
  DV::Dictionary* dictionary() { return reinterpret_cast<DV::Dictionary*>(iv_words); }
  // Four bytes for the entry count and eight for each entry: with N = 1 that is 4 + 8 * 2 = 20
  // bytes, zeroed at first.
  alignas(8) unsigned char iv_words[4 + 8 * (N + 1)] = {};
  DV::Dictionary::RuntimeEntry iv_entries[N + 1] = {};
};

// A negative number wraps instead of failing: -1 becomes the largest unsigned value.
unsigned toUnsigned(int v) { return unsigned(v); }

}  // namespace

// Holds one text for the length of one instruction. The string refers to the dictionary beside it,
// so the holder must be alive while the instruction reads get().
class Qel_ZOLME::StringParm {
 public:
  explicit StringParm(const char* text) { iv_dictionary.bind(iv_string, 1, text); }
  const DV::String& get() const { return iv_string; }

 private:
  ParmDictionary<1> iv_dictionary;
  DV::String iv_string;
};

// An array of exactly one string. The cast in get() relies on the struct having the layout of the
// engine's array type, the count first and the element right after it, so the order of these
// fields must not change.
class Qel_ZOLME::StringArrayParm {
 public:
  explicit StringArrayParm(const char* text = nullptr) { set(text); }
  void set(const char* text) { iv_dictionary.bind(iv_array.str, 1, text); }
  const DV::ArrayOfStrings* get() const { return reinterpret_cast<const DV::ArrayOfStrings*>(&iv_array); }

 private:
  ParmDictionary<1> iv_dictionary;
  struct {
    unsigned count = 1;
    DV::String str;
  } iv_array;
};

// A one-element array like StringArrayParm, but the name is bound only by set(), so call set()
// before get(). The value sits in the element itself and needs no dictionary entry.
class Qel_ZOLME::NumVarArrayParm {
 public:
  void set(const char* id, unsigned value) {
    iv_dictionary.bind(iv_array.var.strId, 1, id);
    iv_array.var.uValue = value;
  }
  const DV::ArrayOfNumVars* get() const { return reinterpret_cast<const DV::ArrayOfNumVars*>(&iv_array); }

 private:
  ParmDictionary<1> iv_dictionary;
  struct {
    unsigned count = 1;
    QelDvNumVar var;
  } iv_array;
};

// One relationship name with its direction. As with NumVarArrayParm, set() must come before get(),
// and the direction is passed on as given.
class Qel_ZOLME::RelSpecArrayParm {
 public:
  void set(const char* id, int dir) {
    iv_dictionary.bind(iv_array.spec.strId, 1, id);
    iv_array.spec.nDir = dir;
  }
  const DV::ArrayOfRelSpecs* get() const { return reinterpret_cast<const DV::ArrayOfRelSpecs*>(&iv_array); }

 private:
  ParmDictionary<1> iv_dictionary;
  struct {
    unsigned count = 1;
    QelDvRelSpec spec;
  } iv_array;
};

// --- construction ---------------------------------------------------------------------------------

Qel_ZOLME_Base::Qel_ZOLME_Base() {
  QelPCode::setupPreprocessor();
  QelPCode::setupExecutive();
  QelPCode::setupDumper();
  // Every procedure the engine reads is a structure procedure, so any can become global.
  DV::InpMsg::setLocalProcedureFactory(QelStructure::getProcedureFactory());
  // The administration structure owns the persistent storage the structure's objects live in.
  QelAdmStructure::createInstance();
  QelStructure::createInstance();
  // Tracking belongs to the dictionary of this one structure, so reinit() has to switch it on
  // again for the structure it builds.
  QelStructure::current->dictionary()->enableUsageTracking(1);
}

// Runs the construction backwards. The structure goes before the administration structure because
// its objects live in the storage owned there.
Qel_ZOLME_Base::~Qel_ZOLME_Base() {
  QelStructure::destroyInstance();
  QelAdmStructure::destroyInstance();
  QelPCode::cleanupDumper();
  QelPCode::cleanupExecutive();
  QelPCode::cleanupPreprocessor();
}

// The base has already created the structure, so its cluster name can be set in the body. The
// context takes the interpreter's address, which works because iv_interpreter is declared before
// iv_context in the class.
Qel_ZOLME::Qel_ZOLME()
    : iv_requestPart(std::make_unique<QelPart::Request>()),
      iv_interpreter(std::make_unique<QelStructure::UpdaterInterpreter>()),
      iv_context(std::make_unique<Context>(iv_interpreter.get())) {
  iv_context->setRunningLocalProcedure();
  // The global points into this object, so the destructor clears it before the queue is gone.
  gv_pAgentQueue = &iv_agentQueue;
  QelStructure::current->setClusterName("DROMA");
  cv_pCurrent = this;
}

Qel_ZOLME::~Qel_ZOLME() {
  // Configuration parts hold procedures in the request part and texts of the structure: they go
  // first.
  if (QelAdmStructure::current) QelAdmStructure::current->getConfigManager()->cleanupConfigParts();
  cv_pCurrent = nullptr;
  gv_pAgentQueue = nullptr;
  // The context was built on the interpreter's address, so it is destroyed first.
  iv_context.reset();
  // The structure's objects may still hold nodes of the request part (histories never do);
  // the part goes only after the structure in the base.
  iv_interpreter.reset();
  iv_agentQueue.clear();
}

void Qel_ZOLME::reinit() {
  QelImmStr::Handle* keep = QelStructure::current ? QelStructure::current->getClusterName().getHandle() : nullptr;
  // The name is copied as text while the old structure still exists. Without a structure or a name
  // the copy is empty and no name is set below; right after construction it is "DROMA", which the
  // new structure then gets again.
  const std::string name = keep ? QelImmStr::getText(keep).c_str() : "";
  // The old structure's objects leave the old storage before it goes; the new structure is
  // built in the new administration structure's storage.
  if (QelAdmStructure::current) QelAdmStructure::current->getConfigManager()->cleanupConfigParts();
  QelStructure::destroyInstance();
  QelAdmStructure::createInstance();
  QelStructure::createInstance();
  QelStructure::current->dictionary()->enableUsageTracking(1);
  // The cluster name is the bridge's; a new structure keeps it.
  if (!name.empty()) QelStructure::current->setClusterName(name.c_str());
}

// The code must be read before the reset, which clears it. Skipping this step after an instruction
// would let its code leak into the result of the next operation.
int Qel_ZOLME::finish() {
  const unsigned rc = iv_context->getRetCode();
  (void)iv_context->resetRetCode();
  return int(rc);
}

// --- instruction operations ---------------------------------------------------------------------

int Qel_ZOLME::Qel_Ins_Footprint(const char* szFootprint) {
  interpreter().footprint(iv_context.get(), szFootprint);
  return finish();
}

int Qel_ZOLME::Qel_Ins_Update_Configuration(const char* cfg_name, int mode) {
  StringParm name(cfg_name);
  interpreter().updateConfiguration(iv_context.get(), toUnsigned(mode), name.get());
  return finish();
}

int Qel_ZOLME::Qel_Ins_Complete_Configuration() {
  interpreter().completeConfiguration(iv_context.get());
  return finish();
}

int Qel_ZOLME::Qel_Ins_Delete_Configuration(const char* cfg_name) {
  StringParm name(cfg_name);
  interpreter().deleteConfiguration(iv_context.get(), name.get());
  return finish();
}

int Qel_ZOLME::Qel_Ins_Set_Cluster_Name(const char* cluster_name) {
  StringParm name(cluster_name);
  interpreter().setClusterName(iv_context.get(), name.get());
  return finish();
}

int Qel_ZOLME::Qel_Ins_Create_Group(const char* grp_type, const char* grp_name) {
  StringParm type(grp_type), name(grp_name);
  interpreter().createGroup(iv_context.get(), type.get(), name.get());
  return finish();
}

int Qel_ZOLME::Qel_Ins_Create_Resource(const char* res_name) {
  StringParm name(res_name);
  interpreter().createResource(iv_context.get(), name.get());
  return finish();
}

// No name is passed: what is deleted depends on what earlier operations left in the context.
int Qel_ZOLME::Qel_Ins_Delete_Resource() {
  interpreter().destroyResource(iv_context.get());
  return finish();
}

int Qel_ZOLME::Qel_Ins_Add_Relationship(const char* rel_name, const char* supp_res_name) {
  StringParm rel(rel_name), supp(supp_res_name);
  interpreter().addRelationship(iv_context.get(), rel.get(), supp.get());
  return finish();
}

// Any nonzero subrels counts as true.
int Qel_ZOLME::Qel_Ins_Remove_Relationship(const char* rel_name, const char* supp_res_name, int subrels) {
  StringParm rel(rel_name), supp(supp_res_name);
  interpreter().removeRelationship(iv_context.get(), rel.get(), supp.get(), subrels != 0);
  return finish();
}

int Qel_ZOLME::Qel_Ins_Add_Group_Member(const char* member_name) {
  StringArrayParm member(member_name);
  interpreter().addGroupMember(iv_context.get(), member.get());
  return finish();
}

// Runs one instruction per role and goes on after a failure. finish() clears the code each time,
// so the highest one is kept here: codes 0, 8 and 4 give 8. A null array or a count of zero runs
// nothing and returns 0.
int Qel_ZOLME::Qel_Ins_Link_To_Agent(const Qel_String_Array_Structure* roles) {
  int rc = 0;
  StringArrayParm role;
  for (int i = 0; roles && i < roles->number; ++i) {
    role.set(roles->values[i]);
    interpreter().linkToAgent(iv_context.get(), role.get());
    rc = std::max(rc, finish());
  }
  return rc;
}

// Same scheme as for the roles: a trigger that fails does not stop the later ones, and the worst
// code is returned.
int Qel_ZOLME::Qel_Ins_Link_To_Trigger(const Qel_String_Array_Structure* triggers) {
  int rc = 0;
  StringArrayParm trigger;
  for (int i = 0; triggers && i < triggers->number; ++i) {
    trigger.set(triggers->values[i]);
    interpreter().linkToTrigger(iv_context.get(), trigger.get());
    rc = std::max(rc, finish());
  }
  return rc;
}

int Qel_ZOLME::Qel_Ins_Clear_Resource_Selection() {
  interpreter().clearResourceSelection(iv_context.get());
  return finish();
}

int Qel_ZOLME::Qel_Ins_Add_By_Name(const Qel_String_Array_Structure* res_names) {
  int rc = 0;
  StringArrayParm name;
  for (int i = 0; res_names && i < res_names->number; ++i) {
    name.set(res_names->values[i]);
    interpreter().addByName(iv_context.get(), name.get());
    rc = std::max(rc, finish());
  }
  return rc;
}

// Several specifications become several instructions in array order, not one instruction with a
// longer list. The two numbers are the same for each of them.
int Qel_ZOLME::Qel_Ins_Add_By_Relationship(int fIncludingSubRels, int nDepth, const Qel_RelSpec_Array_Structure* rels) {
  int rc = 0;
  RelSpecArrayParm spec;
  for (int i = 0; rels && i < rels->number; ++i) {
    spec.set(rels->rel_specs[i].name, rels->rel_specs[i].int_dir);
    interpreter().addByRelationship(iv_context.get(), toUnsigned(fIncludingSubRels), toUnsigned(nDepth), spec.get());
    rc = std::max(rc, finish());
  }
  return rc;
}

// Each condition is its own instruction on the same context, so a later one starts from the
// selection the earlier one left.
int Qel_ZOLME::Qel_Ins_Filter_By_Variable_Values(const Qel_Num_Variable_Array_Structure* filter) {
  int rc = 0;
  NumVarArrayParm var;
  for (int i = 0; filter && i < filter->number; ++i) {
    var.set(filter->values[i].name, toUnsigned(filter->values[i].int_value));
    interpreter().filterByNumVariable(iv_context.get(), var.get());
    rc = std::max(rc, finish());
  }
  return rc;
}

namespace {
// The facade's request variables: one per entry of the array (none for a null array).
void addRequestVars(QelAgent::Request* request, void* param) {
  // The array arrives as an untyped pointer handed through addRequest. Its const was cast away for
  // that trip and is put back here.
  const auto* vars = static_cast<const Qel_Variable_Array_Structure*>(param);
  for (int i = 0; vars && i < vars->number; ++i) {
    request->addVariable(vars->values[i].name, toUnsigned(vars->values[i].int_value), vars->values[i].str_value);
  }
}
}  // namespace

int Qel_ZOLME::Qel_Ins_Add_Request(const char* type, const char* origin, const char*, int action, int priority,
                                   int modifiers, int timeout_date, int timeout_time,
                                   const Qel_Variable_Array_Structure* request_parms) {
  // This goes to the context directly and not through the interpreter, so the texts are passed
  // plain, without holders. The variables are supplied by the callback, which gets the array as
  // its argument.
  iv_context->addRequest(type, origin, toUnsigned(action), toUnsigned(priority), toUnsigned(modifiers),
                         toUnsigned(timeout_date), toUnsigned(timeout_time), &addRequestVars,
                         const_cast<Qel_Variable_Array_Structure*>(request_parms));
  return finish();
}

int Qel_ZOLME::Qel_Ins_Remove_Request(const char* type, const char* origin) {
  StringParm id(type), source(origin);
  interpreter().removeRequest(iv_context.get(), id.get(), source.get());
  return finish();
}

int Qel_ZOLME::Qel_Ins_Evaluate() {
  interpreter().evaluate(iv_context.get());
  // The mode is set again after the evaluation, so that the next operation's string parameters are
  // still read as texts.
  iv_context->setRunningLocalProcedure();
  return finish();
}

int Qel_ZOLME::Qel_Ins_Clear_Agent_Selection() {
  interpreter().clearAgentSelection(iv_context.get());
  return finish();
}

int Qel_ZOLME::Qel_Ins_Select_Agent(const char* agent_name) {
  StringParm name(agent_name);
  interpreter().selectAgentByName(iv_context.get(), name.get());
  return finish();
}

int Qel_ZOLME::defineSoftwareAgent(const char* agent_name) {
  StringParm name(agent_name);
  interpreter().createAgent(iv_context.get(), name.get());
  return finish();
}

// Writes to the trace only; the context's code is neither read nor reset.
int Qel_ZOLME::Qel_Debug_Dump_Selection() {
  iv_context->traceDumpSelectedResource();
  return 0;
}

QelResource* Qel_ZOLME::findResource(const char* res_name) { return QelStructure::current->locateResource(res_name); }

int Qel_ZOLME::forEachSelectedResource(SelectedResourceFunc callback, void* pParam) {
  return iv_context->forEachSelectedResource(callback, pParam);
}

int Qel_ZOLME::forEachGlobalHistoryMsg(QelStructure::HistoryCallback callback, void* pParam) {
  return QelStructure::current->forEachResourceHistoryMsg(nullptr, callback, pParam);
}

// --- work items --------------------------------------------------------------------------------

int Qel_ZOLME::Qel_Ins_End_Workitem(char** response, int* rsp_length, DV::InpMsg* pInpMsg) {
  QelStructure* s = QelStructure::current;
  // Stands in when the caller has no input message, as after a series of single instructions. It
  // is then attached to the context, and the context is reset below while this local object still
  // exists.
  DV::InpMsg local(iv_requestPart.get(), s->dictionary(), QelStructure::getProcedureFactory());
  DV::InpMsg* input = pInpMsg ? pInpMsg : &local;
  if (!pInpMsg) iv_context->setInpMsg(&local);
  s->evaluate(iv_context.get(), 1);
  iv_context->sendAgentProxyOutMsgs();
  // Read after the evaluation and the sending of messages, so codes set by either are included,
  // and before the reset that would lose them. The same value goes into the response and back to
  // the caller.
  const unsigned rc = iv_context->getRetCode();
  // Both pointers are needed for a response. If one is null, or there is no output message,
  // neither is written, so callers should preset them, as to null and 0.
  if (response && rsp_length) {
    if (DV::OutMsg* out = input->getOutMsg(1)) {
      if (pInpMsg) out->makeDump(iv_context.get());
      // The buffer is allocated with exactly this size, so nothing may be added to the message
      // between this line and externalize().
      const unsigned size = out->getExternalizedSize();
      *rsp_length = int(size);
      *response = new char[size];
      out->externalize(*response, rc, iv_context->getRetCodeReason());
    }
  }
  // Ends the selections of this work item. The mode has to be set after the reset, not before it,
  // to hold for the next operation.
  iv_context->reset();
  iv_context->setRunningLocalProcedure();
  return int(rc);
}

int Qel_ZOLME::executeWorkitem(void* buf, int length, char** response, int* rsp_length) {
  QelStructure* s = QelStructure::current;
  auto input = std::make_unique<DV::InpMsg>(iv_requestPart.get(), s->dictionary(), QelStructure::getProcedureFactory());
  // A zero or negative length is passed as 0, so -5 does not turn into a huge unsigned size.
  const unsigned len = length > 0 ? unsigned(length) : 0;
  if (input->preprocess(iv_context.get(), buf, len, "BIN-WORKITEM")) {
    // The lookup can give nothing, or a procedure of another type for which the cast yields null;
    // both are reported as a missing MAIN.
    auto* main = dynamic_cast<QelPCode::Procedure*>(input->locateProcedure("MAIN"));
    if (main) {
      iv_context->runMainProcedure(main);
      iv_context->setRunningLocalProcedure();
    } else {
      iv_context->setRetCode(DV::rcWorkItemError, DV::rsnProcedureNotFound, "MAIN");
    }
  }
  // Runs even when preprocessing failed or MAIN was not found, so the caller still gets the code
  // and the context is reset. The input message must live until this returns, since the response
  // is taken from it.
  const int rc = Qel_Ins_End_Workitem(response, rsp_length, input.get());
  input.reset();
  return rc;
}

// With nothing due the context is left untouched and 0 is returned. Otherwise a full end of work
// item runs without a response, which also drops the current selections, so do not call this
// between operations that build on one another.
int Qel_ZOLME::evaluateDueTimeouts() {
  if (!QelStructure::current->checkDueTimeouts()) return 0;
  return Qel_Ins_End_Workitem(nullptr, nullptr, nullptr);
}
