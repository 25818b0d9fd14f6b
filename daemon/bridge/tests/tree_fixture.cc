#include "daemon/bridge/tests/tree_fixture.h"

#include <algorithm>

#include "daemon/bridge/zolm_contract.h"
#include "daemon/core/tests/daemon_world.h"
#include "engine/agent/qel_agent.h"
#include "engine/agent/qel_request.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

namespace bridge_test {

TreeTest::TreeTest() {
  for (ClassInfo* c : {&testClass, &appClass, &ipClass}) {
    droma_.mapInsert(c->getClassId(), c);
    droma_.mapInsert(std::string(c->getClsName()), c);
  }
  appClass.setAttrName(4);  // the classes of floating resources have aggregates
  ipClass.setAttrName(4);
  Node::resetCountsForTest();
}

TreeTest::~TreeTest() {
  // The chain of declared trees names the model's top groups: it lets go of them first.
  if (bridge_ != nullptr) {
    for (ResBase* r : droma_.snapshot(LISTROOT)) bridge_->Delete_Configuration(static_cast<Root*>(r)->getBase());
  }
  zq::testing::sweepModel(droma_);
}

zq_resource_handle_t TreeTest::nextHandle(uint16_t cls, bool fixedHandle) {
  return cu_make_resource_handle_1(cls, 1, 0x101, ++seq_, fixedHandle);
}

Node* TreeTest::node(const char* name) {
  ++nodes_;
  zq_resource_handle_t h = nextHandle(1, true);
  return new Node(name, nodes_, 0x100 + nodes_, &h, nullptr, RMC_OPSTATE_ONLINE);
}

Equivalency* TreeTest::equivalency(const char* name, const std::vector<ResBase*>& members) {
  zq_resource_handle_t h = nextHandle(20);
  auto* e = new Equivalency(&h, name, "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
  for (ResBase* m : members) e->addMbr(m);
  return e;
}

RG* TreeTest::group(const char* name, ResBase* allowed, uint32_t nominal, uint32_t location, uint32_t priority) {
  zq_resource_handle_t h = nextHandle(17);
  zq_resource_handle_t an = allowed != nullptr ? *allowed->getRsrcHndl() : zq_resource_handle_t{};
  return new RG(&h, allowed != nullptr ? &an : nullptr, name, location, priority,
                static_cast<rmc_opstate_t>(nominal), nullptr, allowed, nullptr, nullptr);
}

Resource* TreeTest::fixed(const char* name, RG* in, Node* on, ClassInfo& cls) {
  zq_resource_handle_t h = nextHandle(cls.getClassId(), true);
  zq_resource_handle_t mgd = nextHandle(18);
  auto* r = new Resource(in ? in->getName(true) : nullptr, in ? &mgd : nullptr, &h, 1, &cls, RESOURCE, nullptr, false,
                         ORDEREDPOLICY, nullptr, nullptr);
  r->setName(name);
  r->setNode(on);
  on->addResource(r);
  join(r, in);
  return r;
}

void TreeTest::join(Resource* r, RG* in) {
  r->setValid(true, false);
  if (in == nullptr) return;
  r->setRG(in);
  r->setRoot(in->getRoot());
  in->chgResinList(CHG_ADD, MBRS, r, false, false);
}

Resource* TreeTest::floating(const char* name, RG* in, const std::vector<Node*>& nodes, ClassInfo& cls) {
  zq_resource_handle_t h = nextHandle(cls.getClassId());
  zq_resource_handle_t mgd = nextHandle(18);
  auto* r = new Resource(in ? in->getName(true) : nullptr, in ? &mgd : nullptr, &h, 1, &cls, RESOURCE, nullptr, false,
                         ORDEREDPOLICY, nullptr, nullptr);
  r->setName(name);
  r->setType(RMC_TYPE_FLOATING);
  zq_array_t* ids = zq_alloc_array(static_cast<uint32_t>(nodes.size()));
  for (size_t i = 0; i < nodes.size(); ++i) ids->elems[i].val_uint64 = nodes[i]->getNodeID();
  r->setNodeList(ids);
  zq_free_value(ZQ_UINT64_ARRAY, zq_value_t{.ptr_array = ids});
  for (Node* n : nodes) {
    Resource* c = fixed(name, nullptr, n, cls);
    Aggregate::modifyConstituents(r, c, Aggregate::ADD);
    c->setAggregate(r);
  }
  join(r, in);
  return r;
}

void TreeTest::nest(RG* child, RG* parent) {
  Resource* rep = child->getRGToRsrc(false);
  zq_resource_handle_t mgd = nextHandle(18);
  rep->chgMgdRes(&mgd, 0, ORDEREDPOLICY, nullptr, nullptr, nullptr);
  rep->setRG(parent);
  child->setRG(parent);
  child->setParent(parent);
  child->switchTree(parent->getRoot(), false);
  parent->chgResinList(CHG_ADD, MBRS, rep, false, false);
}

ManagedRelationship* TreeTest::relate(ResBase* source, uint32_t kind, uint32_t condition,
                                      const std::vector<ResBase*>& targets) {
  Resource* from = source->getKind() == RESGROUP ? static_cast<RG*>(source)->getRGToRsrc(false)
                                                 : static_cast<Resource*>(source);
  ManagedRelationship* rel = nullptr;
  zq_resource_handle_t h = nextHandle(19);
  droma_.createRelObj(&h, from->getRsrcHndl(), nullptr, kind, condition, "rel", nullptr,
                      new ObjList(targets.begin(), targets.end()), from, rel, false);
  return rel;
}

void TreeTest::start(bool newBinder) {
  droma_.setOperationalFlags(newBinder ? zolm::NewBinderBit : 0);
  startWith("trees");
}

void TreeTest::inLine(zolm_calls_t code, ResBase* object) {
  ASSERT_EQ(queue_.invokeZOLM(code, true, object), RC_OK) << code;
}

ZOLM_RC TreeTest::inSequence(const std::function<ZOLM_RC()>& fn) {
  EXPECT_EQ(bridge_->beginSequence(), RC_OK);
  const ZOLM_RC rc = fn();
  EXPECT_EQ(bridge_->endSequence(nullptr, nullptr, nullptr), RC_OK);
  return rc;
}

QelResource* TreeTest::engine(const std::string& name) { return bridge_->engine()->findResource(name.c_str()); }

std::vector<std::string> TreeTest::objects() {
  Qel_ZOLME* e = bridge_->engine();
  char all[] = "*";
  char* names[] = {all};
  const Qel_String_Array_Structure array{1, names};
  e->Qel_Ins_Clear_Resource_Selection();
  e->Qel_Ins_Add_By_Name(&array);
  std::vector<std::string> out;
  e->forEachSelectedResource(
      [](QelResource* r, void* p) {
        const std::string id = QelImmStr::getText(r->getId().getHandle()).c_str();
        if (r->getVarInt(zolm::var::ResourceNature) != 0) static_cast<std::vector<std::string>*>(p)->push_back(id);
        return 1;
      },
      &out);
  e->Qel_Ins_Clear_Resource_Selection();
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> TreeTest::lines(const std::string& name,
                                         const std::function<void(QelResource*, std::vector<std::string>&)>& fill) {
  QelResource* r = engine(name);
  if (r == nullptr) return {"(missing " + name + ")"};
  std::vector<std::string> out;
  fill(r, out);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> TreeTest::variables(const std::string& name, const std::vector<std::string>& which) {
  return lines(name, [&](QelResource* r, std::vector<std::string>& out) {
    struct Walk {
      const std::vector<std::string>* which;
      std::vector<std::string>* out;
    } walk{&which, &out};
    r->forEachVariable(
        [](const char* id, unsigned number, const char* text, void* p) {
          auto* w = static_cast<Walk*>(p);
          if (std::find(w->which->begin(), w->which->end(), id) == w->which->end()) return 1;
          w->out->push_back(std::string(id) + " " + std::to_string(number) + (text ? std::string(" ") + text : ""));
          return 1;
        },
        &walk);
  });
}

std::vector<std::string> TreeTest::relationships(const std::string& name) {
  return lines(name, [](QelResource* r, std::vector<std::string>& out) {
    r->forEachRelationshipPartner(
        QelRelationship::FORWARD,
        [](const char* rel, const char* partner, void* p) {
          static_cast<std::vector<std::string>*>(p)->push_back(std::string(rel) + " -> " + partner);
          return 1;
        },
        &out);
  });
}

std::vector<std::string> TreeTest::requests(const std::string& name) {
  return lines(name, [](QelResource* r, std::vector<std::string>& out) {
    r->forEachRequest(
        [](QelAgent::Request* q, void* p) {
          char line[256];
          std::snprintf(line, sizeof(line), "%s %s %u 0x%x", QelImmStr::getText(q->getId()).c_str(),
                        q->getSource() ? QelImmStr::getText(q->getSource()->getId().getHandle()).c_str() : "-",
                        q->getOrderId(), q->getPriority());
          static_cast<std::vector<std::string>*>(p)->push_back(line);
          return 1;
        },
        &out);
  });
}

std::vector<std::string> TreeTest::requestVariables(const std::string& name, const std::string& id,
                                                    const std::string& source) {
  struct Walk {
    std::string id, source;
    std::vector<std::string>* out;
  };
  return lines(name, [&](QelResource* r, std::vector<std::string>& out) {
    Walk walk{id, source, &out};
    r->forEachRequest(
        [](QelAgent::Request* q, void* p) {
          auto* w = static_cast<Walk*>(p);
          const std::string src = q->getSource() ? QelImmStr::getText(q->getSource()->getId().getHandle()).c_str() : "";
          if (QelImmStr::getText(q->getId()).c_str() != w->id || src != w->source) return 1;
          q->forEachVariable(
              [](QelImmStr::Handle* vid, unsigned number, QelImmStr::Handle* text, void* p2) {
                static_cast<std::vector<std::string>*>(p2)->push_back(
                    std::string(QelImmStr::getText(vid).c_str()) + " " + std::to_string(number) + " " +
                    QelImmStr::getText(text).c_str());
              },
              w->out);
          return 1;
        },
        &walk);
  });
}

}  // namespace bridge_test
