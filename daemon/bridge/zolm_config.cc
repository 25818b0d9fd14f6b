// The chain of declared trees: defining or deleting a tree only changes the chain; Sync_Config
// brings the source "DROMA Resources" in line with the chain. The first synchronisation, and
// any after which the outcome of a partial one could differ, declares every tree again in one
// complete update, so the engine deletes whatever was not declared again. Otherwise only the
// trees changed since are declared again, in a partial update that also deletes the resources
// of deleted trees; a tree not changed since keeps what its last declaration made, which is what
// declaring it again would make. A change that takes something away from a tree, or a tree that
// reaches into another, makes the synchronisation declare every tree again at once.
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
  Configuration* entry = Find_Config(root);
  if (entry == nullptr) {
    entry = new Configuration(root, ++config_made);
    entry->next = config_chain;
    if (config_chain != nullptr) config_chain->prev = entry;
    config_chain = entry;
    config_index[root] = entry;
    root->inUse(true);
  }
  setDirty(entry, true);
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
  config_index.erase(root);
  if (entry->shared) config_full_needed = true;
  forgetMarks(entry);
  for (const std::string& name : entry->resources) config_orphans.insert(name);
  forgetDeclaration(entry);
  delete entry;
  config_sync_needed = true;
  return RC_OK;
}

DROMA_ZOLM::Configuration* DROMA_ZOLM::Find_Config(ResBase* root) {
  auto it = config_index.find(root);
  return it == config_index.end() ? nullptr : it->second;
}

void DROMA_ZOLM::requireFullSync() {
  config_full_needed = true;
  config_sync_needed = true;
}

void DROMA_ZOLM::clearConfigurations() {
  while (config_chain != nullptr) {
    Configuration* entry = config_chain;
    config_chain = entry->next;
    if (config_chain != nullptr) config_chain->prev = nullptr;
    entry->next = nullptr;
    delete entry;
  }
  config_index.clear();
  config_dirty.clear();
  config_dirty_shared = 0;
  config_resource_owner.clear();
  config_visit_owner.clear();
  config_orphans.clear();
  requireFullSync();
}

void DROMA_ZOLM::setDirty(Configuration* entry, bool dirty) {
  if (entry->dirty == dirty) return;
  entry->dirty = dirty;
  if (dirty) {
    config_dirty.emplace(entry->order, entry);
  } else {
    config_dirty.erase(entry->order);
  }
  if (entry->shared) config_dirty_shared += dirty ? 1 : size_t(-1);
}

void DROMA_ZOLM::setShared(Configuration* entry, bool shared) {
  if (entry->shared == shared) return;
  entry->shared = shared;
  if (entry->dirty) config_dirty_shared += shared ? 1 : size_t(-1);
}

void DROMA_ZOLM::forgetMarks(Configuration* entry) {
  setDirty(entry, false);
  setShared(entry, false);
}

// The bookkeeping of one declaration: a resource or object another tree's declaration made or
// visited is a conflict (the trees are declared together from then on).
void DROMA_ZOLM::noteVisit(ResBase* object) {
  if (config_declaring == nullptr || object == nullptr) return;
  auto [it, added] = config_visit_owner.emplace(object, config_declaring);
  if (added) {
    config_declaring->visited.push_back(object);
  } else if (it->second != config_declaring) {
    config_conflict = true;
    setShared(config_declaring, true);
    setShared(it->second, true);
  }
}

void DROMA_ZOLM::noteResource(const std::string& name) {
  if (config_declaring == nullptr) return;
  auto [it, added] = config_resource_owner.emplace(name, config_declaring);
  if (!added && it->second != config_declaring) {
    config_conflict = true;
    setShared(config_declaring, true);
    setShared(it->second, true);
  }
  config_declaring->resources.insert(name);
}

void DROMA_ZOLM::noteLink(const char* source, const char* relationship, const char* target) {
  if (config_declaring == nullptr) return;
  std::string link = source != nullptr ? source : "";
  link += '|';
  link += relationship != nullptr ? relationship : "";
  link += '|';
  link += target != nullptr ? target : "";
  config_declaring->links.insert(std::move(link));
}

int DROMA_ZOLM::addRelationship(const char* source, const char* relationship, const char* target) {
  const int rc = my_zolme->Qel_Ins_Add_Relationship(relationship, target);
  if (rc == 0) noteLink(source, relationship, target);
  return rc;
}

void DROMA_ZOLM::forgetDeclaration(Configuration* entry) {
  for (ResBase* object : entry->visited) {
    auto it = config_visit_owner.find(object);
    if (it != config_visit_owner.end() && it->second == entry) config_visit_owner.erase(it);
  }
  for (const std::string& name : entry->resources) {
    auto it = config_resource_owner.find(name);
    if (it != config_resource_owner.end() && it->second == entry) config_resource_owner.erase(it);
  }
  entry->visited.clear();
  entry->resources.clear();
  entry->links.clear();
}

void DROMA_ZOLM::declareTree(ResBase* root) {
  if (its_declareForTest) {
    its_declareForTest(*this, root);
  } else {
    makeResource(root, zolm::AllNodes);
  }
}

