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

// fn(user path handle of the user's directory, user name, leaf name, proxy) for every link of
// every subscription relationship under `top` whose partner is an agent proxy.
template <class Fn>
void forEachSubscription(QelRelationshipHNS::Dir* top, Fn fn) {
  if (!top) return;
  using Dir = QelRelationshipHNS::Dir;
  std::vector<Dir*> users;
  {
    QelListFor<Dir, Dir>::Cursor c(top->getSubDirs());
    for (c.setToFirst(); c.isValid(); c.setToNext()) users.push_back(c.element());
  }
  auto byPath = [](auto* a, auto* b) {
    return std::strcmp(a->getPathId().getText().c_str(), b->getPathId().getText().c_str()) < 0;
  };
  std::sort(users.begin(), users.end(), byPath);
  for (Dir* user : users) {
    const char* userName = lastName(user->getPathId().getText().c_str());
    std::vector<QelRelationship*> rels;
    QelListFor<Dir, QelRelationshipHNS::Object>::Cursor c(user->getObjects());
    for (c.setToFirst(); c.isValid(); c.setToNext()) rels.push_back(static_cast<QelRelationship*>(c.element()));
    std::sort(rels.begin(), rels.end(), byPath);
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
        if (proxy) fn(user, userName, leaf, proxy);
      }
    }
  }
}

}  // namespace qel_model
