// Message definitions and their sending to subscribed agent proxies.
#include "engine/model/qel_resource_message.h"

#include <set>

#include "engine/core/qel_structure.h"
#include "engine/model/qel_subscriptions.h"

QelResource::Message::Factory QelResource::Message::cv_factory;

QelResource::Message::Message(Handle* id, Handle* text)
    : QelConfig::Object(QelStructure::current ? QelStructure::current->getUpdateConfigSource() : nullptr),
      iv_strId(id),
      iv_strText(text) {}

// Begins without a source and fills it in with restoreSource. An id missing from the dictionary
// leaves iv_strId null, which restoreObject tests for.
QelResource::Message::Message(const PersistentDescriptor* d) : QelConfig::Object(nullptr) {
  QelImmStr::Dictionary* dict = QelVariable::dictionary();
  restoreSource(qelRestoredSource(d->hSource), d->fWasUpdated != 0);
  iv_strId.setHandle(dict->locateHandle(d->hId));
  iv_strText.setHandle(dict->locateHandle(d->hText));
  using Section = QelPersistentDescriptorSection<void*, 4>;
  for (Section::RestoreCursor c(d->classSection); c.isValid(); c.setToNext()) {
    // Classes whose text is no longer in the dictionary are skipped. addClass takes a usage of its
    // own, matching the release in cleanupClasses.
    if (Handle* h = dict->locateHandle(*c.element())) addClass(h);
  }
}

QelResource::Message::~Message() {
  // The set holds plain handles and would not give their usages back by itself.
  cleanupClasses();
  if (QelStructure::current) QelStructure::current->removeMessage(this);
}

// Takes over one usage from the caller in every case. Adding the same class twice leaves one
// handle with one usage in the set, and only the first call marks the message for saving. Null is
// ignored.
void QelResource::Message::addClassId(Handle* cls) {
  if (!cls) return;
  if (!iv_collOfClasses.insert(cls).second) {
    QelImmStr::releaseHandle(cls);
    return;
  }
  handlePersistentUpdate();
}

void QelResource::Message::addClass(const char* cls) { addClassId(QelVariable::acquireHandle(cls)); }

void QelResource::Message::addClass(Handle* cls) {
  // The caller keeps its own usage, so one more is taken for addClassId to consume. Without it the
  // set would later release a usage it never had.
  QelImmStr::incUsage(cls);
  addClassId(cls);
}

int QelResource::Message::hasClass(const char* cls) const {
  Handle* h = cls && QelVariable::dictionary() ? QelVariable::dictionary()->locateHandle(cls) : nullptr;
  return h && iv_collOfClasses.count(h) ? 1 : 0;
}

void QelResource::Message::cleanupClasses() {
  while (!iv_collOfClasses.empty()) {
    Handle* h = *iv_collOfClasses.begin();
    // Erased before the release, so that the set never holds a handle whose usage has been given
    // up.
    iv_collOfClasses.erase(iv_collOfClasses.begin());
    QelImmStr::releaseHandle(h);
  }
  handlePersistentUpdate();
}

void QelResource::Message::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hSource = qelPersistentSourceHandle(this);
  d->fWasUpdated = wasUpdated() ? 1 : 0;
  d->hId = iv_strId.getPersistentHandle();
  d->hText = iv_strText.getPersistentHandle();
  QelPersistentDescriptorSection<void*, 4>::SetupCursor c(d->classSection);
  for (Handle* h : iv_collOfClasses) *c.addElement() = QelImmStr::getPersistentHandle(h);
}

QelResource::Message* QelResource::Message::Factory::restoreObject(const PersistentDescriptor* d) {
  auto* m = new Message(d);
  QelStructure* s = QelStructure::current;
  // Checked after construction, because the constructor is what looks up the id. A message that
  // fails is deleted and never registered.
  if (m->getId().isNull() || !s) {
    delete m;
    return nullptr;
  }
  s->addOrReplaceMessage(m);
  return m;
}

void QelResource::Message::query(QelDataVector::OutMsgTable* table) const {
  table->addRow();
  table->setData(0xA021, nullptr, iv_strId.getHandle());
  table->setData(0xA031, nullptr, iv_strText.getHandle());
  if (getConfigSource()) table->setData(0x11011, nullptr, getConfigSource()->getId().getHandle());
  for (Handle* h : iv_collOfClasses) {
    table->addBlock(0, nullptr);
    table->setData(0xA051, nullptr, h);
  }
}

// --- Sending ---

class QelResource::SendMessageContext {
 public:
  Message* iv_pMessage;
  Handle* iv_hResourceId;
  const std::vector<QelImmStr>* iv_pArrayOfStrings;
  QelImmStr iv_strUserId;
  std::set<QelAgentProxy*> iv_collOfAgentProxies;
};

// Walks the subscriptions and sends the message to each user's matching proxies. The context only
// points to the caller's strings, so it must not outlive this call.
void QelResource::sendMessage(Message* message, Handle* resourceId, const std::vector<QelImmStr>& strings) {
  if (!message) return;
  SendMessageContext c{message, resourceId, &strings, {}, {}};
  QelRelationshipHNS::Dir top = iv_hnsRelationships[QelRelationship::BACKWARD].locateDir("Subscribe");
  QelImmStr::Handle* currentUser = nullptr;
  qel_model::forEachSubscription(top, [&](QelImmStr::Handle* user, const char* name, const char* cls,
                                          QelAgentProxy* proxy) {
    // Relies on a user's subscriptions arriving one after another: the proxy set is cleared
    // whenever the user changes, so a user who came up again later would start with an empty set.
    if (user != currentUser) {
      // Each user gets the message once per proxy.
      currentUser = user;
      c.iv_collOfAgentProxies.clear();
      c.iv_strUserId = QelImmStr(name, QelVariable::dictionary());
    }
    // The class is tested first, so that a subscription to another class does not use up the
    // proxy. If user U subscribes through proxy P to classes A and B and the message has both, the
    // second insert fails and U gets it once.
    if (!message->hasClass(cls) || !c.iv_collOfAgentProxies.insert(proxy).second) return;
    proxy->sendMessage(c.iv_strUserId.getHandle(), message, c.iv_hResourceId, *c.iv_pArrayOfStrings);
  });
}
