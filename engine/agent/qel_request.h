// Requests, their sources, votes and elections, and the propagation rules that carry winning
// votes along relationships. Included by qel_agent.h (the classes nest in QelAgent).
// Threads: engine-lock thread only.
// Invariants: requests and votes carry 32-bit identities (never addresses) that resource
// variables hold and that resolve() turns back into the live object, or null once it is gone.
// A propagation exists while it has a descriptor; a descriptor never outlives the link to its
// propagation (removing a rule deletes the descriptor).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// A request's timeout (its QelTimeout base): the plain timeout first, then its expiration.
class QelAgent::Request : public QelTimeout {
 public:
  enum Status : unsigned {
    stsPending = 0,
    stsLost = 1,
    stsWinning = 2,
    stsLock = 0x10,
    stsSatisfied = 0x10000000,
    stsTimedout = 0x20000000,
    stsExpirationTimeout = 0x40000000,
  };
  enum Modifiers : unsigned {
    modTest = 0x1,
    modTimeoutNotify = 0x2,
    modTimeoutCancel = 0x4,
    modSatisfyNotify = 0x8,
    modVoid = 0x10,
    modVoidLocally = 0x20,
    modNoEvents = 0x40,
    modShadow = 0x80,
    modEventAfterEval = 0x100,
    modLocal = 0x10000000,
    modNotifyDromaAdd = 0x20000000,
    modNotifyDromaDel = 0x40000000,
    modNoSubWinPropag = 0x80000000,
  };
  // Flags of the number of "request/" + id on a resource.
  static constexpr unsigned OWNER_RESOURCE = 0x80000000u;
  static constexpr unsigned GROUP_ENTRY_POINT = 0x40000000u;
  class Vote;
  class Source;
  class Variable;
  class WinningVoteDescriptor;
  class CounterDescriptor;
  class Propagation;
  struct Key {
    QelImmStr::Handle* hId;
    Source* pSource;
  };
  class Factory {
   public:
    virtual ~Factory() = default;
    virtual void deleteRequest(Request* r) { delete r; }
  };

  Request(QelImmStr::Handle* id, Source* source, unsigned orderId, unsigned priority,
          QelResource* resource, unsigned modifiers, unsigned timeoutDate, unsigned timeoutTime,
          unsigned expirationDate, unsigned expirationTime);
  // The lock request that keeps a displaced winner's order in force: same id, source "LOCK-" +
  // the displaced request's source id, stsLock, modLocal, priority 0, the displaced request's
  // variables.
  Request(unsigned orderId, Request* displaced, QelResource* resource);
  // The saved fields of a restored request (the global id is kept and tracked).
  struct Saved {
    QelImmStr::Handle* hId;
    Source* pSource;
    uint64_t uGlobalId;
    unsigned uStatus, uOrderId, uPriority, uModifiers;
    unsigned uCreationDate, uCreationTime, uTimeoutDate, uTimeoutTime, uExpirationDate, uExpirationTime;
    QelImmStr::Handle* hExpirationTimeRefId;
  };
  Request(const Saved& saved, QelResource* resource);
  // The saved form every request kind shares (ids, status, order, priority, modifiers, creation,
  // variables); each kind's descriptor adds its own fields.
  template <class Descriptor>
  void setupCommonDescriptor(Descriptor* d) const;
  // The shared fields of a saved request; the kind fills in the rest.
  template <class Descriptor>
  static Saved savedOf(const Descriptor* d, QelImmStr::Handle* id, Source* source);
  template <class Descriptor>
  void restoreVariables(const Descriptor* d);
  ~Request() override;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  virtual Factory* getFactory() { return &cv_factory; }
  // The resource the request stands for (a group request answers its group).
  virtual QelResource* getOwnerResource() const { return iv_pResource; }
  virtual int isGroupRequestEntryPoint(QelResource*) const { return 0; }
  // Run by the evaluation cycle for a request on the structure's status-evaluation list.
  virtual void evaluateStatus() {}

