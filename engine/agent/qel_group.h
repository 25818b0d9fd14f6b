// Resource groups: engine resources that automate a set of members as one. A group is a resource
// (variables, relationships, requests, votes) and an agent: it observes every member through a
// link in the role "GroupObserver" and receives its own automation orders through a link to
// itself in the role "GroupAutomater". Members are the partners of the forward "HasMember"
// relationship. Whatever matters to a group queues it for group evaluation; the evaluation cycle
// then calls evaluate(), which derives the observed status from the members and places the votes
// of the group request on them.
//
// Kinds (natures): basic (all members together), DROMA (the daemon's groups: also bound members
// and alternatives), move (the best members by preference, recovery mode) and server (a move
// group with availability and satisfaction targets).
//
// Policy texts are "KEY=VALUE" settings; a text may carry several settings separated by blanks
// ("PREF=1 PREFADJ=0"): a new setting starts at a blank followed by an upper-case key and "=".
// Every setting is applied in order; the result is 1 only when every one was accepted. Word
// lists (AVOID, EXCLUDE, SYSTEMS) are blank-separated words matched as whole words.
// Threads: engine-lock thread only.
// Invariants: a group is broken exactly while one of its two roles is missing (then it waits as
// a broken role dependency); it owns at most one group request.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/base/qel_class_pool.h"
#include "engine/base/qel_list.h"
#include "engine/base/qel_logic.h"
#include "engine/base/qel_mem_part.h"
#include "engine/model/qel_resource.h"

class QelStructure;
class QelResourceGroup;
class QelMoveGroup;

// The factory of one group nature; registers with the current structure while it lives.
class QelResourceGroupFactory : public QelResource::Factory {
 public:
  QelResourceGroupFactory(const char* name, unsigned natureId);
  ~QelResourceGroupFactory() override;
  unsigned getNatureId() const { return iv_uNatureId; }
  QelImmStr::Handle* getName() const { return iv_strName.getHandle(); }
  // A new, empty group of the factory's class (not yet in the structure).
  virtual QelResourceGroup* createResourceGroup() = 0;

 private:
  unsigned iv_uNatureId;
  QelImmStr iv_strName;
};

