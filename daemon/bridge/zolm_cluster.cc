// The engine resource "Cluster": its creation and the global facts the deck's rules test
// (automation mode, quorum, RMC session, publishers, operational switches).
#include <cstdio>
#include <cstring>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/core/model_store.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

using namespace zolm;

// Looks the resource up without creating it: until initializeCluster has succeeded, callers get
// null and RC_SNO is raised.
QelResource* DROMA_ZOLM::clusterFor(const char* operation) {
  QelResource* cluster = my_zolme->findResource(name::Cluster);
  if (cluster == nullptr) {
    setRc(RC_SNO);
    log(operation, "Unable to find ZOLM resource for DROMA Cluster resource");
  }
  return cluster;
}

// Common opening of the setters below. Null means that the operation could not start, the
// synchronisation failed or the resource is missing; the callers then return my_rc, which holds
// the reason.
QelResource* DROMA_ZOLM::clusterUpdate(const char* operation) {
  if (!startOperation(operation) || !syncFor(operation)) return nullptr;
  return clusterFor(operation);
}

ZOLM_RC DROMA_ZOLM::initializeCluster() {
  if (!startOperation("InitializeCluster")) return my_rc;
  log("InitializeCluster called");
  char* agentRole[] = {const_cast<char*>(name::CMObserver)};
  const Qel_String_Array_Structure roles{1, agentRole};
  // The chain stops at the first call that fails. Its order matters: the agent selected here is
  // the one Link_To_Agent uses further down, as that call is given roles only. The resource is
  // declared under a source other than that of the resource trees, so a complete update in
  // syncFull does not delete it for not being declared again.
  if (!engineOk(my_zolme->Qel_Ins_Set_Cluster_Name(my_store->context().gMyClusterName), "InitializeCluster: Set_Cluster_Name") ||
      !engineOk(my_zolme->Qel_Ins_Clear_Agent_Selection(), "InitializeCluster: Clear_Agent_Selection") ||
      !engineOk(my_zolme->Qel_Ins_Select_Agent(name::Agent), "InitializeCluster: Select_Agent") ||
      !engineOk(my_zolme->Qel_Ins_Clear_Resource_Selection(), "InitializeCluster: Clear_Resource_Selection") ||
      !engineOk(my_zolme->Qel_Ins_Update_Configuration(name::SourceConfig, CompleteUpdate),
                "InitializeCluster: Update_Configuration") ||
      !engineOk(my_zolme->Qel_Ins_Create_Resource(name::Cluster),
                "InitializeCluster: Unable to create ZOLM resource for DROMA Cluster resource")) {
    return my_rc;
  }
  // Looked up directly and not through clusterFor: a resource missing straight after its creation
  // is raised as RC_OH_NO, not RC_SNO.
  QelResource* cluster = my_zolme->findResource(name::Cluster);
  if (cluster == nullptr) {
    setRc(RC_OH_NO);
    log("InitializeCluster: Still unable to find ZOLM resource for DROMA Cluster resource");
    return my_rc;
  }
  // No daemon object stands behind the cluster, so all six pointers are null. The buffer would
  // also hold six full 64-bit pointers: 6 * 18 characters, 5 blanks and the terminator make 114.
  char pointers[128];
  std::snprintf(pointers, sizeof(pointers), "%p %p %p %p %p %p", nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr);
  cluster->setVar(var::ConfigPointer, 0, pointers);
  cluster->setVarInt(var::ConfigToken, static_cast<unsigned>(config_token));
  cluster->setVar(var::ResourceNature, nature::Cluster, "Cluster resource");
  // Mode, session and quorum start at their most restrictive values; startZOLM, setSession and
  // setQuorum change them later, each on its own.
  cluster->setVar(var::FlagMode, mode::Offline, "Initially offline");
  cluster->setVar(var::FlagSession, session::Out, "Initially out of session");
  cluster->setVar(var::FlagQuorum, quorum::Lost, "Initially out of quorum");
  cluster->setVar(var::StatusReported, observed::Available, "Online");
  cluster->setVar(var::ReportedUnknown, 0, "Known status");
  cluster->setVar(var::DesiredDefault, 1, "Cluster Nominal State: Online");
  cluster->setVar(var::ResourceMandatory, 1, "Clusters are always mandatory");
  cluster->setVar(var::ResourceControllable, 1, "Clusters are never controllable");
  cluster->setVar(var::StatusBinding, binding::Bound, "Clusters are always bound");
  if (!engineOk(my_zolme->Qel_Ins_Link_To_Agent(&roles), "InitializeCluster: Link_To_Agent") ||
      !engineOk(my_zolme->Qel_Ins_Complete_Configuration(), "InitializeCluster: Complete_Configuration")) {
    return my_rc;
  }
  log("InitializeCluster finished");
  eventlog("DROMA ZOLM Cluster initialization complete.");
  return my_rc;
}