  void setModifiers(unsigned m) { iv_uModifiers = m; }
  Key key() const { return {iv_strId.getHandle(), iv_pSource}; }
  QelImmStr::Handle* getId() const { return iv_strId.getHandle(); }
  Source* getSource() const { return iv_pSource; }
  unsigned getOrderId() const { return iv_uOrderId; }
  unsigned getPriority() const { return iv_uPriority; }
  QelResource* getResource() const { return iv_pResource; }
  uint32_t getGIdLO() const { return iv_uGIdLO; }
  uint32_t getGIdHI() const { return iv_uGIdHI; }
  uint64_t getGlobalId() const { return (uint64_t(iv_uGIdHI) << 32) | iv_uGIdLO; }
  uint32_t getIdentity() const { return iv_uIdentity; }
  unsigned getStatus() const { return iv_uStatus; }
  void setStatus(unsigned s) { iv_uStatus = s; }
  unsigned getModifiers() const { return iv_uModifiers; }
  bool isVoid() const { return iv_uModifiers & modVoid; }
  bool isTest() const { return iv_uModifiers & modTest; }
  bool isNoEvents() const { return iv_uModifiers & modNoEvents; }
  bool isEventAfterEval() const { return iv_uModifiers & modEventAfterEval; }
  bool isLocal() const { return iv_uModifiers & modLocal; }
  bool isVoidLocally() const { return iv_uModifiers & modVoidLocally; }
  bool isNotifyDromaAdd() const { return iv_uModifiers & modNotifyDromaAdd; }
  bool isNotifyDromaDel() const { return iv_uModifiers & modNotifyDromaDel; }
  bool isNoSubWinPropagation() const { return iv_uModifiers & modNoSubWinPropag; }
  bool isLock() const { return iv_uStatus & stsLock; }
  bool isTimeoutNotify() const { return iv_uModifiers & modTimeoutNotify; }
  bool isTimeoutCancel() const { return iv_uModifiers & modTimeoutCancel; }
  bool isSatisfyNotify() const { return iv_uModifiers & modSatisfyNotify; }
  bool hasTimeout() const { return getTimeoutDate() != 0; }
  bool hasExpiration() const { return iv_uExpirationDate != 0; }
  bool hasExpirationTimeout() const { return iv_uStatus & stsExpirationTimeout; }
  void resetNotifyDromaDel() { iv_uModifiers &= ~static_cast<unsigned>(modNotifyDromaDel); }
  void resetSatisfyNotify() { iv_uModifiers &= ~static_cast<unsigned>(modSatisfyNotify); }
  void resetEventAfterEval() { iv_uModifiers &= ~static_cast<unsigned>(modEventAfterEval); }
  unsigned getExpiredDate() const { return iv_uExpirationDate; }
  unsigned getExpiredTime() const { return iv_uExpirationTime; }
  unsigned getExpirationDate() const { return iv_uExpirationDate; }
  unsigned getExpirationTime() const { return iv_uExpirationTime; }
  QelImmStr::Handle* getExpiredTimeRefId() const { return iv_strExpirationTimeRefId.getHandle(); }
  QelImmStr::Handle* getExpirationTimeRefId() const { return iv_strExpirationTimeRefId.getHandle(); }
  void setExpirationTimeRefId(QelImmStr::Handle* id) { iv_strExpirationTimeRefId.setHandle(id); }
  unsigned getCreationDate() const { return iv_tmCreation.getDate(); }
  unsigned getCreationTime() const { return iv_tmCreation.getTime(); }
  // 1 when the request has an expiration: the timeout ends then and the status gets
  // stsExpirationTimeout; else 0.
  int setupExpirationTimeout();
  // The timeout fired: stsTimedout, the interval cleared.
  void processTimeout() override;

  // Test requests: this one holds the existing request of its key aside (the held one drops its
  // votes and leaves the resource); destroying this one places the held one again.
  void setPendingRequest(Request* held);
  void setPending(Request* owner);
  void pendingIsOver();
  Request* getPendingRequest() const { return resolve(iv_uPendingRequest); }
  Request* getPendOwnerRequest() const { return resolve(iv_uPendOwnerRequest); }

  // The request's vote for an order word, made on demand; locateVote makes none.
  Vote* getVote(unsigned orderWord);
  Vote* locateVote(unsigned orderWord) const;
  const std::map<unsigned, Vote*>& getVotes() const { return iv_collOfVotes; }
  // Takes every vote off the resource (the votes stay with the request).
  void removeVotes(QelResource* resource);
  // Deletes every vote (each leaves every resource it is used on first).
  void removeAllVotes();
  void cleanupVotes() { removeAllVotes(); }
  // 1 when the request wins on the resource: on its own resource its own vote has
  // WINNING_REQUEST, elsewhere any of its votes.
  int isWinningOn(QelResource* resource) const;

  QelImmStr::Handle* getLockVariable() const { return iv_strLockVar.getHandle(); }
  QelImmStr::Handle* getDescriptorVariable() const { return iv_strDescriptorVar.getHandle(); }
  QelImmStr::Handle* getOrderHistoryVariable() const { return iv_strOrderHistoryVar.getHandle(); }
  QelImmStr::Handle* getChangedVariable() const { return iv_strChangedVar.getHandle(); }
  QelImmStr::Handle* getPriorityVariable() const { return iv_strPriorityVar.getHandle(); }