class QelResourceGroup : public QelResource,
                         public QelAgent,
                         public QelDependentOn<QelAgent::Role>,
                         public QelListFor<QelStructure, QelResourceGroup>::Element {
 public:
  using Handle = QelImmStr::Handle;
  using Factory = QelResourceGroupFactory;
  using Vote = QelAgent::Request::Vote;
  using Table = QelDataVector::OutMsgTable;
  class GroupRequest;
  class GroupObserverLink;
  class GroupAutomaterLink;
  enum Nature : unsigned { NATURE_BASIC = 1, NATURE_MOVE = 2, NATURE_SERVER = 4, NATURE_DROMA = 8 };

  // A new group of the open update.
  QelResourceGroup();
  // A restored group (the bases from the saved record).
  explicit QelResourceGroup(const QelResource::PersistentDescriptor* d);
  ~QelResourceGroup() override;

  // The four group-instance factories of the natures, in nature order (the structure's
  // constructor calls it).
  static void registerGroups();

  // --- resource side
  QelAgent* castToAgent() override { return this; }
  QelResourceGroup* castToResourceGroup() override { return this; }
  void setup() override;
  void addedToHNS(Handle* h) override;
  // Leaving the name space (a rename or the end): the roles forget the group under the old id.
  void removedFromHNS() override;
  void relationshipEstablished(QelRelationship* rel, QelResource* partner) override;
  void relationshipRemoved(QelRelationship* rel, QelResource* partner) override;
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return getResourceGroupFactory(); }
  virtual Factory* getResourceGroupFactory() const = 0;

  // --- agent side
  QelResource* castToResource() override { return this; }
  int isResourceGroup() const override { return 1; }
  // The runtime instructions' membership test: observed as a member.
  int hasMember(QelResource* resource) const override { return hasGroupMember(resource) ? 1 : 0; }
  Handle* getTypeId() const override;
  QelAgent::Link* createLink(QelAgent::RoleLinks* roleLinks, QelResource* resource) override;
  virtual QelAgent::Link* createObserverLink(QelAgent::RoleLinks* roleLinks, QelResource* resource);
  void breakDependency(QelAgent::Role* role) override;
  void restoreDependency(QelAgent::Role* role) override;
  bool isBroken() const { return !iv_pGroupAutomaterRole || !iv_pGroupObserverRole; }
  QelAgent::Role* getGroupObserverRole() const { return iv_pGroupObserverRole; }
  QelAgent::Role* getGroupAutomaterRole() const { return iv_pGroupAutomaterRole; }
  // The observer role's links of the group (null while there are none).
  QelAgent::RoleLinks* getObserverLinks() const {
    return iv_pGroupObserverRole ? locateRoleLinks(iv_pGroupObserverRole) : nullptr;
  }

  // --- membership
  // 0 for the group itself; otherwise the result of adding "HasMember" to memberId (the member
  // may not be defined yet).
  int addGroupMember(QelResource* member, Handle* memberId);
  // The member's policy goes first, then the membership.
  int removeGroupMember(QelResource* member, Handle* memberId);
  bool hasMember(Handle* memberId) const;
  using QelAgent::hasMember;
  bool hasGroupMember(QelResource* resource) const;
  virtual int isOldMemberStillRequireObserving(QelResource*) { return 0; }
  virtual int setupMembership(QelResource*) { return 1; }
  virtual int cleanupMembership(QelResource*) { return 1; }
  // Links a member (an unbroken relationship link) in the observer role; always goes on.
  static int linkToMembers(QelRelationship::Link* link, void* group);

  // --- group request and votes
  GroupRequest* getGroupRequest() const { return iv_pGroupRequest; }
  // Deletes the present group request, keeps this one and queues the group.
  void addOrReplaceGroupRequest(GroupRequest* request);
  void deleteGroupRequest();
  virtual unsigned getGroupRequestPrtyAdj() const { return 0; }
  // The winning desired-status vote on the resource, or null.
  static Vote* getWinningVote(QelResource* resource);
  // With a group request: the strongest desired-status vote on the resource of another request;
  // without one, the resource's winning desired-status vote.
  Vote* findWinningVote(QelResource* resource) const;
  QelAgent::Request* getWinningRequest();
  unsigned getRequestedOrderId() const;
  // The vote's effective request priority: its request's priority plus its order word without
  // the order id byte.
  static unsigned effectivePriority(const Vote* v);

  // --- evaluation
  virtual void evaluate() = 0;
  void queueForEvaluation();
  // Writes "status/observed", "group/flag/startable", "group/priority/toStart" and, when failed,
  // "group/flag/failed" = 1. The group never clears "group/flag/failed": whoever automates the
  // group (the rules of the logic deck, an operator's reset) does.
  virtual void setGroupStatusVariables(QelLogic::ObservedStatus::Bit::Value status,
                                       QelLogic::StartableGroupFlag::Bit::Value startable,
                                       unsigned priorityToStart, int failed);
  // The broken group's status (Unknown, Broken, 0xFFFFFFFF).
  void setBrokenStatus();
  virtual void processAutomationOrder(QelAgent::Order* order) = 0;
  virtual void observedStatusChanged(GroupObserverLink* link) = 0;

  // --- policies
  // 1 when every setting of the text is a policy of the group's kind and was applied.
  int setGroupPolicy(const char* text) override;
  int setGroupMemberPolicy(Handle* memberId, const char* text) override;
  int setGroupMemberPolicy(const char* memberId, const char* text);
  virtual int removeGroupMemberPolicy(Handle*) { return 0; }
  void queryPolicy(Table* table) {
    queryGroupPolicy(table);
    queryGroupMembersPolicy(table);
  }
  virtual void queryGroupPolicy(Table*) {}
  virtual void queryGroupMembersPolicy(Table*) {}
  // The policy row header: 0xC011 group id, 0xC040 = 4.
  void addGroupPolicyRow(Table* table);
  static void addPolicyBlock(Table* table, const std::string& text);

  // One setting of a policy text: the trimmed key and the raw value.
  struct Setting {
    std::string key;
    std::string value;
  };
  // The settings of a text; empty when the text has no "=".
  static std::vector<Setting> parseSettings(const char* text);
  // Signed decimal: leading blanks skipped, optional sign, digits up to the first other
  // character; none gives 0.
  static int asInt(const std::string& value);
  static std::string stripLeading(const std::string& value);
  // Word lists (null handle = empty list); whole words only.
  static bool hasWords(const std::string& text, const std::string& words);
  static unsigned addWords(QelImmStr& list, const std::string& words);
  static unsigned removeWords(QelImmStr& list, const std::string& words);

  // The handle of a well-known text in the structure part's dictionary (interned once per
  // dictionary, kept while the dictionary lives).
  static Handle* id(const char* text);
  Handle* getSelectionVariable() const { return iv_hVarSelection.getHandle(); }

 protected:
  // The kinds apply one setting; 0 when the key or value is not theirs.
  virtual int setOneGroupPolicy(const Setting&) { return 0; }
  virtual int setOneGroupMemberPolicy(Handle*, const Setting&) { return 0; }
  // Part of every kind's membership handling: the names of its membership relationships.
  virtual bool isMembershipRelationship(Handle* relId) const;
  // The automater role is present: the group is linked to itself in it.
  void setupGroupAutomater();
  // Group requests (both kinds of passive/pending fields live in the kinds): a pending
  // automation order makes a new group request from the group's winning vote and is used up.
  void makePendingGroupRequest(unsigned& pendingOrderId);
  // A group request asking for order 0, or none: the default MakeAvailable one is made.
  void makeDefaultGroupRequestIfNone();
  // Removes the group request's votes from one member / from every observed member.
  void removeGroupRequestVotes(QelResource* member);
  void removeAllGroupRequestVotes();
  // The request order id of an automater order (0 for any other order).
  static unsigned convertToRequestOrderId(QelAgent::Order* order);
  void linkObserved(QelResource* partner);
  // Links every partner of the forward relationship in the observer role.
  void linkMembersOf(const char* relId);
  bool isSelf(QelResource* partner) const { return partner == static_cast<const QelResource*>(this); }
  void deleteSelfLink(QelRelationship* rel);

  GroupRequest* iv_pGroupRequest = nullptr;
  QelAgent::Role* iv_pGroupObserverRole = nullptr;
  QelAgent::Role* iv_pGroupAutomaterRole = nullptr;
  QelImmStr iv_hVarSelection;
};

