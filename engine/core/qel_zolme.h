// Qel_ZOLME: the one object through which the engine bridge drives the automation engine.
// Creating it builds the engine (instruction maps, structure, agent queue, the per-work-item
// part, one updater interpreter with its context); every other operation runs one engine
// instruction on that context with plain texts and numbers, runs a whole binary work item, or
// ends a work item and returns the engine's response.
// Threads: not thread-safe; the caller brackets every sequence of calls with the engine lock
// (Qel_Lock). One facade exists per process (the engine's singletons are process-wide).
// Every operation's code (0, 4, 8, 12) is [[nodiscard]]; the walks (forEach*) only say whether
// their callback let them finish.
// Invariants: between operations the context holds code 0 and is in local-procedure mode (its
// string parameters are read as texts); its selections carry over to the next operation until
// a work item ends.
#pragma once

#include <deque>
#include <memory>

#include "engine/agent/qel_agent_queue.h"
#include "engine/core/qel_interpreters.h"
#include "engine/core/qel_structure.h"

struct Qel_String_Array_Structure {
  int number;
  char** values;
};
struct Qel_Variable_Structure {
  char* name;
  int int_value;
  char* str_value;
};
struct Qel_Variable_Array_Structure {
  int number;
  Qel_Variable_Structure* values;
};
struct Qel_Num_Variable_Structure {
  char* name;
  int int_value;
};
struct Qel_Num_Variable_Array_Structure {
  int number;
  Qel_Num_Variable_Structure* values;
};
struct Qel_RelSpec_Structure {
  char* name;
  int int_dir;
};
struct Qel_RelSpec_Array_Structure {
  int number;
  Qel_RelSpec_Structure* rel_specs;
};

// Sets up and tears down the engine-wide singletons: the p-code maps and the structure.
class Qel_ZOLME_Base {
 public:
  Qel_ZOLME_Base();
  ~Qel_ZOLME_Base();
  Qel_ZOLME_Base(const Qel_ZOLME_Base&) = delete;
  Qel_ZOLME_Base& operator=(const Qel_ZOLME_Base&) = delete;
};

class Qel_ZOLME : public Qel_ZOLME_Base {
 public:
  // The orders the engine produced, read by the bridge after each work item.
  using AgentQueue = ::AgentQueue;
  using Context = QelStructure::UpdaterInterpreter::Context;
  using SelectedResourceFunc = int (*)(QelResource*, void*);

  Qel_ZOLME();
  ~Qel_ZOLME();

  // Instruction operations: each returns the context's code and resets code and reason.
  [[nodiscard]] int Qel_Ins_Footprint(const char* szFootprint);
  [[nodiscard]] int Qel_Ins_Update_Configuration(const char* cfg_name, int mode);
  [[nodiscard]] int Qel_Ins_Complete_Configuration();
  [[nodiscard]] int Qel_Ins_Delete_Configuration(const char* cfg_name);
  [[nodiscard]] int Qel_Ins_Set_Cluster_Name(const char* cluster_name);
  [[nodiscard]] int Qel_Ins_Create_Group(const char* grp_type, const char* grp_name);
  [[nodiscard]] int Qel_Ins_Create_Resource(const char* res_name);
  [[nodiscard]] int Qel_Ins_Delete_Resource();
  [[nodiscard]] int Qel_Ins_Add_Relationship(const char* rel_name, const char* supp_res_name);
  [[nodiscard]] int Qel_Ins_Remove_Relationship(const char* rel_name, const char* supp_res_name, int subrels);
  [[nodiscard]] int Qel_Ins_Add_Group_Member(const char* member_name);
  [[nodiscard]] int Qel_Ins_Link_To_Agent(const Qel_String_Array_Structure* roles);
  [[nodiscard]] int Qel_Ins_Link_To_Trigger(const Qel_String_Array_Structure* triggers);
  [[nodiscard]] int Qel_Ins_Clear_Resource_Selection();
  [[nodiscard]] int Qel_Ins_Add_By_Name(const Qel_String_Array_Structure* res_names);
  [[nodiscard]] int Qel_Ins_Add_By_Relationship(int fIncludingSubRels, int nDepth, const Qel_RelSpec_Array_Structure* rels);
  [[nodiscard]] int Qel_Ins_Filter_By_Variable_Values(const Qel_Num_Variable_Array_Structure* filter);
  [[nodiscard]] int Qel_Ins_Add_Request(const char* type, const char* origin, const char* description, int action, int priority,
                          int modifiers, int timeout_date, int timeout_time,
                          const Qel_Variable_Array_Structure* request_parms);
  [[nodiscard]] int Qel_Ins_Remove_Request(const char* type, const char* origin);
  [[nodiscard]] int Qel_Ins_Evaluate();
  [[nodiscard]] int Qel_Ins_Clear_Agent_Selection();
  [[nodiscard]] int Qel_Ins_Select_Agent(const char* agent_name);
  [[nodiscard]] int defineSoftwareAgent(const char* agent_name);
  [[nodiscard]] int Qel_Debug_Dump_Selection();
  [[nodiscard]] QelResource* findResource(const char* res_name);
  int forEachSelectedResource(SelectedResourceFunc callback, void* pParam);
  int forEachGlobalHistoryMsg(QelStructure::HistoryCallback callback, void* pParam);

  [[nodiscard]] int Qel_Ins_Start_Workitem() { return 0; }
  // Ends the work item: the evaluation with the end-of-work-item steps, events to the bridge,
  // and, when asked and written, the response (array new; the caller frees it with delete[]).
  [[nodiscard]] int Qel_Ins_End_Workitem(char** response, int* rsp_length, QelDataVector::InpMsg* pInpMsg);
  // Runs one binary work item ("BIN-WORKITEM") and ends it.
  [[nodiscard]] int executeWorkitem(void* buf, int length, char** response, int* rsp_length);

  // Due timeouts: when the earliest pending timeout has fallen due, runs an evaluation so that
  // it fires (the passing of time alone sets nothing in the structure). Returns the code.
  [[nodiscard]] int evaluateDueTimeouts();

  AgentQueue& agentQueue() { return iv_agentQueue; }
  Context& getContext() { return *iv_context; }
  // A new empty structure; the cluster name stays.
  void reinit();

  static Qel_ZOLME* getCurrent() { return cv_pCurrent; }

 private:
  class StringParm;
  class StringArrayParm;
  class NumVarArrayParm;
  class RelSpecArrayParm;
  [[nodiscard]] int finish();
  QelStructure::UpdaterInterpreter& interpreter() { return *iv_interpreter; }

  AgentQueue iv_agentQueue;
  std::unique_ptr<QelPart::Request> iv_requestPart;
  std::unique_ptr<QelStructure::UpdaterInterpreter> iv_interpreter;
  std::unique_ptr<Context> iv_context;
  static inline Qel_ZOLME* cv_pCurrent = nullptr;
};