  // The request's own variables, written onto a resource while it wins there.
  void addVariable(const char* id, unsigned number, const char* text);
  void addVariable(QelImmStr::Handle* id, unsigned number, QelImmStr::Handle* text);
  void addVariables(const Request* other);
  void setRequestVariable(const char* id, unsigned number, const char* text) { addVariable(id, number, text); }
  unsigned getVariable(QelImmStr::Handle* id, QelImmStr::Handle** text) const;
  unsigned getNumberOfVariables() const { return static_cast<unsigned>(iv_collOfVariables.size()); }
  using VariableFunc = void (*)(QelImmStr::Handle* id, unsigned number, QelImmStr::Handle* text, void* param);
  // In variable id order.
  void forEachVariable(VariableFunc fn, void* param) const;
  // The vote won the request on the resource: the request variables, "request/" + id (order id
  // and flags; text: the winning vote's identity, source, owner, order word and effective
  // priority), ".../priority" and ".../changed".
  void setVariables(QelResource* resource, const Vote* vote);
  // The request stops winning there.
  void resetVariables(QelResource* resource);

  // The request's cells (0x4011 id, 0x4090 status, 0x4051 owner, 0x4021 source, 0x4030
  // priority, 0x4040 order word, 0x4080 modifiers, timeout, expiration and creation stamps).
  template <class Table>
  void query(Table* table) const;
  // A block per variable (0x2011 id; 0x2020 number and 0x2031 text qualified by the id): all of
  // them in id order, or those the table's qualifiers name.
  template <class Table>
  void queryVariables(Table* table) const;
  template <class Table>
  void queryQualifiedVariables(Table* table) const;
  // The usage of every vote in order word order (all resources, or the qualified ones).
  template <class Table>
  void queryPropagation(Table* table) const;
  template <class Table>
  void queryQualifiedPropagation(Table* table) const;
  // A new row with the cells, then all variables or only the table's qualified ones.
  template <class Table>
  void queryRow(Table* table, bool fQualified) const {
    table->addRow();
    query(table);
    if (fQualified) {
      queryQualifiedVariables(table);
    } else {
      queryVariables(table);
    }
  }
  // A block per variable: 0x16040 = 0x10027, 0x16051 id, 0x16060 number, 0x16071 text.
  template <class EventTable>
  void addVariablesEventParams(EventTable* table) const;
  // The winning-vote history line of the request on the resource.
  QelImmStr formatHistory(QelResource* resource, Vote* vote) const;
  // Tells the bridge of a placed (0x20000000), removed (0x40000000) or satisfied (0) request,
  // passing the text of the resource's "config/pointer" variable as the object (never read as
  // an address here); nothing without that text. Calls are counted.
  void notifyDroma(unsigned what);
  static unsigned getNumberOfDromaNotifications() { return cv_uDromaNotifications; }

  static Request* resolve(uint32_t identity);
  static unsigned getNumOfRequests() { return cv_uNumOfRequests; }
  // The id handle of a resource (the resource header is above this one).
  static QelImmStr::Handle* ownerIdOf(QelResource* resource);
  // Sets "request/" + id + "/counter" on the resource one up or down (transient, plain change).
  static void updateRequestCounter(QelImmStr::Handle* id, int fAdd, QelResource* resource);
  // The last global id given, and the counters' reset (tests).
  static void getLastGId(uint32_t* lo, uint32_t* hi) {
    *lo = cv_uGIdLO;
    *hi = cv_uGIdHI;
  }
  static void setLastGId(uint32_t lo, uint32_t hi) {
    cv_uGIdLO = lo;
    cv_uGIdHI = hi;
  }

 protected:
  // The next global id (the low word never holds 0xFFFFFFFF) and the creation stamp.
  void genGId();
  // A restored id raises the counters when it is greater.
  void trackGId();

 private:
  friend class Vote;
  void setupHandles();
  void enterRegistry();
  static Factory cv_factory;
  static unsigned cv_uDromaNotifications;
  static unsigned cv_uNumOfRequests;
  static uint32_t cv_uGIdLO;
  static uint32_t cv_uGIdHI;
  QelImmStr iv_strId;
  Source* iv_pSource;
  uint32_t iv_uGIdLO = 0;
  uint32_t iv_uGIdHI = 0;
  unsigned iv_uStatus = stsPending;
  unsigned iv_uOrderId;
  unsigned iv_uPriority;
  QelResource* iv_pResource;
  unsigned iv_uModifiers;
  QelTime::Stamp iv_tmCreation;
  unsigned iv_uExpirationDate;
  unsigned iv_uExpirationTime;
  QelImmStr iv_strExpirationTimeRefId;
  std::map<unsigned, Vote*> iv_collOfVotes;
  std::map<QelImmStr::Handle*, Variable*> iv_collOfVariables;
  uint32_t iv_uPendingRequest = 0;
  uint32_t iv_uPendOwnerRequest = 0;
  uint32_t iv_uIdentity = 0;
  QelImmStr iv_strLockVar;
  QelImmStr iv_strDescriptorVar;
  QelImmStr iv_strOrderHistoryVar;
  QelImmStr iv_strChangedVar;
  QelImmStr iv_strPriorityVar;
};