// The group's own request: made from the winning desired-status vote on the group, it carries
// that request's identity, priority, modifiers and variables onto the members.
class QelResourceGroup::GroupRequest : public QelAgent::Request,
                                       public QelGlobClassPool<QelPart::Structure, GroupRequest, 256>::Element,
                                       public QelPersistentInstance<QelResourceGroup::GroupRequest> {
 public:
  static constexpr int STORE_SLOT = 31;
  struct PersistentDescriptor {
    struct Variable {
      void* hId;
      uint32_t uNumber;
      void* hText;
    };
    void* hRequestId;
    void* hSourceId;
    uint32_t uGIdLO, uGIdHI, uStatus, uOrderId, uPriority;
    uint32_t uModifiers, uCreationDate, uCreationTime;
    QelPersistentDescriptorSection<Variable, 4> variablesSection;
    void* hGroupResourceId;
    uint32_t fGroupRequestEntryPoint;
  };
  class Factory : public QelAgent::Request::Factory {
   public:
    void deleteRequest(QelAgent::Request* r) override { delete static_cast<GroupRequest*>(r); }
    // Rebuilds a saved group request, gives it to its group and evaluates the group at once.
    static GroupRequest* restoreObject(const PersistentDescriptor* d);
  };
  static Factory cv_factory;

  GroupRequest(unsigned orderId, Vote* vote, QelResourceGroup* group);
  GroupRequest(const QelAgent::Request::Saved& saved, QelResourceGroup* group, bool fEntryPoint);
  ~GroupRequest() override;
  void setupPersistentDescriptor(PersistentDescriptor* d) const;
  QelAgent::Request::Factory* getFactory() override { return &cv_factory; }
  QelResourceGroup* getGroupResource() const { return iv_pGroupResource; }
  QelResource* getOwnerResource() const override { return iv_pGroupResource; }
  bool isEntryPoint() const { return iv_fGroupRequestEntryPoint; }
  int isGroupRequestEntryPoint(QelResource* resource) const override {
    return iv_fGroupRequestEntryPoint && iv_pGroupResource && iv_pGroupResource->hasGroupMember(resource);
  }
  // The vote for an order word (made on first use).
  Vote* vote(unsigned orderWord) { return getVote(orderWord); }
  static unsigned getNumOfRequests() { return cv_uNumOfRequests; }
  // The priority a group request made from the vote gets in the group.
  static unsigned priorityFor(const Vote* vote, const QelResourceGroup* group);

 private:
  static unsigned cv_uNumOfRequests;
  QelResourceGroup* iv_pGroupResource;
  bool iv_fGroupRequestEntryPoint;
};