// Declares one entry; false when its declaration raised the result. In a partial update, a
// declaration that lost a resource or a link of the last one is a conflict: only a complete
// update deletes them.
bool DROMA_ZOLM::declareEntry(Configuration* entry, bool full) {
  char where[32];
  std::snprintf(where, sizeof(where), "%p", static_cast<void*>(entry));
  log("Sync_Config: Processing config at", where);
  std::unordered_set<std::string> resources, links;
  if (!full) {
    resources.swap(entry->resources);
    links.swap(entry->links);
  }
  forgetDeclaration(entry);
  // Each declaration is judged on its own; the result keeps the worst.
  const ZOLM_RC kept = my_rc;
  my_rc = RC_OK;
  config_declaring = entry;
  if (entry->root != nullptr) declareTree(entry->root);
  config_declaring = nullptr;
  const bool failed = my_rc != RC_OK;
  setRc(kept);
  log("Sync_Config: makeResource completed");
  entry->committed = true;
  setDirty(entry, failed);
  for (const std::string& name : resources) config_conflict = config_conflict || entry->resources.count(name) == 0;
  for (const std::string& link : links) config_conflict = config_conflict || entry->links.count(link) == 0;
  return !failed;
}

// Every tree of the chain in one complete update.
void DROMA_ZOLM::syncFull() {
  if (!engineOk(my_zolme->Qel_Ins_Update_Configuration(zolm::name::SourceResources, zolm::CompleteUpdate),
                "Sync_Config: Update_Configuration failed")) {
    return;
  }
  log("Sync_Config: Starting loop");
  ++config_token;
  config_full_needed = its_declareForTest != nullptr;
  config_resource_owner.clear();
  config_visit_owner.clear();
  config_orphans.clear();
  bool stopped = false;
  for (Configuration* entry = config_chain; entry != nullptr; entry = entry->next) {
    setShared(entry, false);
    if (stopped) {
      // Deleted by the completion: declared anew by the next synchronisation.
      forgetDeclaration(entry);
      setDirty(entry, true);
      continue;
    }
    stopped = !declareEntry(entry, true);
  }
  // A failed declaration leaves trees out, which only a complete update makes good.
  config_full_needed = config_full_needed || stopped;
  config_conflict = false;
  log("Sync_Config: Completed loop");
  // Closed also after a failed declaration: the trees after it are deleted in the engine.
  if (!engineOk(my_zolme->Qel_Ins_Complete_Configuration(), "Sync_Config: Complete_Configuration failed")) {
    config_full_needed = true;
    return;
  }
  log("Sync_Config: Updated complete");
  eventlog("Resyncing complete");
}

bool DROMA_ZOLM::canSyncChanged() const { return !config_full_needed && config_dirty_shared == 0; }

// The trees changed since the last synchronisation, in chain order, in one partial update, and
// the resources of the deleted ones deleted. False when only declaring every tree again gives
// the outcome of a complete update (the partial update is closed all the same).
bool DROMA_ZOLM::syncChanged() {
  if (!engineOk(my_zolme->Qel_Ins_Update_Configuration(zolm::name::SourceResources, zolm::PartialUpdate),
                "Sync_Config: Update_Configuration failed")) {
    return true;
  }
  log("Sync_Config: Starting loop");
  ++config_token;
  config_conflict = false;
  bool ok = true;
  // The dirty entries in chain order, each found after the last one visited (a declaration
  // changes only its own entry's mark).
  for (auto at = config_dirty.begin(); ok && at != config_dirty.end();) {
    const uint64_t visited = at->first;
    ok = declareEntry(at->second, false) && !config_conflict;
    at = config_dirty.upper_bound(visited);
  }
  for (const std::string& name : config_orphans) {
    if (!ok) break;
    if (config_resource_owner.count(name) != 0 || my_zolme->findResource(name.c_str()) == nullptr) continue;
    char* names[] = {const_cast<char*>(name.c_str())};
    const Qel_String_Array_Structure array{1, names};
    const int cleared = my_zolme->Qel_Ins_Clear_Resource_Selection();  // 4: nothing was selected
    ok = (cleared == 0 || cleared == 4) && my_zolme->Qel_Ins_Add_By_Name(&array) == 0 &&
         my_zolme->Qel_Ins_Delete_Resource() == 0;
  }
  config_orphans.clear();
  log("Sync_Config: Completed loop");
  if (!engineOk(my_zolme->Qel_Ins_Complete_Configuration(), "Sync_Config: Complete_Configuration failed")) {
    config_full_needed = true;
    return true;
  }
  return ok;
}

void DROMA_ZOLM::Sync_Config() {
  if (!config_sync_needed) return;
  config_sync_needed = false;
  log("Sync_Config: Updating resource configuration");
  eventlog("Resyncing configuration...");
  if (canSyncChanged()) {
    const ZOLM_RC before = my_rc;
    if (syncChanged()) {
      if (my_rc == before) {
        log("Sync_Config: Updated complete");
        eventlog("Resyncing complete");
      }
      return;
    }
    log("Sync_Config: Declaring every tree again");
    my_rc = before;
  }
  syncFull();
}