// A variable of a request; its second handle on the id formats the variable's history line.
class QelAgent::Request::Variable : public QelVariable,
                                    public QelGlobClassPool<QelPart::Structure, QelAgent::Request::Variable, 256>::Element {
 public:
  Variable(QelImmStr::Handle* id, unsigned number, QelImmStr::Handle* text)
      : QelVariable(id, number, text), iv_hVarHistory(id) {}
  void set(unsigned number, QelImmStr::Handle* text) {
    iv_uNumber = number;
    iv_strText.setHandle(text);
  }
  QelImmStr::Handle* getHistoryVariable() const { return iv_hVarHistory.getHandle(); }

 private:
  QelImmStr iv_hVarHistory;
};

// The requests of one source id, in the order they were made. A source left without requests
// is destroyed (the structure forgets it).
class QelAgent::Request::Source : public QelGlobClassPool<QelPart::Structure, QelAgent::Request::Source, 64>::Element {
 public:
  explicit Source(const char* name);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  const QelImmStr& getId() const { return iv_strId; }
  void addRequest(Request* r) { iv_collOfRequests.insert(r); }
  // 1 when the request was there.
  int removeRequest(Request* r) { return iv_collOfRequests.erase(r) ? 1 : 0; }
  bool isEmpty() const { return iv_collOfRequests.empty(); }
  bool isDying() const { return iv_fDying; }
  unsigned getNumberOfRequests() const { return static_cast<unsigned>(iv_collOfRequests.size()); }
  // One row per request in list order: its cells, then all its variables or, for a qualified
  // table, the qualified ones.
  template <class Table>
  void queryRequests(Table* table, bool fQualified) const {
    for (const Request* r : iv_collOfRequests) r->queryRow(table, fQualified);
  }
  // One row per request: its cells, then the usage of its votes (all or qualified resources).
  template <class Table>
  void queryRequestPropagation(Table* table, bool fQualified) const {
    for (const Request* r : iv_collOfRequests) {
      table->addRow();
      r->query(table);
      if (fQualified) {
        r->queryQualifiedPropagation(table);
      } else {
        r->queryPropagation(table);
      }
    }
  }

 private:
  QelImmStr iv_strId;
  struct ByIdentity {
    bool operator()(const Request* a, const Request* b) const { return a->getIdentity() < b->getIdentity(); }
  };
  std::set<Request*, ByIdentity> iv_collOfRequests;
  bool iv_fDying = false;
};

// "request/" + id + "/counter": the number of requests of that id on a resource.
class QelAgent::Request::CounterDescriptor {
 public:
  explicit CounterDescriptor(QelImmStr::Handle* requestId);
  // One up (increment not 0) or down.
  void updateRequestCounter(int increment, QelResource* resource) const;
  QelImmStr::Handle* getCounterVariable() const { return iv_strCounterVar.getHandle(); }

 private:
  QelImmStr iv_strCounterVar;
};

class QelAgent::Request::Vote : public QelGlobClassPool<QelPart::Structure, QelAgent::Request::Vote, 256>::Element {
 public:
  enum Status : unsigned { MISSING = 0, PENDING = 1, WINNING = 2, WINNING_REQUEST = 4 };
  struct UsageDescriptor
      : QelGlobClassPool<QelPart::Structure, QelAgent::Request::Vote::UsageDescriptor, 512>::Element {
    explicit UsageDescriptor(QelResource* resource) : iv_pResource(resource) {}
    unsigned iv_uUsage = 1;
    QelResource* iv_pResource;
    unsigned iv_voteStatus = PENDING;
    unsigned incUsage() { return ++iv_uUsage; }
    unsigned decUsage() { return --iv_uUsage; }
    unsigned getUsage() const { return iv_uUsage; }
    unsigned getVoteStatus() const { return iv_voteStatus; }
  };
  class Evaluation;