// The link from a member to its group in the role "GroupObserver".
class QelResourceGroup::GroupObserverLink : public QelAgent::Link {
 public:
  class Factory : public QelAgent::Link::Factory {
   public:
    QelAgent::Link* newLink(QelAgent::RoleLinks* roleLinks, QelResource* resource) override;
    void deleteLink(QelAgent::Link* link) override;
  };
  static Factory cv_factory;
  GroupObserverLink(QelAgent::RoleLinks* roleLinks, QelResource* resource) : QelAgent::Link(roleLinks, resource) {}
  QelResourceGroup* getGroup() const { return static_cast<QelResourceGroup*>(getAgent()); }
  QelAgent::Link::Factory* getFactory() override { return &cv_factory; }
  void processOrder(QelAgent::Order*) override { getGroup()->observedStatusChanged(this); }
  static void* operator new(std::size_t);
  static void operator delete(void* block);
};

// The link from the group to itself in the role "GroupAutomater".
class QelResourceGroup::GroupAutomaterLink : public QelAgent::Link {
 public:
  class Factory : public QelAgent::Link::Factory {
   public:
    QelAgent::Link* newLink(QelAgent::RoleLinks* roleLinks, QelResource* resource) override;
    void deleteLink(QelAgent::Link* link) override;
  };
  static Factory cv_factory;
  GroupAutomaterLink(QelAgent::RoleLinks* roleLinks, QelResource* resource) : QelAgent::Link(roleLinks, resource) {}
  QelAgent::Link::Factory* getFactory() override { return &cv_factory; }
  void processOrder(QelAgent::Order* order) override {
    static_cast<QelResourceGroup*>(getAgent())->processAutomationOrder(order);
  }
  static void* operator new(std::size_t);
  static void operator delete(void* block);
};

// The status table of one evaluation: a count per observed status number.
struct QelGroupStatusTable {
  using Num = QelLogic::ObservedStatus::Num;
  using Bit = QelLogic::ObservedStatus::Bit;
  unsigned count[Num::_TOTAL_] = {};
  unsigned N = 0;
  unsigned P = 0;
  int S = 1;
  unsigned operator[](Num::Value n) const { return count[n]; }
  unsigned up() const {
    return count[Num::Starting] + count[Num::Available] + count[Num::Degraded] + count[Num::Problem] +
           count[Num::Stopping] + count[Num::WasAvailable];
  }
  unsigned down() const {
    return count[Num::Null] + count[Num::Unknown] + count[Num::SysGone] + count[Num::SoftDown] +
           count[Num::HardDown] + count[Num::StandBy];
  }
  // The basic rules from the counts (fDroma adds the DROMA group's mixed rule); fAllDownHardDown
  // tells whether the HardDown came from the all-members-down rows.
  Bit::Value basicStatus(bool fDroma, bool* fAllDownHardDown) const;
};

// Basic groups: every member gets the group request's vote.
class QelBasicGroup : public QelResourceGroup {
 public:
  struct PersistentDescriptor {
    QelResource::PersistentDescriptor resource;
    uint32_t fPassive;
  };
  QelBasicGroup() = default;
  explicit QelBasicGroup(const PersistentDescriptor* d) : QelResourceGroup(&d->resource), iv_fPassive(d->fPassive != 0) {}
  void setupPersistentDescriptor(PersistentDescriptor* d) const;

