// Event registrations of RMC clients and the attribute values they are evaluated on.
//
// A registration names a class and a selection string, one resource handle, or the class itself,
// an event expression and the attributes to return. The hub asks the serving control points to
// watch (start monitoring / enable notification of) the attributes it needs, keeps their current
// and previous values, and on every reported change evaluates the selection (assign/unassign
// events) and the expression (plain events). Immediate evaluation sends one first event per
// matched resource, or one empty event when nothing matches.
//
// Threads: registerEvents and unregister run on worker threads (registerEvents blocks on watch
// calls). The on* entry points may be called from any thread, the I/O thread included: they only
// queue their work, which the hub's dispatch thread runs in order, so neither the I/O thread nor
// its callers ever wait for the hub's lock or for an evaluation. `iv_mu` guards all state and is
// held while events are queued on the clients' connections (which never blocks), so a
// registration's answer always precedes its events. It may be held when taking the server's
// lock, not the reverse; `iv_inMu` guards only the dispatch queue.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/cu/env.h"
#include "platform/domain/domain_server.h"
#include "platform/expr/expression.h"

namespace zq::domain {

class EventHub {
 public:
  explicit EventHub(DomainServer& server);
  ~EventHub();

  void start();
  void stop();

  // Registers and answers the client's request (response, then first events).
  void registerEvents(const ConnPtr& client, uint32_t seq, const wire::Request& req);
  // 0 or an RMC error number; no event of the registration is sent after it returns.
  uint32_t unregister(const ConnPtr& client, uint64_t regId);

  // arrival: the frame's number (DomainServer::nextArrival; 0 takes the next one). A watch's or
  // query's answer counts as of its request's sending (CallResult::arrival): it never replaces a
  // value notified after that, whichever is handled first, as the manager may have read the
  // answer's values before that change.
  void onNotify(uint32_t node, const wire::Notify& n, uint64_t arrival = 0);
  // A value as the clients of one node see it (the domain's own values that differ between the
  // sides of a partition, such as the quorum): evaluated for that node's registrations alone,
  // against what they saw before. Values given this way are never also given to onNotify.
  void onViewNotify(uint32_t viewer, const wire::Notify& n);
  // Returns once everything queued before the call has been handled (its events are sent).
  void flush();
  // handles: control points just made on some node; fresh: those no node held before.
  void onResourcesCreated(uint16_t classId, const std::vector<wire::HandleBytes>& handles,
                          const std::vector<wire::HandleBytes>& fresh);
  void onResourcesGone(uint16_t classId, const std::vector<wire::HandleBytes>& handles);
  void onProviderLost(uint32_t node, const std::vector<uint16_t>& classes);
  // A control point of the class redirected a request to node: watches held elsewhere are asked
  // again (they reach that node through the redirect).
  void onRedirectSeen(uint16_t classId, uint32_t node);
  void onClientGone(const ConnPtr& client);

  // For a query by selection whose probe's attribute is persistent: the resources among handles
  // an index of that attribute cannot rule out (the index is built on first use, through node).
  std::set<HandleKey> indexCandidates(uint32_t node, uint16_t classId, const expr::EqualityProbe& probe,
                                      const std::vector<wire::HandleBytes>& handles);

  // Whether this hub watches any attribute of the resource (classLevel: of the class), for a
  // stop of watching another node asks of this node's manager.
  bool watches(bool classLevel, uint16_t classId, const wire::HandleBytes& handle);

  size_t registrationCountForTest();

  // A test's view of moments of the hub, to put them in a chosen order (the thread waits while
  // the hook runs): a registration by handle whose watch failed, before it is listed; a
  // rewatch's answer, before it is taken; the end of a rewatch whose values were taken, and of
  // one whose answer was dropped as stale; a rewatch begun (before its call); the end of a pass
  // of the maintenance thread over the resources to watch again (key: none). Off (null) by
  // default; set by a test's domain process before it serves. Called without the hub's lock.
  enum class TestPoint { FAILED_WATCH, REWATCH_ANSWERED, REWATCHED, REWATCH_DROPPED, REWATCH_BEGUN, REWATCH_PASS };
  using TestHook = void (*)(TestPoint point, const HandleKey& key);
  static void setTestHook(TestHook hook);