  Vote(Request* request, unsigned orderWord);
  ~Vote();
  Vote(const Vote&) = delete;
  Vote& operator=(const Vote&) = delete;
  Request* getRequest() const { return iv_pRequest; }
  unsigned getOrderId() const { return iv_uOrderId & 0xFF; }
  unsigned getUnmaskedOrderId() const { return iv_uOrderId; }
  uint32_t getIdentity() const { return iv_uIdentity; }
  // The whole order word plus the request priority (wrapping).
  unsigned getPriority() const;
  // The priority adjustment (bits 8 to 31) plus the request priority.
  unsigned getEffectiveRequestPriority() const;
  // "request/" + id + "/" + one character whose code is the order id (which may be 0).
  QelImmStr::Handle* getDescriptorVariable() const { return iv_strDescriptorVar.getHandle(); }
  // The vote descriptor name of a request id and an order id, interned with its length.
  static QelImmStr descriptorName(QelImmStr::Handle* requestId, unsigned orderId);
  unsigned getStatusOn(const QelResource* r) const;
  bool isWinningOn(const QelResource* r) const { return getStatusOn(r) & WINNING; }
  bool isUsedOn(const QelResource* r) const { return iv_collOfUsageDescriptors.count(const_cast<QelResource*>(r)) != 0; }
  UsageDescriptor* getUsageDescriptor(QelResource* r);
  const std::map<QelResource*, UsageDescriptor*>& getUsageDescriptors() const { return iv_collOfUsageDescriptors; }
  // A usage record (usage 1, PENDING) when the vote is not used on the resource yet.
  void addResource(QelResource* r);
  // The new usage, 0 when not used there.
  unsigned incUsage(QelResource* r);
  // 1 when a usage record was removed.
  int removeResource(QelResource* r);
  // Takes the vote off the resource (whatever its usage): 1 when it was used there.
  int removeFrom(QelResource* r);
  // The precedence rule: 1 when this vote beats the other (null: none) on the resource.
  int isBeating(const Vote* other, const QelResource* resource, int checkLocal) const;
  void setWinningState(QelResource* r, int requestWinner);
  // mode 0 ends an order win, 1 an order win that also won the request, -1 only the request
  // win; with keepUsage the usage record's status is left alone.
  void resetWinningState(QelResource* r, int keepUsage, int mode);
  // A block per usage record: 0x1011 resource id, 0x5010 order id, 0x5030 order word, 0x4060
  // status, 0x4070 usage; only the qualified resources for the qualified form.
  template <class Table>
  void queryPropagation(Table* table) const;
  template <class Table>
  void queryQualifiedPropagation(Table* table) const;

  static Vote* resolve(uint32_t identity);

 private:
  template <class Table>
  void queryUsage(Table* table, QelResource* r, const UsageDescriptor& u) const;
  Request* iv_pRequest;
  unsigned iv_uOrderId;
  uint32_t iv_uIdentity;
  QelImmStr iv_strDescriptorVar;
  std::map<QelResource*, UsageDescriptor*> iv_collOfUsageDescriptors;
};

// Names the request variables of one request id without a request.
class QelAgent::Request::WinningVoteDescriptor {
 public:
  explicit WinningVoteDescriptor(QelImmStr::Handle* requestId);
  explicit WinningVoteDescriptor(const char* requestId);
  QelImmStr::Handle* getRequestLockVariable() const { return iv_strLockVar.getHandle(); }
  QelImmStr::Handle* getRequestDescriptorVariable() const { return iv_strDescriptorVar.getHandle(); }
  QelImmStr::Handle* getRequestId() const { return iv_strRequestId.getHandle(); }
  // The request-level winner recorded on the resource, or null.
  Vote* getWinningVote(const QelResource* resource) const;
  // The vote a request descriptor variable on the resource names: its text's first field is
  // the winning vote's identity; null without a text or for a vote that is gone.
  static Vote* getWinningVote(const QelResource* resource, QelImmStr::Handle* descriptorVar);

 private:
  QelImmStr iv_strRequestId;
  QelImmStr iv_strLockVar;
  QelImmStr iv_strDescriptorVar;
};