  void evaluate() override;
  void queryGroupPolicy(Table* table) override;
  void processAutomationOrder(QelAgent::Order* order) override;
  void observedStatusChanged(GroupObserverLink*) override { queueForEvaluation(); }
  // 1: passive or the votes are placed; 0: no observer role or no observer links.
  virtual int propagateGroupVotes();
  // 1 (YES), 0 (NO) or -1 (RESET); the passive flag afterwards.
  int updatePassivePolicy(int value);
  bool isPassive() const { return iv_fPassive; }
  unsigned getPendingOrderId() const { return iv_uGroupRequestOrderId; }
  static bool checkGroupMembersStartability(QelResource* member);

 protected:
  int setOneGroupPolicy(const Setting& s) override;
  bool iv_fPassive = false;
  unsigned iv_uGroupRequestOrderId = 0;
};

// DROMA groups: the daemon's groups, with bound members and alternatives.
class QelDromaGroup : public QelResourceGroup {
 public:
  using PersistentDescriptor = QelBasicGroup::PersistentDescriptor;
  QelDromaGroup() = default;
  explicit QelDromaGroup(const PersistentDescriptor* d) : QelResourceGroup(&d->resource), iv_fPassive(d->fPassive != 0) {}
  void setupPersistentDescriptor(PersistentDescriptor* d) const;

  void relationshipEstablished(QelRelationship* rel, QelResource* partner) override;
  void relationshipRemoved(QelRelationship* rel, QelResource* partner) override;
  void evaluate() override;
  void queryGroupPolicy(Table* table) override;
  int isOldMemberStillRequireObserving(QelResource* r) override;
  void restoreDependency(QelAgent::Role* role) override;
  void processAutomationOrder(QelAgent::Order* order) override;
  void observedStatusChanged(GroupObserverLink*) override { queueForEvaluation(); }
  int propagateGroupVotes();
  bool isPassive() const { return iv_fPassive; }

 protected:
  int setOneGroupPolicy(const Setting& s) override;
  bool isMembershipRelationship(Handle* relId) const override;
  bool iv_fPassive = false;
  unsigned iv_uGroupRequestOrderId = 0;
};

// Move groups: the members of highest adjusted preference are selected.
class QelMoveGroup : public QelBasicGroup {
 public:
  class GroupMemberPolicy;
  class MoveGroupObserverLink;
  struct PersistentDescriptor {
    QelBasicGroup::PersistentDescriptor basic;
    uint32_t fRecoveryMode;
    void* hPolicyAvoid;
    void* hPolicyExclude;
  };
  QelMoveGroup() = default;
  explicit QelMoveGroup(const PersistentDescriptor* d);
  ~QelMoveGroup() override;
  void setupPersistentDescriptor(PersistentDescriptor* d) const;

  unsigned getGroupRequestPrtyAdj() const override { return 0x1000; }
  int removeGroupMemberPolicy(Handle* memberId) override;
  void evaluate() override;
  void queryGroupPolicy(Table* table) override;
  void queryGroupMembersPolicy(Table* table) override;
  void setGroupStatusVariables(QelLogic::ObservedStatus::Bit::Value status,
                               QelLogic::StartableGroupFlag::Bit::Value startable, unsigned priorityToStart,
                               int failed) override;
  QelAgent::Link* createObserverLink(QelAgent::RoleLinks* roleLinks, QelResource* member) override;
  void observedStatusChanged(GroupObserverLink* link) override;
  int propagateGroupVotes() override;
  virtual unsigned adjustAvailTarget(unsigned) { return 1; }
  virtual unsigned adjustSatisTarget() { return 1; }

  bool isInRecoveryMode() const { return iv_fRecoveryMode; }
  void setRecoveryMode() { iv_fRecoveryMode = true; }
  // The ids of the member variables an evaluation reads, looked up by text once per evaluation
  // rather than once per member (a lookup by text searches the whole dictionary, which grows with
  // the members). Valid while nothing is released: for the reading part of one evaluation.
  struct MemberVariableIds {
    MemberVariableIds();
    Handle* hIsViable;
    Handle* hStartableStatus;
    Handle* hPriorityToStart;
    Handle* hAutomationFlag;
    Handle* hDesiredStatusRequest;
  };
  int wouldMemberBeStarted(QelResource* member) { return wouldMemberBeStarted(member, MemberVariableIds()); }
  int wouldMemberBeStarted(QelResource* member, const MemberVariableIds& ids);
  void selectMember(MoveGroupObserverLink* link);
  void removeAllSelectedMembers();
  unsigned getAdjAvailTarget() const { return iv_uAdjAvailTarget; }
  unsigned getAdjSatisTarget() const { return iv_uAdjSatisTarget; }