ZOLM_RC DROMA_ZOLM::startZOLM() {
  QelResource* cluster = clusterUpdate("StartZOLM");
  if (cluster == nullptr) return my_rc;
  cluster->setVar(var::FlagMode, mode::Running, "Ready to issue orders");
  eventlog("*** DROMA_ZOLM Started ***");
  return my_rc;
}

// Both forms only set the mode variable, and each overwrites the mode startZOLM set. A delayed
// stop stays in DelayedShutdown until another call changes the mode; nothing here moves it on to
// Offline.
ZOLM_RC DROMA_ZOLM::stopZOLM(bool delayed) {
  QelResource* cluster = clusterUpdate("StopZOLM");
  if (cluster == nullptr) return my_rc;
  if (delayed) {
    cluster->setVar(var::FlagMode, mode::DelayedShutdown, "Delayed Shutdown started");
    eventlog("*** Cluster shutdown initiated ***");
  } else {
    cluster->setVar(var::FlagMode, mode::Offline, "Stopped");
    eventlog("*** DROMA_ZOLM Stopped ***");
  }
  return my_rc;
}

// in_quorum takes precedence: with both arguments true the state is Achieved, and in_pending only
// tells Pending from Lost once quorum is gone.
ZOLM_RC DROMA_ZOLM::setQuorum(bool in_quorum, bool in_pending) {
  QelResource* cluster = clusterUpdate("SetQuorum");
  if (cluster == nullptr) return my_rc;
  if (in_quorum) {
    cluster->setVar(var::FlagQuorum, quorum::Achieved, "Quorum achieved");
    eventlog("*** In Quorum ***");
  } else if (in_pending) {
    cluster->setVar(var::FlagQuorum, quorum::Pending, "Quorum lost, pending");
    eventlog("*** Out of Quorum (pending) ***");
  } else {
    cluster->setVar(var::FlagQuorum, quorum::Lost, "Quorum lost");
    eventlog("*** Out of Quorum ***");
  }
  return my_rc;
}

ZOLM_RC DROMA_ZOLM::setSession(bool in_session) {
  QelResource* cluster = clusterUpdate("SetSession");
  if (cluster == nullptr) return my_rc;
  if (in_session) {
    cluster->setVar(var::FlagSession, session::In, "In session with RMC");
    eventlog("*** In Session ***");
  } else {
    cluster->setVar(var::FlagSession, session::Out, "Out of session with RMC");
    eventlog("*** Out of Session ***");
  }
  return my_rc;
}

ZOLM_RC DROMA_ZOLM::setOperationalFlags(uint32_t flags) {
  QelResource* cluster = clusterUpdate("SetOperationalFlags");
  if (cluster == nullptr) return my_rc;
  // The low byte is the code version and the next byte the tracing level: flags 0x0302 gives
  // version 2 and level 3. Higher bits are ignored.
  const uint32_t codeVersion = flags & 0xFF;
  const uint32_t tracingLevel = (flags >> 8) & 0xFF;
  cluster->setVar(var::CodeVersion, codeVersion, "Ready to issue orders");
  cluster->setVar(var::TracingLevel, tracingLevel, "Ready to trace");
  eventlog("SetOperationalFlags: code version", static_cast<long>(codeVersion));
  eventlog("SetOperationalFlags: tracing level", static_cast<long>(tracingLevel));
  return my_rc;
}

// Matches substrings, so any separator between the names will do, but case counts. "ALL,RMC" sets
// both bits; "NONE" and null give 0.
uint32_t DROMA_ZOLM::publisherBits(const char* names) {
  if (names == nullptr) return 0;
  uint32_t bits = 0;
  if (std::strstr(names, "ALL") != nullptr) bits |= publish::All;
  if (std::strstr(names, "RMC") != nullptr) bits |= publish::Rmc;
  return bits;
}

ZOLM_RC DROMA_ZOLM::setPublishers(const char* names) {
  if (!startOperation("SetPublisher")) return my_rc;
  // Found before anything is changed: without the cluster resource, sv_pubs and the publisher keep
  // their former setting. Unlike the other setters, this one does not synchronise first.
  QelResource* cluster = clusterFor("SetPublisher");
  if (cluster == nullptr) return my_rc;
  // Null and empty both become "NONE", which yields no bits and gives the publisher, the variable
  // and the event log a readable text.
  const char* text = names != nullptr && *names != '\0' ? names : "NONE";
  const uint32_t bits = publisherBits(text);
  // Kept even when there is no publisher object to tell.
  sv_pubs = bits;
  if (sv_droma_pub != nullptr) sv_droma_pub->setPublishers(bits, text);
  cluster->setVar(var::FlagPublish, bits, text);
  eventlog("SetPublisher", text);
  return my_rc;
}
