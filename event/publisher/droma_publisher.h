// The publisher entry object of the daemon (gpPubM) and the body of the publisher thread.
//
// So far the entry keeps the engine queue and runs a publisher queue without publishers: the
// publisher thread takes items off the queue until a stop request (a null item) arrives.
// Threads: stopPublish and validateConsumerList from any thread; startPublish is the publisher
// thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/cu/runnable.h"

class ZOLMQ;

class DromaPublisher {
 public:
  explicit DromaPublisher(ZOLMQ* queue);
  // Runs the publisher queue; returns once the stop request has been taken off it.
  void startPublish();
  // Puts the stop request into the queue.
  void stopPublish();
  // Checks a blank-separated list of publisher names (against enabled when given); 0 when all
  // are valid. *text receives a new text (free()).
  int validateConsumerList(const char* names, const char* enabled, char** text);
  ZOLMQ* getQueue() { return its_pQueue; }
  bool stopRequestedForTest();

 private:
  ZOLMQ* its_pQueue;
  std::mutex its_Lock;
  std::condition_variable its_Cond;
  std::deque<void*> its_Items;
  bool its_StopQueued = false;
};

extern DromaPublisher* gpPubM;

class DromaPublisherThread : public qopl_base::CRunnable {
 public:
  DromaPublisherThread() : CRunnable(0, 0, 1, 0) {}
  ~DromaPublisherThread() override { syncStop(); }
  void* run(void*) override;
};
