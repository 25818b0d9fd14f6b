#include "event/publisher/droma_publisher.h"

#include <cstring>

DromaPublisher* gpPubM = nullptr;

DromaPublisher::DromaPublisher(ZOLMQ* queue) : its_pQueue(queue) {}

void DromaPublisher::startPublish() {
  std::unique_lock<std::mutex> lk(its_Lock);
  for (;;) {
    its_Cond.wait(lk, [this] { return !its_Items.empty(); });
    void* item = its_Items.front();
    its_Items.pop_front();
    if (item == nullptr) return;
  }
}

void DromaPublisher::stopPublish() {
  std::lock_guard<std::mutex> g(its_Lock);
  its_Items.push_back(nullptr);
  its_StopQueued = true;
  its_Cond.notify_all();
}

bool DromaPublisher::stopRequestedForTest() {
  std::lock_guard<std::mutex> g(its_Lock);
  return its_StopQueued;
}

int DromaPublisher::validateConsumerList(const char*, const char*, char** text) {
  if (text != nullptr) *text = strdup("");
  return 0;
}

void* DromaPublisherThread::run(void*) {
  if (gpPubM != nullptr) gpPubM->startPublish();
  return nullptr;
}
