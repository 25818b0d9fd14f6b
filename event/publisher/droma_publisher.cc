/*
 * Passes engine events through a bounded queue to the publisher agent. publish decodes a buffer
 * into an item and enqueues it, while startPublish runs the queue with the agent as its consumer.
 * A null item ends the run. iv_PubLock guards the stop flag and the publisher value, and
 * getPublishers blocks on them until one is set.
 */
#include "event/publisher/droma_publisher.h"

#include <cstring>

#include "event/publisher/pub_agent.h"
#include "event/publisher/pub_data.h"
#include "event/publisher/pub_trace.h"
#include "tarnwick/tarnwick.h"


DromaPublisher::DromaPublisher(ZOLMQ* queue) : iv_zolMQ(queue) {
  publisher_trace("DromaPublisher::DromaPublisher(start)");
  publisher_open_catfile();
  iv_pubMQ = new PubMQ();
  iv_pubMQ->setItemRelease(PubData::release);
  qel_init();
  publisher_trace("DromaPublisher::DromaPublisher(end)");
}

DromaPublisher::~DromaPublisher() {
  publisher_trace("DromaPublisher::~DromaPublisher(start)");
  delete iv_pubMQ;
  qel_destroy();
  publisher_trace("DromaPublisher::~DromaPublisher(end)");
}

void DromaPublisher::startPublish() {
  publisher_trace("DromaPublisher::startPublish(start)");
  {
    std::lock_guard<std::mutex> g(iv_PubLock);
    // A stop that came first leaves iv_running false, so the queue is never run.
    iv_running = !iv_stopping;
  }
  if (iv_running) {
    PubAgent& agent = PubAgent::instance();
    agent.setZOLMQ(iv_zolMQ);
    agent.setDromaPublisher(this);
    iv_pubMQ->startQueue(&agent);
  }
  publisher_trace("DromaPublisher::startPublish(end)");
}

void DromaPublisher::publish(void* buffer) {
  publisher_trace("DromaPublisher::publish(start)");
  if (iv_pubMQ != nullptr) {
    auto* data = new PubData();
    if (data->createDVSAccess(buffer) != 0) {
      // An item that could not be decoded was never queued, so it is released here.
      PubData::release(data);
      publisher_trace("DromaPublisher::publish() Event ignored.");
    } else if (iv_pubMQ->enqueue(data) == PUBMQ_OVERFLOW) {
      // On overflow an event was lost, so a pair of automation manager events, 1 and then 0, is
      // offered to the queue.
      auto* stopped = new PubData();
      stopped->setAutomationManagerEvent(1);
      iv_pubMQ->enqueue(stopped);
      auto* started = new PubData();
      started->setAutomationManagerEvent(0);
      iv_pubMQ->enqueue(started);
    }
  }
  publisher_trace("DromaPublisher::publish(end)");
}

void DromaPublisher::stopPublish() {
  bool running;
  {
    std::lock_guard<std::mutex> g(iv_PubLock);
    iv_stopping = true;
    running = iv_running;
    // Wakes getPublishers, which then returns -1 if no value was ever set.
    iv_Pub_CV.notify_all();
  }
  if (iv_pubMQ != nullptr) {
    publisher_trace("DromaPublisher::stopPublish(start)");
    // Waits without iv_PubLock, which getPublishers needs in order to return.
    if (running) iv_pubMQ->waitUntilStarted();
    iv_pubMQ->enqueue(nullptr);
  }
  publisher_trace("DromaPublisher::stopPublish(end)");
}

bool DromaPublisher::stopRequestedForTest() {
  std::lock_guard<std::mutex> g(iv_PubLock);
  return iv_stopping;
}

void DromaPublisher::registerCallback(DROMA_ZOLM_PUB* bridge) {
  publisher_trace("DromaPublisher::registerCallback(start)");
  if (bridge != nullptr) bridge->registerPub(this);
  PubAgent::instance().setZOLM(bridge);
  publisher_trace("DromaPublisher::registerCallback(end)");
}

void DromaPublisher::setPublishers(unsigned value, const char* names) {
  publisher_trace("DromaPublisher::setPublishers(start)");
  std::lock_guard<std::mutex> g(iv_PubLock);
  // Notifying before the assignment works because the lock is held: a woken waiter cannot test the
  // value until this method returns, and by then the publishers are loaded too.
  if (iv_publishers == -1) iv_Pub_CV.notify_all();
  iv_publishers = int(value);
  PubAgent::instance().loadPublisher(int(value), names);
  publisher_trace("DromaPublisher::setPublishers(end)");
}

int DromaPublisher::getPublishers() {
  std::unique_lock<std::mutex> g(iv_PubLock);
  iv_Pub_CV.wait(g, [this] { return iv_publishers != -1 || iv_stopping; });
  return iv_publishers;
}

int DromaPublisher::validateConsumerList(const char* list, const char* reference, char** result) {
  publisher_trace("DromaPublisher::validatePublisherList(start)");
  const int rc = PubAgent::instance().validatePublisherList(list, reference, result);
  publisher_trace("DromaPublisher::validatePublisherList(end)");
  return rc;
}

void* DromaPublisherThread::run(void*) {
  if (its_pPublisher != nullptr) its_pPublisher->startPublish();
  return nullptr;
}