 private:
  struct AttrState {
    std::string cur, prev;
    bool hasCur = false, hasPrev = false;
    uint64_t arrival = 0;  // of the notification or answered call that gave cur
  };
  struct Resource {
    uint16_t classId = 0;
    bool classLevel = false;
    HandleKey key{};
    std::map<std::string, AttrState> attrs;
    std::map<std::string, int> watched;  // attribute -> registrations that need it
    uint32_t watchNode = 0;              // node whose control point accepted the watch
    uint32_t prefNode = 0;               // node to ask again when that one is lost
    bool rewatch = false;
    // iv_rewatches when a watch of it last failed or its manager was lost: a rewatch started
    // before then may carry that manager's values, so it tells nothing and is done again.
    uint64_t failedAt = 0;
    // The number of the last rewatch that read all of its values, no watch of it failing and
    // its manager not lost meanwhile.
    uint64_t servedAt = 0;
    // Its manager was lost: whoever registered for it hears its values once it is watched again,
    // changed or not (what they hold from before says nothing of the new manager's resource).
    bool retell = false;
    std::map<std::string, std::vector<std::string>> filed;  // indexed attribute -> its keys
    uint32_t listedOn = 0;                                  // its node in iv_servedOn (0: none)
  };
  struct Registration {
    uint64_t id = 0;
    ConnPtr client;
    uint32_t kind = 0;
    uint16_t classId = 0;
    uint32_t node = 0;
    std::unique_ptr<expr::Expression> select, expr;
    std::vector<std::string> eventAttrs;  // requested, then the expression's
    std::vector<std::string> selectAttrs;  // the selection's
    std::vector<std::string> watchAttrs;   // eventAttrs and the selection's
    std::set<HandleKey> watchedKeys, matched;
    // Names this registration counts in each resource's `watched`: a selection registration
    // watches only the selection's attributes of a resource it does not match.
    std::map<HandleKey, std::set<std::string>> counted;
    HandleKey handle{};
    uint32_t watchErr = 0;   // the error of its last failed watch
    uint64_t failedAt = 0;   // iv_rewatches then
    bool owesFirst = false;  // its first event was an error: the values follow when served
    // A selection an index answers: only the resources filed under probe's keys (or under none)
    // are its candidates, instead of every resource of the class.
    bool indexed = false;
    expr::EqualityProbe probe;
  };
  // The values of one persistent attribute of a class, by equality key. Its own watch (`pin`,
  // never given up while the resource exists) keeps every resource's value current.
  struct Index {
    std::shared_ptr<Registration> pin;
    std::map<std::string, std::set<HandleKey>> byKey;
    std::set<HandleKey> unkeyed;                       // may equal anything
    std::set<HandleKey> unfiled;                       // value not known yet: may equal anything
    std::map<std::string, std::set<uint64_t>> regs;    // indexed registrations by probe key
    bool complete = false;  // every resource of the class pinned once
    bool building = false;  // a walk pins them (iv_indexBuilt: it ended)
  };
  using IndexId = std::pair<uint16_t, std::string>;
  struct Unwatch {
    HandleKey key{};
    uint16_t classId = 0;
    bool classLevel = false;
    uint32_t node = 0;
    std::vector<std::string> names;
  };
  class Source;

  // Queues work for the dispatch thread.
  void post(std::function<void()> work);
  void dispatchLoop();
  // viewed: a value as the clients of that node see it (onViewNotify).
  void notifyNow(uint32_t node, const wire::Notify& n, bool viewed, uint64_t arrival);
  void resourcesCreatedNow(uint16_t classId, const std::vector<wire::HandleBytes>& handles,
                           const std::vector<wire::HandleBytes>& fresh);
  void resourcesGoneNow(uint16_t classId, const std::vector<wire::HandleBytes>& handles);
  void providerLostNow(uint32_t node, const std::vector<uint16_t>& classes);
  void redirectSeenNow(uint16_t classId, uint32_t node);
  void clientGoneNow(const ConnPtr& client);