// A queued election of one request id at resources: an order id, or 0x80000000 for the
// request-level election.
class QelAgent::Request::Vote::Evaluation {
 public:
  static constexpr unsigned REQUEST_LEVEL = 0x80000000u;
  // An order election takes the vote descriptor variable of the vote that opened it (none:
  // built from the ids); a request election has none.
  Evaluation(QelImmStr::Handle* requestId, unsigned orderId, QelImmStr::Handle* voteDescriptor = nullptr);
  QelImmStr::Handle* getRequestId() const { return iv_strRequestId.getHandle(); }
  unsigned getOrderId() const { return iv_uOrderId; }
  void addForEvaluation(QelResource* r) { iv_collForEvaluation.insert(r); }
  void removeFromEvaluation(QelResource* r) { iv_collForEvaluation.erase(r); }
  bool isPending(QelResource* r) const { return iv_collForEvaluation.count(r) != 0; }
  const std::set<QelResource*>& getResources() const { return iv_collForEvaluation; }
  QelImmStr::Handle* getVoteDescriptorVariable() const { return iv_strVoteDescriptor.getHandle(); }
  // The order-level winner recorded on the resource (its vote descriptor variable of this order).
  Vote* getWinningVote(const QelResource* r) const;
  Vote* getRequestWinningVote(const QelResource* r) const { return iv_descriptor.getWinningVote(r); }

 private:
  QelImmStr iv_strRequestId;
  unsigned iv_uOrderId;
  WinningVoteDescriptor iv_descriptor;
  QelImmStr iv_strVoteDescriptor;
  std::set<QelResource*> iv_collForEvaluation;
};

// The rules for one (request id, source order id): a winning vote of that request id and order
// also counts on the resource's partners over each descriptor's relationship, there for the
// descriptor's target order id.
class QelAgent::Request::Propagation
    : public QelGlobClassPool<QelPart::Structure, QelAgent::Request::Propagation, 64>::Element {
 public:
  class Descriptor;
  struct Key {
    QelImmStr::Handle* hRequestId;
    unsigned uSourceOrderId;
    bool operator<(const Key& o) const {
      return std::tie(hRequestId, uSourceOrderId) < std::tie(o.hRequestId, o.uSourceOrderId);
    }
  };
  struct DescriptorKey {
    QelImmStr::Handle* hRelationshipId;
    unsigned uDir;
    int fIncludingSubRels;
    bool operator<(const DescriptorKey& o) const {
      return std::tie(hRelationshipId, uDir, fIncludingSubRels) <
             std::tie(o.hRelationshipId, o.uDir, o.fIncludingSubRels);
    }
  };
  using CollOfDescriptors = std::map<DescriptorKey, Descriptor*>;

  Propagation(QelImmStr::Handle* requestId, unsigned sourceOrderId);
  // Descriptors still attached (made outside any configuration source) go with it.
  ~Propagation();
  Propagation(const Propagation&) = delete;
  Propagation& operator=(const Propagation&) = delete;
  Key key() const { return {iv_strRequestId.getHandle(), iv_uSourceOrderId}; }
  QelImmStr::Handle* getRequestId() const { return iv_strRequestId.getHandle(); }
  unsigned getSourceOrderId() const { return iv_uSourceOrderId; }
  const CollOfDescriptors& getDescriptors() const { return iv_collOfDescriptors; }

  // A rule of that key takes the new target (and moves into the updating source); otherwise
  // a new rule is made there.
  Descriptor* createDescriptor(QelImmStr::Handle* relationshipId, unsigned dir, int fIncludingSubRels,
                               unsigned targetOrderId);
  Descriptor* locateDescriptor(QelImmStr::Handle* relationshipId, unsigned dir, int fIncludingSubRels) const;
  // Restore: an existing rule of the key is deleted first; the propagation stays.
  void addOrReplaceDescriptor(Descriptor* d);
  // Deletes the rule of that key (its source forgets it; the propagation goes with its last
  // rule): 1, or 0 when there is none.
  int removeDescriptor(QelImmStr::Handle* relationshipId, unsigned dir, int fIncludingSubRels);
  // Takes the rule out; the last one out (not while replacing) destroys the propagation.
  void removeDescriptor(Descriptor* d);

  // The vote started (remove 0) or stopped winning on the resource: every rule passes it on.
  void propagateVote(Vote* vote, QelResource* resource, int remove);
  // A link of relationship L to partner P was set up or destroyed: the rules of L's direction
  // and id (or a parent id with sub-relationships) add the target vote to P or remove it.
  void propagateWinningVote(Vote* vote, QelResource* partner, QelRelationship* relationship, int remove);
  // A block per rule: 0x3011 relationship id, 0x3020 1 for BACKWARD, 0x5010 target order id,
  // 0x5020 1 with sub-relationships.
  void queryDescriptors(QelDataVector::OutMsgTable* table) const;

  static bool cv_fReplace;

 private:
  QelImmStr iv_strRequestId;
  unsigned iv_uSourceOrderId;
  CollOfDescriptors iv_collOfDescriptors;
};

