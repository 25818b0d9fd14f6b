// The chain of declared trees: defining or deleting a tree only changes the chain; Sync_Config
// declares every tree of the chain again in one complete update of "DROMA Resources", so the
// engine deletes whatever was not declared again.
#include <cstdio>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "engine/core/qel_zolme.h"

DROMA_ZOLM::Configuration::~Configuration() {
  if (!committed && root != nullptr) root->inUse(false);
  root = nullptr;
  if (prev != nullptr) {
    prev->next = nullptr;
    prev = nullptr;
  }
  // The entries after this one go with it, one after the other (no recursion over a long chain).
  Configuration* rest = next;
  next = nullptr;
  while (rest != nullptr) {
    Configuration* after = rest->next;
    rest->prev = nullptr;
    rest->next = nullptr;
    delete rest;
    rest = after;
  }
}

ZOLM_RC DROMA_ZOLM::Add_Configuration(ResBase* root) {
  if (root == nullptr) {
    log("Add_Configuration: no tree given");
    return RC_OK;
  }
  if (Find_Config(root) == nullptr) {
    auto* entry = new Configuration(root);
    entry->next = config_chain;
    if (config_chain != nullptr) config_chain->prev = entry;
    config_chain = entry;
    root->inUse(true);
  }
  config_sync_needed = true;
  return RC_OK;
}

ZOLM_RC DROMA_ZOLM::Delete_Configuration(ResBase* root) {
  Configuration* entry = Find_Config(root);
  if (entry == nullptr) return RC_OK;
  if (entry->prev != nullptr) {
    entry->prev->next = entry->next;
  } else {
    config_chain = entry->next;
  }
  if (entry->next != nullptr) entry->next->prev = entry->prev;
  entry->prev = nullptr;
  entry->next = nullptr;
  delete entry;
  config_sync_needed = true;
  return RC_OK;
}

DROMA_ZOLM::Configuration* DROMA_ZOLM::Find_Config(ResBase* root) {
  for (Configuration* entry = config_chain; entry != nullptr; entry = entry->next) {
    if (entry->root == root) return entry;
  }
  return nullptr;
}

void DROMA_ZOLM::declareTree(ResBase* root) {
  if (its_declareForTest) {
    its_declareForTest(*this, root);
  } else {
    makeResource(root, zolm::AllNodes);
  }
}

void DROMA_ZOLM::Sync_Config() {
  if (!config_sync_needed) return;
  config_sync_needed = false;
  log("Sync_Config: Updating resource configuration");
  eventlog("Resyncing configuration...");
  if (!engineOk(my_zolme->Qel_Ins_Update_Configuration(zolm::name::SourceResources, zolm::CompleteUpdate),
                "Sync_Config: Update_Configuration failed")) {
    return;
  }
  log("Sync_Config: Starting loop");
  ++config_token;
  for (Configuration* entry = config_chain; entry != nullptr; entry = entry->next) {
    char where[32];
    std::snprintf(where, sizeof(where), "%p", static_cast<void*>(entry));
    log("Sync_Config: Processing config at", where);
    // Each declaration is judged on its own; the result keeps the worst.
    const ZOLM_RC kept = my_rc;
    my_rc = RC_OK;
    if (entry->root != nullptr) declareTree(entry->root);
    const bool failed = my_rc != RC_OK;
    setRc(kept);
    log("Sync_Config: makeResource completed");
    entry->committed = true;
    if (failed) break;
  }
  log("Sync_Config: Completed loop");
  // Closed also after a failed declaration: the trees after it are deleted in the engine.
  if (!engineOk(my_zolme->Qel_Ins_Complete_Configuration(), "Sync_Config: Complete_Configuration failed")) {
    return;
  }
  log("Sync_Config: Updated complete");
  eventlog("Resyncing complete");
}
