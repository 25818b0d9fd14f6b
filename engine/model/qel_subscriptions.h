// Walks the subscriptions of one kind on a resource: the backward relationships
// "<kind>/<user>/<leaf>" from agent proxies. Users in path order, a user's relationships in
// id order, a relationship's partners in partner-id order, so every walk is the same on every
// run. Internal to the object model.
// Threads: engine-lock thread only.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/agent/qel_agent_proxy.h"
#include "engine/model/qel_resource.h"

namespace qel_model {

// The text after the last "/" of a path.
inline const char* lastName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// fn(path handle of the user's directory, user name, leaf name, proxy) for every link of every
// subscription relationship under `top` whose partner is an agent proxy. Each user's directory is
// looked up again when its turn comes (fn may change the table; a user gone by then is passed).
template <class Fn>
void forEachSubscription(QelRelationshipHNS::Dir top, Fn fn) {
  if (!top) return;
  using Dir = QelRelationshipHNS::Dir;
  std::vector<QelImmStr> users;
  top.forEachSubDir([&](Dir user) { users.emplace_back(user.getPathHandle()); });
  auto byText = [](const IString& a, const IString& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; };
  std::sort(users.begin(), users.end(), [&](const QelImmStr& a, const QelImmStr& b) { return byText(a.getText(), b.getText()); });
  const QelRelationshipHNS& table = top.table();
  for (const QelImmStr& path : users) {
    Dir user = table.locateDirOf(path.getHandle());
    if (!user) continue;
    const char* userName = lastName(path.getText().c_str());
    std::vector<QelRelationship*> rels;
    user.forEachObject([&](QelRelationship* rel) { rels.push_back(rel); });
    std::sort(rels.begin(), rels.end(),
              [&](QelRelationship* a, QelRelationship* b) { return byText(a->getPathId().getText(), b->getPathId().getText()); });
    for (QelRelationship* rel : rels) {
      const char* leaf = lastName(QelImmStr::getText(rel->getId().getHandle()).c_str());
      std::vector<QelResource*> partners;
      rel->forEachRelationshipPartner2(
          [](const char*, QelResource* partner, void* p) {
            if (partner) static_cast<std::vector<QelResource*>*>(p)->push_back(partner);
            return 1;
          },
          &partners);
      for (QelResource* partner : partners) {
        QelAgent* agent = partner->castToAgent();
        QelAgentProxy* proxy = agent ? agent->castToProxy() : nullptr;
        if (proxy) fn(path.getHandle(), userName, leaf, proxy);
      }
    }
  }
}

}  // namespace qel_model