class QelAgent::Request::Propagation::Descriptor
    : public QelPersistentInstance<QelAgent::Request::Propagation::Descriptor>,
      public QelConfig::Object,
      public QelGlobClassPool<QelPart::Structure, QelAgent::Request::Propagation::Descriptor, 64>::Element {
 public:
  static constexpr int STORE_SLOT = 8;
  struct PersistentDescriptor {
    void* hSource;
    uint32_t fWasUpdated;
    void* hRequestId;
    uint32_t uSourceOrderId;
    void* hRelationshipId;
    uint32_t uRelationshipDir;
    uint32_t fIncludingSubRels;
    uint32_t uTargetOrderId;
  };
  class Factory : public QelConfig::Object::Factory {
   public:
    Factory() : QelConfig::Object::Factory("PropagationDescriptor") {}
    void deleteConfigObject(QelConfig::Object* o) override { delete static_cast<Descriptor*>(o); }
    // Rebuilds a saved rule into its propagation (located or added).
    static Descriptor* restoreObject(const PersistentDescriptor* d);
  };
  static Factory cv_factory;

  // A rule in the structure's open update source (none outside an update); with a
  // propagation it joins it.
  Descriptor(QelImmStr::Handle* relationshipId, unsigned dir, int fIncludingSubRels, unsigned targetOrderId,
             Propagation* propagation = nullptr);
  explicit Descriptor(const PersistentDescriptor* d);
  ~Descriptor() override;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  void setupPersistentDescriptor(PersistentDescriptor* d) const;

  DescriptorKey key() const { return {iv_strRelationshipId.getHandle(), iv_uDir, iv_fIncludingSubRels}; }
  QelImmStr::Handle* getRelationshipId() const { return iv_strRelationshipId.getHandle(); }
  unsigned getRelationshipDir() const { return iv_uDir; }
  int isIncludingSubRels() const { return iv_fIncludingSubRels; }
  unsigned getTargetOrderId() const { return iv_uTargetOrderId; }
  void setTargetOrderId(unsigned t) {
    iv_uTargetOrderId = t;
    handlePersistentUpdate();
  }
  Propagation* getPropagation() const { return iv_pPropagation; }
  // The target vote of a vote: its word with the order id replaced by the target order id.
  Vote* getTargetVote(const Vote* vote) const;

  // Relationship id, "::", "BACKWARD" or "FORWARD", then ":WITH-SUBRELS" with the flag.
  void getConfigObjectId(IString& out) const override;
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  void setDefaultConfigState() override {}
  void handlePersistentUpdate() override {
    QelPersistentInstance<Descriptor>::handlePersistentUpdate();
  }

 private:
  friend class Propagation;
  QelImmStr iv_strRelationshipId;
  unsigned iv_uDir;
  int iv_fIncludingSubRels;
  Propagation* iv_pPropagation = nullptr;
  unsigned iv_uTargetOrderId;
};

template <class Table>
void QelAgent::Request::query(Table* table) const {
  table->setData(0x4011, nullptr, getId());
  table->setData(0x4090, nullptr, iv_uStatus);
  if (QelResource* owner = getOwnerResource()) table->setData(0x4051, nullptr, ownerIdOf(owner));
  if (iv_pSource) table->setData(0x4021, nullptr, iv_pSource->getId().getHandle());
  table->setData(0x4030, nullptr, iv_uPriority);
  table->setData(0x4040, nullptr, iv_uOrderId);
  table->setData(0x4080, nullptr, iv_uModifiers);
  if (hasTimeout() && !hasExpirationTimeout()) {
    table->setData(0x40A0, nullptr, getTimeoutDate());
    table->setData(0x40B0, nullptr, getTimeoutTime());
  }
  if (hasExpiration()) {
    table->setData(0x40C0, nullptr, iv_uExpirationDate);
    table->setData(0x40D0, nullptr, iv_uExpirationTime);
    table->setData(0x40E1, nullptr, iv_strExpirationTimeRefId.getHandle());
  }
  table->setData(0x40F0, nullptr, iv_tmCreation.getDate());
  table->setData(0x4100, nullptr, iv_tmCreation.getTime());
}

template <class Descriptor>
void QelAgent::Request::setupCommonDescriptor(Descriptor* d) const {
  d->hRequestId = QelImmStr::getPersistentHandle(getId());
  d->hSourceId = getSource() ? getSource()->getId().getPersistentHandle() : nullptr;
  d->uGIdLO = static_cast<uint32_t>(getGlobalId());
  d->uGIdHI = static_cast<uint32_t>(getGlobalId() >> 32);
  d->uStatus = getStatus();
  d->uOrderId = getOrderId();
  d->uPriority = getPriority();
  d->uModifiers = getModifiers();
  d->uCreationDate = getCreationDate();
  d->uCreationTime = getCreationTime();
  using Section = QelPersistentDescriptorSection<typename Descriptor::Variable, 4>;
  typename Section::SetupCursor c(d->variablesSection);
  forEachVariable(
      [](QelImmStr::Handle* id, unsigned number, QelImmStr::Handle* text, void* p) {
        *static_cast<typename Section::SetupCursor*>(p)->addElement() = {
            QelImmStr::getPersistentHandle(id), number, QelImmStr::getPersistentHandle(text)};
      },
      &c);
}