  static HandleKey classKey(uint16_t classId);
  bool watch(Registration& reg, const HandleKey& key, const std::vector<std::string>& names);
  // A watch or query of key for reg; its values count as first values. False when it failed.
  bool callAndApply(Registration& reg, const HandleKey& key, const wire::Request& req, bool isWatch);
  // Watches what reg needs of key: the selection's attributes first, the rest once it matches.
  bool watchCandidate(Registration& reg, const HandleKey& key);
  // After key was (un)assigned for reg: a matched resource gets the event attributes watched
  // (later, on a worker; then the event of assignFlags, when not 0, is sent), an unmatched one
  // gives them up. False when the watch is still to come.
  bool followMatchLocked(const std::shared_ptr<Registration>& reg, const HandleKey& key, uint32_t assignFlags = 0);
  // linger: a name no other registration needs stays watched for kLinger (held by iv_linger)
  // instead of being given up at once.
  void dropNamesLocked(Registration& reg, const HandleKey& key, const std::vector<std::string>& names,
                       std::vector<Unwatch>* drop, bool linger = false);
  void unwatchLocked(Registration& reg, std::vector<Unwatch>* drop, bool linger = false);
  // Gives up the lingering watches whose time is up.
  void endLingeringLocked(std::vector<Unwatch>* drop);
  void sendUnwatch(std::vector<Unwatch> drop);
  // How reported values count: every one as a change (notifications), only real changes with
  // first values silent (a first watch answer), or real changes with first values counting (a
  // watch asked again after its control point was lost).
  enum class Apply { NOTIFY, FIRST_WATCH, REWATCH };
  void viewLocked(uint32_t viewer, Resource& res, const std::vector<std::pair<std::string, std::string>>& values);
  // arrival 0: values that are not a manager's (always applied).
  void applyLocked(Resource& res, const std::vector<std::pair<std::string, std::string>>& values, Apply how,
                   uint64_t arrival);
  // viewer 0: every registration; else only those of that node's clients.
  void evaluateLocked(Resource& res, const std::set<std::string>& reported, uint32_t viewer = 0);
  void sendEventLocked(Registration& reg, const Resource* res, const HandleKey& key, uint32_t flags,
                       uint32_t errnum = 0, const std::string& errmsg = {});
  bool selectedLocked(const Registration& reg, const Resource& res);
  std::vector<std::pair<std::string, std::string>> namedValues(uint16_t classId, bool classLevel, bool persistent,
                                                               const std::vector<wire::Attr>& attrs);
  void assignNew(uint16_t classId, HandleKey key);
  // Makes key a candidate of reg (watched as a selection candidate); when it is selected, the
  // event of flags follows.
  void adopt(const std::shared_ptr<Registration>& reg, HandleKey key, uint32_t flags);
  // An indexed selection: its index built (every resource of the class pinned) and reg listed
  // under its probe keys.
  void buildIndex(const std::shared_ptr<Registration>& reg);
  Index& indexLocked(uint16_t classId, const std::string& attribute, uint32_t node);
  // The indexes of one class: they sort together in iv_indexes.
  struct IndexRange {
    std::map<IndexId, Index>::iterator first, last;
    auto begin() const { return first; }
    auto end() const { return last; }
    bool empty() const { return first == last; }
  };
  IndexRange classIndexesLocked(uint16_t classId);
  // Pins every one of handles for the index (the first caller walks them all, a few at a time;
  // one that comes meanwhile waits for that walk, then pins what it did not have); returns its
  // pin.
  std::shared_ptr<Registration> pinAll(uint16_t classId, const std::string& attribute,
                                       const std::vector<wire::HandleBytes>& handles);
  // Watches the index's attribute of key for the index (once) and files it.
  void pin(Index* index, const std::shared_ptr<Registration>& pin, const HandleKey& key);
  std::vector<HandleKey> candidatesLocked(const Registration& reg);
  // Adds to ids the registrations of ix a resource filed under keys is a candidate of (all of
  // them when keys is null or empty: its value is not known yet or may equal anything).
  void indexedCandidatesLocked(const Index& ix, const std::vector<std::string>* keys, std::set<uint64_t>* ids);
  // Files res under name's keys when an index has the attribute; true when that changed.
  bool fileLocked(Resource& res, const std::string& name);
  // Files res, just watched for the indexes that pin it, under its values or as without one.
  void fileServedLocked(Resource& res);
  void unfileLocked(const Resource& res);
  // The indexed registrations res is a new candidate of, now that it is filed anew.
  void adoptFiledLocked(const Resource& res, const std::string& name);
  void forgetLocked(const Registration& reg);
  // Lists res in iv_servedOn as its watch node and rewatch mark say.
  void placeLocked(Resource& res);
  // Erases a resource from iv_resources and from what indexes it.
  void eraseLocked(std::map<HandleKey, Resource>::iterator it);
  void rewatch(HandleKey key);
  // Whether a watch of res failed or its manager was lost since rewatch number round started:
  // then that rewatch's answer may be the lost manager's; it is dropped and res watched again.
  bool staleLocked(Resource& res, uint64_t round);
  // The end of rewatch number round of res, its answer not stale: its values applied and told.
  void rewatchedLocked(Resource& res, uint64_t round, bool complete,
                       const std::vector<std::pair<std::string, std::string>>& values, uint64_t arrival);
  // For a registration by handle whose watch failed, as it is listed (iv_mu held): whether a
  // rewatch started after that failure read the resource since, no failure or loss after it.
  bool servedSinceLocked(const Registration& reg);
  // Reads by queries the values of key's watched attributes that neither values (a watch's
  // answer) nor the resource hold, and adds them to values: a manager answers a value only to
  // the first watch of its connection, which may have been another host's hub or a watch whose
  // answer never came back. False when a query failed.
  bool readLeftOut(const HandleKey& key, uint16_t classId, bool classLevel, uint32_t node,
                   std::vector<std::pair<std::string, std::string>>* values);
  void maintenance();

