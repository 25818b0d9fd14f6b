/*
 * Creates the four group factories by kind name and defines the store slots for groups, member
 * policies and group requests. The new factories are not kept here, because each constructor
 * publishes itself in its class's cv_pFactory. The slots are namespace-scope objects, built during
 * static initialization and not by registerGroups.
 */
#include "engine/agent/qel_group_instance.h"

#include "engine/core/qel_structure.h"
#include "engine/store/qel_persistent_slots.h"

void QelResourceGroup::registerGroups() {
  new QelBasicGroupInstance::Factory("Basic");
  new QelMoveGroupInstance::Factory("Move");
  new QelServerGroupInstance::Factory("Server");
  new QelDromaGroupInstance::Factory("Droma");
}

namespace {
template <class T>
using StoreSlot = QelPersistent::QelPersistentStoreSlot<QelPersistentStore<T>>;

StoreSlot<QelBasicGroupInstance> gBasicSlot{QelBasicGroupInstance::STORE_SLOT};
StoreSlot<QelMoveGroupInstance> gMoveSlot{QelMoveGroupInstance::STORE_SLOT};
StoreSlot<QelServerGroupInstance> gServerSlot{QelServerGroupInstance::STORE_SLOT};
StoreSlot<QelDromaGroupInstance> gDromaSlot{QelDromaGroupInstance::STORE_SLOT};
StoreSlot<QelMoveGroup::GroupMemberPolicy> gMemberPolicySlot{QelMoveGroup::GroupMemberPolicy::STORE_SLOT};
StoreSlot<QelResourceGroup::GroupRequest> gGroupRequestSlot{QelResourceGroup::GroupRequest::STORE_SLOT};
}  // namespace
