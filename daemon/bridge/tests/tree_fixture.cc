/*
 * Starts the bridge with the "trees" deck and turns what the engine then holds into sorted text
 * lines a test can compare whole. Work goes in through inLine, as one queue call, or through
 * inSequence, as a function run between a sequence's begin and end. The readers of a single
 * resource share lines, which finds it, lets a callback fill the list and sorts the result, so the
 * engine's own order does not matter. All of them use bridge_, so start has to come first.
 */
#include "daemon/bridge/tests/tree_fixture.h"

#include <algorithm>

#include "daemon/bridge/zolm_contract.h"
#include "daemon/core/tests/daemon_world.h"
#include "engine/agent/qel_agent.h"
#include "engine/agent/qel_request.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

namespace bridge_test {

TreeTest::TreeTest() : TreeModel(droma_) {}

TreeTest::~TreeTest() {
  // The chain of declared trees names the model's top groups: it lets go of them first.
  if (bridge_ != nullptr) {
    for (ResBase* r : droma_.snapshot(LISTROOT)) bridge_->Delete_Configuration(static_cast<Root*>(r)->getBase());
  }
  // Comes last, because the loop above still reads the roots.
  zq::testing::sweepModel(droma_);
}

void TreeTest::start(bool newBinder) {
  // Set before the start, which runs to its end inside startWith. Without newBinder all
  // operational flags are cleared.
  droma_.setOperationalFlags(newBinder ? zolm::NewBinderBit : 0);
  startWith("trees");
}

void TreeTest::inLine(zolm_calls_t code, ResBase* object) {
  ASSERT_EQ(queue_.invokeZOLM(code, true, object), RC_OK) << code;
}

// The sequence is ended even when fn reports a failure, and the caller gets fn's code; trouble
// with the begin or the end shows only as a failed expectation.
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
  // The selection is state of the engine: an earlier one would mix into this list, and the one
  // made here is cleared again below.
  e->Qel_Ins_Clear_Resource_Selection();
  e->Qel_Ins_Add_By_Name(&array);
  std::vector<std::string> out;
  e->forEachSelectedResource(
      [](QelResource* r, void* p) {
        const std::string id = QelImmStr::getText(r->getId().getHandle()).c_str();
        // Resources whose nature is 0 are left out, so the list is not simply everything "*"
        // selects.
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
  // A line with the name makes a comparison fail visibly, where an empty list could pass for a
  // resource with nothing to show.
  if (r == nullptr) return {"(missing " + name + ")"};
  std::vector<std::string> out;
  fill(r, out);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> TreeTest::variables(const std::string& name, const std::vector<std::string>& which) {
  return lines(name, [&](QelResource* r, std::vector<std::string>& out) {
    // The engine's walk takes a plain function and one pointer, so the callback cannot capture;
    // this struct carries both the filter and the list.
    struct Walk {
      const std::vector<std::string>* which;
      std::vector<std::string>* out;
    } walk{&which, &out};
    r->forEachVariable(
        [](const char* id, unsigned number, const char* text, void* p) {
          auto* w = static_cast<Walk*>(p);
          // The 1 goes on with the next variable; a name not asked for is skipped and does not end
          // the walk.
          if (std::find(w->which->begin(), w->which->end(), id) == w->which->end()) return 1;
          // Number 0 with text "object 1" gives "config/pointer 0 object 1"; without a text the
          // line ends after the number.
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
          // The order is id, source, order id, priority: without a source, order 7 and priority 16
          // end the line in "- 7 0x10". A longer line is cut at 255 characters.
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
          // No source is the empty string here, not the "-" that requests prints, so a caller
          // passes "" to mean it.
          const std::string src = q->getSource() ? QelImmStr::getText(q->getSource()->getId().getHandle()).c_str() : "";
          // Both id and source must match. When several requests do, their variables end up
          // together in one sorted list.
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