  // Member policies.
  GroupMemberPolicy* locateGroupMemberPolicy(Handle* memberId) const;
  void registerGroupMemberPolicy(GroupMemberPolicy* policy);
  void cleanupGroupMemberPolicies();
  bool hasAvoidedSystems(const std::string& systems) const;
  bool hasExcludedSystems(const std::string& systems) const;
  const QelImmStr& getPolicyAvoid() const { return iv_strPolicyAvoid; }
  const QelImmStr& getPolicyExclude() const { return iv_strPolicyExclude; }
  unsigned getNumberOfGroupMemberPolicies() const { return unsigned(iv_collOfGroupMemberPolicies.size()); }

 protected:
  int setOneGroupPolicy(const Setting& s) override;
  int setOneGroupMemberPolicy(Handle* memberId, const Setting& s) override;

 private:
  void dropLowPreferences();
  void propagateMemberVote(MoveGroupObserverLink* link, Vote* vote);
  // The priority the next group request will get (pending automation order).
  unsigned nextGroupRequestPriority();
  bool iv_fRecoveryMode = false;
  QelImmStr iv_strPolicyAvoid;
  QelImmStr iv_strPolicyExclude;
  unsigned iv_uAdjAvailTarget = 1;
  unsigned iv_uAdjSatisTarget = 1;
  unsigned iv_uNumOfSelectedMembers = 0;
  // The selection: one bucket head per adjusted preference (ascending).
  std::map<int, MoveGroupObserverLink*> iv_collForSelectedMembers;
  std::map<Handle*, GroupMemberPolicy*, QelHandleTextLess> iv_collOfGroupMemberPolicies;
};

// A member's policy in a move group: PREF, PREFADJ and the SYSTEMS it stands for.
class QelMoveGroup::GroupMemberPolicy : public QelGlobClassPool<QelPart::Structure, GroupMemberPolicy, 512>::Element,
                                        public QelPersistentInstance<QelMoveGroup::GroupMemberPolicy> {
 public:
  static constexpr int STORE_SLOT = 27;
  struct PersistentDescriptor {
    void* hId;
    int32_t nPref;
    int32_t nPrefAdj;
    void* hSystems;
    void* hMoveGroupId;
  };
  class Factory {
   public:
    // Rebuilds a saved policy into its group; null when the group is not there.
    static GroupMemberPolicy* restoreObject(const PersistentDescriptor* d);
  };
  // Builds the policy and registers it with the group.
  GroupMemberPolicy(Handle* memberId, int pref, int prefAdj, const char* systems, QelMoveGroup* group);
  ~GroupMemberPolicy() override = default;
  void setupPersistentDescriptor(PersistentDescriptor* d) const;
  Handle* getId() const { return iv_strId.getHandle(); }
  int getPref() const { return iv_nPref; }
  void setPref(int n) {
    iv_nPref = n;
    handlePersistentUpdate();
  }
  int getPrefAdj() const { return iv_nPrefAdj; }
  void setPrefAdj(int n) {
    iv_nPrefAdj = n;
    handlePersistentUpdate();
  }
  int getAdjPref() const { return iv_nPref + iv_nPrefAdj; }
  const QelImmStr& getSystems() const { return iv_strSystems; }
  void setSystems(const char* systems);
  QelMoveGroup* getMoveGroup() const { return iv_pMoveGroup; }

 private:
  QelImmStr iv_strId;
  int iv_nPref;
  int iv_nPrefAdj;
  QelImmStr iv_strSystems;
  QelMoveGroup* iv_pMoveGroup;
};