  DomainServer& iv_server;
  std::mutex iv_mu;
  std::map<HandleKey, Resource> iv_resources;
  std::map<std::pair<uint32_t, HandleKey>, std::map<std::string, AttrState>> iv_views;  // (viewer, key)
  std::map<uint64_t, std::shared_ptr<Registration>> iv_regs;
  // Registrations by the resources they watch (an evaluation looks only at those).
  std::map<HandleKey, std::set<uint64_t>> iv_regsByKey;
  std::map<IndexId, Index> iv_indexes;
  std::condition_variable iv_indexBuilt;  // with iv_mu
  // Selection registrations no index answers, by class: each is a candidate of every new
  // resource of its class.
  std::map<uint16_t, std::set<uint64_t>> iv_scanned;
  // Resources watched and not to be watched again, by class and the node that serves the watch.
  std::map<uint16_t, std::map<uint32_t, std::set<HandleKey>>> iv_servedOn;
  // The watches of a client that went away, kept for a while: whoever takes its work over (a new
  // master registering what the lost one held, a client that connects again) finds them made and
  // their values current, instead of each being given up at its manager and asked for again.
  // iv_linger holds one count of each such name (never listed, so it hears no event); each key
  // is given up once its time in iv_lingerUntil has passed (iv_lingerOrder: the same, by time).
  std::shared_ptr<Registration> iv_linger = std::make_shared<Registration>();
  std::map<HandleKey, env::MonoTime> iv_lingerUntil;
  std::deque<std::pair<env::MonoTime, HandleKey>> iv_lingerOrder;
  uint64_t iv_nextReg = 1;
  uint64_t iv_rewatches = 0;  // rewatches started: each one's number
  std::condition_variable iv_tick;
  bool iv_stopping = false;
  std::thread iv_thread;
  std::mutex iv_inMu;
  std::condition_variable iv_inCv;
  std::deque<std::function<void()>> iv_in;
  bool iv_inStopping = false;
  std::thread iv_dispatcher;
};

}  // namespace zq::domain
