/*
 * Builds a small model tree and drives its actions from the engine's order to the command and
 * back. Tests get actions either from an engine sequence or from the agent queue, and check them
 * against the engine's variables, the trace or the commands that reached a scripted RMC domain.
 * Commands need startSession, which runs a dispatcher thread beside the test; what that domain
 * answers is shared with the test under answersMu_. Work that comes back to the engine queue runs
 * only when the test calls awaitBlocks.
 */
#include "daemon/bridge/tests/action_fixture.h"

#include <chrono>
#include <cstring>

#include "daemon/bridge/zolm_contract.h"
#include "daemon/bridge/zolm_objects.h"
#include "engine/core/qel_lock.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"
#include "platform/rmc/c_values.h"

namespace bridge_test {

namespace wire = zq::wire;

// The tree is group top over the equivalency of n1 and n2, with app on n1 depending on db on n2 if
// online. This only builds the model; start brings it to the engine.
ActionTest::ActionTest() {
  n1 = node("n1");
  n2 = node("n2");
  top = group("top", equivalency("both", {n1, n2}));
  app = actionResource("app", top, n1);
  db = actionResource("db", top, n2);
  relate(app, DEPENDSON, IFONLINE, {db});
  droma_.setRetryCount(3);
  droma_.setTimeOut(60);
  droma_.setQuorumView(true, false);
  droma_.setSessionView(true);
}

ActionTest::~ActionTest() {
  if (session_) {
    // The order matters: the dispatcher thread uses a raw pointer to the session, so it is stopped
    // and joined before the session goes, and the context's pointer is cleared before it would
    // dangle. The thread may not exist, as startSession returns early when the session fails to
    // open.
    session_->stopDispatch();
    if (dispatcher_.joinable()) dispatcher_.join();
    daemonContext().gpRMACSession = nullptr;
    session_.reset();
    Resource::endStaleRereads();  // the questions left waiting hold their resources
  }
  domain_.reset();
}

void ActionTest::leaveAndJoin(Node* node) {
  for (notify_event_t event : {NODE_FAILURE, NODE_JOINED}) {
    // The state changes before the event is told, so whoever handles the event already sees the
    // node down or up.
    node->setStateForTest(event == NODE_FAILURE ? NODE_DOWN : NODE_UP);
    inSequence([&] {
      node->notifyResources(event);
      return RC_OK;
    });
  }
}

ActionResource* ActionTest::actionResource(const char* name, RG* in, Node* on) {
  // Static, so that the handles stay distinct over all fixtures of one process; floatingResource
  // counts from a start of its own, 0xA000.
  static uint64_t sequence = 0x9000;
  zq_resource_handle_t h = cu_make_resource_handle_1(testClass.getClassId(), 1, 0x101, ++sequence, true);
  zq_resource_handle_t mgd = cu_make_resource_handle_1(18, 1, 0x101, ++sequence, false);
  auto* r = new ActionResource(&droma_, in->getName(true), &mgd, &h, 1, &testClass, RESOURCE, nullptr, false, ORDEREDPOLICY,
                               nullptr, nullptr);
  r->setName(name);
  r->setNode(on);
  on->addResource(r);
  r->setValid(true, false);
  r->setRG(in);
  r->setRoot(in->getRoot());
  in->chgResinList(CHG_ADD, MBRS, r, false, false);
  return r;
}

// Makes one aggregate and a constituent for each node, returned in the order of nodes. Only the
// aggregate gets the group and root and joins the member list; the constituents are reached
// through it. All share one name, so an answer set by name can't tell one constituent from
// another.
std::vector<ActionResource*> ActionTest::floatingResource(const char* name, RG* in, const std::vector<Node*>& nodes) {
  static uint64_t sequence = 0xA000;
  zq_resource_handle_t h = cu_make_resource_handle_1(testClass.getClassId(), 1, 0x101, ++sequence, false);
  zq_resource_handle_t mgd = cu_make_resource_handle_1(18, 1, 0x101, ++sequence, false);
  auto* aggregate = new Resource(&droma_, in->getName(true), &mgd, &h, 1, &testClass, RESOURCE, nullptr, false, ORDEREDPOLICY,
                                 nullptr, nullptr);
  aggregate->setName(name);
  aggregate->setType(RMC_TYPE_FLOATING);
  zq_array_t* ids = zq_alloc_array(static_cast<uint32_t>(nodes.size()));
  // The node list holds node IDs, so the nodes must have theirs before this call.
  for (size_t i = 0; i < nodes.size(); ++i) ids->elems[i].val_uint64 = nodes[i]->getNodeID();
  aggregate->setNodeList(ids);
  zq_free_value(ZQ_UINT64_ARRAY, zq_value_t{.ptr_array = ids});
  std::vector<ActionResource*> constituents;
  for (Node* n : nodes) {
    zq_resource_handle_t ch = cu_make_resource_handle_1(testClass.getClassId(), 1, 0x101, ++sequence, true);
    auto* c = new ActionResource(&droma_, nullptr, nullptr, &ch, 1, &testClass, RESOURCE, nullptr, false, ORDEREDPOLICY, nullptr,
                                 nullptr);
    c->setName(name);
    c->setNode(n);
    n->addResource(c);
    c->setValid(true, false);
    Aggregate::modifyConstituents(aggregate, c, Aggregate::ADD);
    c->setAggregate(aggregate);
    constituents.push_back(c);
  }
  aggregate->setValid(true, false);
  aggregate->setRG(in);
  aggregate->setRoot(in->getRoot());
  in->chgResinList(CHG_ADD, MBRS, aggregate, false, false);
  return constituents;
}

void ActionTest::start() {
  // The new binder's relationship names: the supporters are found over them.
  droma_.setOperationalFlags(zolm::NewBinderBit);
  startWith("actions");
  // Both resources start out offline, after startWith, so that an online order has something to
  // do.
  for (ActionResource* r : {app, db}) r->setStateForTest(RMC_OPSTATE_OFFLINE);
}

// The engine's name of the object, used to find its engine resource. It is not the key of answers_
// and handleNames_, which go by getName(true).
std::string ActionTest::nameOf(ResBase* object) {
  IString name;
  bridge_->getName2(object, name, nullptr, false, false);
  return name.c_str();
}

// All orders are set within one engine sequence, so the engine weighs them together; endSequence
// hands out the resulting actions. The caller frees them, for instance with destroy.
ActionList ActionTest::order(const std::vector<std::pair<ResBase*, unsigned>>& orders) {
  ActionList actions;
  EXPECT_EQ(bridge_->beginSequence(), RC_OK);
  for (const auto& [object, id] : orders) {
    QelResource* r = engine(nameOf(object));
    EXPECT_NE(r, nullptr) << nameOf(object);
    if (r != nullptr) r->setVar("test/order", id, "ordered by the test");
  }
  EXPECT_EQ(bridge_->endSequence(&actions, nullptr, nullptr), RC_OK);
  return actions;
}

AgentOrder* ActionTest::queueOrder(const char* role, unsigned id, ResBase* object,
                                   const std::vector<std::pair<std::string, std::string>>& parms) {
  auto* o = new AgentOrder(nullptr, nullptr, id);
  o->role = role;
  unsigned i = 0;
  // A given object takes slot 0 with its ConfigPointer, and parms follow from slot 1; without an
  // object parms start at slot 0.
  if (object != nullptr) {
    QelResource* r = engine(nameOf(object));
    o->strParmIds[i] = zolm::var::ConfigPointer;
    o->strParms[i++] = r != nullptr ? r->getVarStr(zolm::var::ConfigPointer) : "";
  }
  for (const auto& [name, value] : parms) {
    o->strParmIds[i] = name;
    // A value of digits alone goes to the integer slot and leaves the string empty: "12" gives 12
    // and "", while "n1" gives 0 and "n1". An empty value counts as a string.
    const bool number = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    o->intParms[i] = number ? static_cast<unsigned>(std::stoul(value)) : 0;
    o->strParms[i++] = number ? "" : value;
  }
  bridge_->engine()->agentQueue().enqueueOrder(o);
  return o;
}

ActionList ActionTest::harvest() {
  ActionList actions;
  EXPECT_EQ(bridge_->beginSequence(), RC_OK);
  bridge_->getActions(&actions);
  // This sequence ends without endSequence, so the engine lock it holds is released by hand;
  // otherwise the next sequence would be blocked.
  bridge_->engineLock()->ReleaseLock();
  return actions;
}

std::string ActionTest::verdict(ActionResource* target, ActType type, bool failed) {
  QelResource* r = engine(nameOf(target));
  if (r == nullptr) return "(no engine resource)";
  // Clears the reason an earlier check left, so that a returned "-" means the action was refused
  // without a reason being set.
  r->setVar(zolm::var::OrderProgressReason, 0, "-");
  auto* a = new Action(type, target);
  a->setFailed(failed);
  bool valid = false;
  inSequence([&] {
    // The queue's check comes first, and the resource's own runs only if that one passes.
    valid = queue_.isActionValid(a) && target->isActionValid(a);
    return RC_OK;
  });
  if (valid) {
    delete a;
    return "valid";
  }
  return r->getVarStr(zolm::var::OrderProgressReason);
}

void ActionTest::destroy(ActionList& actions) {
  for (Action* a : actions) delete a;
  actions.clear();
}

void ActionTest::startSession() {
  domain_ = std::make_unique<zq::testing::ScriptedDomain>(zq::testing::worldOfNodes(2));
  domain_->setHandler([this](const wire::Request& req, uint32_t) -> std::optional<wire::Response> {
    // Only online, offline and reset are scripted; every other request gets the domain's default
    // answer.
    if (req.kind != wire::RQ_ONLINE && req.kind != wire::RQ_OFFLINE && req.kind != wire::RQ_RESET) {
      return domain_->defaultAnswer(req);
    }
    wire::Response r;
    r.kind = req.kind;
    wire::Record rec;
    bool hold = false;
    std::lock_guard<std::mutex> g(answersMu_);
    for (const auto& [name, handle] : handleNames_) {
      if (std::memcmp(handle.data(), &req.handle, sizeof(req.handle)) != 0) continue;
      auto it = answers_.find(name);
      if (it != answers_.end()) {
        rec.errnum = it->second.errnum;
        rec.errmsg = it->second.message;
        hold = it->second.hold;
        // Just the hold is used up; errnum and message remain for later commands until answer
        // replaces them.
        it->second.hold = false;  // the next command of the resource is answered at once
      }
    }
    // No response leaves the request among the domain's held ones, where acceptHeld can answer it
    // later.
    if (hold) return std::nullopt;
    r.records.push_back(rec);
    return r;
  });
  session_ = std::make_unique<RMACSessionV1>(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
  ASSERT_TRUE(session_->isOpen()) << session_->openError();
  daemonContext().gpRMACSession = session_.get();
  dispatcher_ = std::thread([s = session_.get()] { s->dispatchAndStay(); });
  std::lock_guard<std::mutex> g(answersMu_);
  // Requests carry handles, not names, so the handle bytes are kept to map them back. Only app and
  // db are entered here; a command for a resource not entered gets a default record and shows as
  // "?" in commands.
  for (ResBase* r : {static_cast<ResBase*>(app), static_cast<ResBase*>(db)}) {
    std::string bytes(sizeof(zq_resource_handle_t), '\0');
    std::memcpy(bytes.data(), r->getRsrcHndl(), bytes.size());
    handleNames_[r->getName(true)] = bytes;
  }
}

void ActionTest::answer(ResBase* object, uint32_t errnum, const std::string& message, bool hold) {
  std::lock_guard<std::mutex> g(answersMu_);
  answers_[object->getName(true)] = Answer{errnum, message, hold};
}

// Waits up to 10 seconds until n blocks are queued, then runs a batch on the calling thread. On
// false nothing was run.
bool ActionTest::awaitBlocks(size_t n) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (queue_.queuedForTest() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  queue_.runBatchForTest();
  return true;
}

void ActionTest::acceptHeldOnline() {
  ASSERT_EQ(domain_->held().size(), 1u);
  acceptHeldOnlines(1);
}

void ActionTest::acceptHeldOnlines(size_t n) {
  const auto held = domain_->held();
  ASSERT_GE(held.size(), n);
  // All n are checked before the first is answered, so a wrong kind leaves every request held.
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(held[i].second.kind, wire::RQ_ONLINE);
  acceptHeld(n);
}

void ActionTest::acceptHeld(size_t n) {
  const auto held = domain_->held();
  ASSERT_GE(held.size(), n);
  for (size_t i = 0; i < n; ++i) {
    wire::Response accepted;
    accepted.kind = held[i].second.kind;
    accepted.records.emplace_back();
    domain_->answer(held[i].first, accepted);
  }
}

// Gives one line per command in the domain's order of requests, such as "online app n1 supporters
// 1" or "offline db failed"; other requests are left out.
std::vector<std::string> ActionTest::commands() {
  std::vector<std::string> out;
  for (const wire::Request& req : domain_->requests()) {
    const char* kind = req.kind == wire::RQ_ONLINE ? "online" : req.kind == wire::RQ_OFFLINE ? "offline"
                       : req.kind == wire::RQ_RESET  ? "reset"
                                                     : nullptr;
    if (kind == nullptr) continue;
    std::string name = "?";
    std::lock_guard<std::mutex> g(answersMu_);
    for (const auto& [n, handle] : handleNames_) {
      if (std::memcmp(handle.data(), &req.handle, sizeof(req.handle)) == 0) name = n;
    }
    std::string line = std::string(kind) + " " + name;
    for (const std::string& node : req.names) line += " " + node;
    if (req.kind == wire::RQ_OFFLINE && req.options == MC_OFFLINE_OPTS_FAILED) line += " failed";
    zq_data_type_t type = ZQ_NONE;
    zq_value_t options{};
    if (req.kind == wire::RQ_ONLINE && wire::decodeC(req.sd, &type, &options) && type == ZQ_SD_PTR) {
      const zq_structured_data_t* sd = options.ptr_sd;
      // Supporters are reported only for options of exactly two elements, a 1 and then a handle
      // array; a null array counts as 0.
      if (sd != nullptr && sd->count == 2 && sd->elems[0].value.val_uint32 == 1 &&
          sd->elems[1].data_type == ZQ_RSRC_HANDLE_PTR_ARRAY) {
        line += " supporters " + std::to_string(sd->elems[1].value.ptr_array ? sd->elems[1].value.ptr_array->count : 0);
      }
      zq_free_value(type, options);
    }
    out.push_back(line);
  }
  return out;
}

bool ActionTest::seen(const std::string& text) const {
  const auto entries = trace_.entries();
  // Entries before mark_ don't count, so a text traced earlier can't satisfy a later check.
  for (size_t i = mark_; i < entries.size(); ++i) {
    if (entries[i].text.find(text) != std::string::npos) return true;
  }
  return false;
}

unsigned ActionTest::progress(ResBase* object) { return number(nameOf(object).c_str(), zolm::var::OrderProgress); }
// Reads as a number the same variable whose text verdict returns.
unsigned ActionTest::reason(ResBase* object) { return number(nameOf(object).c_str(), zolm::var::OrderProgressReason); }

}  // namespace bridge_test