// The observer link of move and server groups.
class QelMoveGroup::MoveGroupObserverLink : public QelResourceGroup::GroupObserverLink {
 public:
  class Factory : public QelAgent::Link::Factory {
   public:
    QelAgent::Link* newLink(QelAgent::RoleLinks* roleLinks, QelResource* resource) override {
      return newLink(roleLinks, resource, nullptr);
    }
    QelAgent::Link* newLink(QelAgent::RoleLinks* roleLinks, QelResource* resource, GroupMemberPolicy* policy);
    void deleteLink(QelAgent::Link* link) override;
  };
  static Factory cv_factory;
  MoveGroupObserverLink(QelAgent::RoleLinks* roleLinks, QelResource* resource, GroupMemberPolicy* policy);
  ~MoveGroupObserverLink() override;
  QelAgent::Link::Factory* getFactory() override { return &cv_factory; }
  static void* operator new(std::size_t);
  static void operator delete(void* block);

  QelMoveGroup* getMoveGroup() const { return static_cast<QelMoveGroup*>(getAgent()); }
  int getAdjPref() const { return iv_nAdjPref; }
  GroupMemberPolicy* getGroupMemberPolicy() const { return iv_pGroupMemberPolicy; }
  void setGroupMemberPolicy(GroupMemberPolicy* p) { iv_pGroupMemberPolicy = p; }
  bool isPassive() const { return !iv_pGroupMemberPolicy || iv_pGroupMemberPolicy->getAdjPref() == 0; }
  bool isSelected() const { return iv_pHead != nullptr; }
  // Takes the link out of its bucket head's list.
  void deselect();
  void resetSelection();
  void addSelectedMember(MoveGroupObserverLink* link);
  // Removes the last link of the own list; true when the list is then empty.
  bool removeSelectedMember();
  unsigned numberOfSelectedMembers() const { return unsigned(iv_collForSelectedMembers.size()); }
  bool hasSystemsAvoided() const;
  bool hasSystemsExcluded() const;
  QelLogic::ObservedStatus::Num::Value getEvaluationStatus(const MemberVariableIds& ids) const;
  void adjustPref(unsigned& viable, const MemberVariableIds& ids);
  void updateGroupPriorityToStart(unsigned& priority, const MemberVariableIds& ids);
  void statusChanged(QelMoveGroup* group);
  QelLogic::ObservedStatus::Bit::Value getObservedStatus() const { return iv_observedStatus; }

 private:
  int iv_nAdjPref = 0;
  QelLogic::ObservedStatus::Bit::Value iv_observedStatus;
  GroupMemberPolicy* iv_pGroupMemberPolicy;
  // While a bucket head: the selected links of its preference, the head first.
  std::vector<MoveGroupObserverLink*> iv_collForSelectedMembers;
  MoveGroupObserverLink* iv_pHead = nullptr;
};

// Server groups: move groups whose availability and satisfaction targets come from policies.
class QelServerGroup : public QelMoveGroup {
 public:
  static constexpr int NONE = int(0x80000001);
  struct PersistentDescriptor {
    QelMoveGroup::PersistentDescriptor move;
    int32_t nAvailTarget;
    int32_t nAvailTargetAdj;
    int32_t nSatisTarget;
    int32_t nSatisTargetAdj;
  };
  QelServerGroup() = default;
  explicit QelServerGroup(const PersistentDescriptor* d);
  void setupPersistentDescriptor(PersistentDescriptor* d) const;
  void queryGroupPolicy(Table* table) override;
  unsigned adjustAvailTarget(unsigned numberOfMembers) override;
  unsigned adjustSatisTarget() override;
  int getAvailTarget() const { return iv_nAvailTarget; }
  int getAvailTargetAdj() const { return iv_nAvailTargetAdj; }
  int getSatisTarget() const { return iv_nSatisTarget; }
  int getSatisTargetAdj() const { return iv_nSatisTargetAdj; }

 protected:
  int setOneGroupPolicy(const Setting& s) override;

 private:
  unsigned computeAvailTarget(unsigned n) const;
  // The adjusted availability target just computed (the satisfaction target's base).
  unsigned iv_uLastAvailTarget = 1;
  int iv_nAvailTarget = 0;
  int iv_nAvailTargetAdj = 0;
  int iv_nSatisTarget = 0;
  int iv_nSatisTargetAdj = 0;
};