template <class Descriptor>
QelAgent::Request::Saved QelAgent::Request::savedOf(const Descriptor* d, QelImmStr::Handle* id, Source* source) {
  Saved saved{};
  saved.hId = id;
  saved.pSource = source;
  saved.uGlobalId = (static_cast<uint64_t>(d->uGIdHI) << 32) | d->uGIdLO;
  saved.uStatus = d->uStatus;
  saved.uOrderId = d->uOrderId;
  saved.uPriority = d->uPriority;
  saved.uModifiers = d->uModifiers;
  saved.uCreationDate = d->uCreationDate;
  saved.uCreationTime = d->uCreationTime;
  return saved;
}

template <class Descriptor>
void QelAgent::Request::restoreVariables(const Descriptor* d) {
  using Section = QelPersistentDescriptorSection<typename Descriptor::Variable, 4>;
  for (typename Section::RestoreCursor c(d->variablesSection); c.isValid(); c.setToNext()) {
    const auto& v = *c.element();
    QelImmStr::Handle* id = QelVariable::locateSavedHandle(v.hId);
    QelImmStr::Handle* text = QelVariable::locateSavedHandle(v.hText);
    if (id) setRequestVariable(QelImmStr::getText(id).c_str(), v.uNumber, text ? QelImmStr::getText(text).c_str() : nullptr);
  }
}

template <class Table>
void QelAgent::Request::queryVariables(Table* table) const {
  struct P {
    Table* t;
  } p{table};
  forEachVariable(
      [](QelImmStr::Handle* id, unsigned number, QelImmStr::Handle* text, void* param) {
        Table* t = static_cast<P*>(param)->t;
        t->addBlock(0x2011, id);
        if (number != 0) t->setData(0x2020, id, number);
        if (text) t->setData(0x2031, id, text);
      },
      &p);
}

template <class Table>
void QelAgent::Request::queryQualifiedVariables(Table* table) const {
  for (QelImmStr::Handle* q : table->qualifiers()) {
    auto it = iv_collOfVariables.find(q);
    if (it == iv_collOfVariables.end()) continue;
    table->addBlock(0x2011, q);
    if (it->second->getNumber() != 0) table->setData(0x2020, q, it->second->getNumber());
    if (it->second->getText()) table->setData(0x2031, q, it->second->getText());
  }
}

template <class Table>
void QelAgent::Request::queryPropagation(Table* table) const {
  for (const auto& [word, v] : iv_collOfVotes) v->queryPropagation(table);
}

template <class Table>
void QelAgent::Request::queryQualifiedPropagation(Table* table) const {
  for (const auto& [word, v] : iv_collOfVotes) v->queryQualifiedPropagation(table);
}

template <class Table>
void QelAgent::Request::Vote::queryUsage(Table* table, QelResource* r, const UsageDescriptor& u) const {
  QelImmStr::Handle* id = ownerIdOf(r);
  table->addBlock(0x1011, id);
  table->setData(0x5010, id, getOrderId());
  table->setData(0x5030, nullptr, iv_uOrderId);
  table->setData(0x4060, id, u.iv_voteStatus);
  table->setData(0x4070, id, u.iv_uUsage);
}

template <class Table>
void QelAgent::Request::Vote::queryPropagation(Table* table) const {
  for (const auto& [r, u] : iv_collOfUsageDescriptors) queryUsage(table, r, *u);
}

template <class Table>
void QelAgent::Request::Vote::queryQualifiedPropagation(Table* table) const {
  for (QelImmStr::Handle* q : table->qualifiers()) {
    for (const auto& [r, u] : iv_collOfUsageDescriptors) {
      if (ownerIdOf(r) == q) queryUsage(table, r, *u);
    }
  }
}

template <class EventTable>
void QelAgent::Request::addVariablesEventParams(EventTable* table) const {
  forEachVariable(
      [](QelImmStr::Handle* id, unsigned number, QelImmStr::Handle* text, void* param) {
        auto* t = static_cast<EventTable*>(param);
        t->addBlock();
        t->setData(0x16040, 0x10027u);
        t->setData(0x16051, id);
        t->setData(0x16060, number);
        t->setData(0x16071, text);
      },
      table);
}
