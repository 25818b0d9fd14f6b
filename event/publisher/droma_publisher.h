// The daemon's entry into the publisher agent (the daemon context's gpPubM): the engine thread
// hands it each engine event buffer, which it decodes into a PubData item on the bounded queue
// that the publisher thread drains into the agent. It keeps the engine's enabled-publisher value
// with the gate that holds publishing back until the engine first sets it, and the publish lock.
//
// Stopping never hangs on that gate: stopPublish opens it (the value stays unknown, so the
// stopped event and anything still held is not published: no plug-in was ever loaded). A stop
// before the publisher thread began keeps it from running the queue at all; one while its
// consumer is still starting waits for the start and then stops it.
// Threads: publish, registerCallback, setPublishers on the engine thread; startPublish is the
// publisher thread; stopPublish from the daemon's stop; validateConsumerList from RMC threads.
// Lock order: iv_PubLock before the publish lock.
#pragma once

#include <condition_variable>
#include <mutex>

#include "event/publisher/pub_mq.h"
#include "platform/cu/runnable.h"

class ZOLMQ;
class DromaPublisher;

// The engine bridge's publisher interface (the bridge derives from it).
class DROMA_ZOLM_PUB {
 public:
  virtual ~DROMA_ZOLM_PUB() = default;
  virtual void registerPub(DromaPublisher* publisher) { (void)publisher; }
  virtual void* getDROMA() { return nullptr; }
};

class DromaPublisher {
 public:
  explicit DromaPublisher(ZOLMQ* queue);
  ~DromaPublisher();
  DromaPublisher(const DromaPublisher&) = delete;
  DromaPublisher& operator=(const DromaPublisher&) = delete;

  // The publisher thread's body; returns when the queue has stopped or failed.
  void startPublish();
  // Queues one engine event buffer (copied while decoding; the buffer stays the caller's).
  void publish(void* buffer);
  // Sends the stop request; returns when the publisher thread has finished.
  void stopPublish();
  void registerCallback(DROMA_ZOLM_PUB* bridge);
  void setPublishers(unsigned value, const char* names);
  // Waits until the engine has set the value once (or a stop opened the gate).
  int getPublishers();
  int validateConsumerList(const char* list, const char* reference, char** result);
  void lockPublish() { iv_PublishLock.lock(); }
  void unlockPublish() { iv_PublishLock.unlock(); }

  ZOLMQ* getQueue() { return iv_zolMQ; }
  PubMQ* getPubMQ() { return iv_pubMQ; }
  bool stopRequestedForTest();

 private:
  PubMQ* iv_pubMQ;
  ZOLMQ* iv_zolMQ;
  int iv_publishers = -1;
  bool iv_stopping = false;
  bool iv_running = false;  // the publisher thread has begun to run the queue
  std::mutex iv_PubLock;
  std::condition_variable iv_Pub_CV;
  std::mutex iv_PublishLock;
};

// The publisher thread: runs its publisher's queue (none: it ends at once).
class DromaPublisherThread : public qopl_base::CRunnable {
 public:
  explicit DromaPublisherThread(DromaPublisher* publisher) : CRunnable(0, 0, 1, 0), its_pPublisher(publisher) {}
  ~DromaPublisherThread() override { syncStop(); }
  void* run(void*) override;

 private:
  DromaPublisher* its_pPublisher;
};
