/*
 * Hands items from producers to one consumer and coordinates its start, stop and failure. The
 * waits share one mutex and one condition variable, so each waiter tests its own predicate again
 * after a wake-up. startQueue sets the start flag after the consumer's init, drains the queue, and
 * clears the flag only after the consumer's destroy. A PubError sets the error flag instead, and
 * enqueue then releases whatever item it is given.
 */
#include "event/publisher/pub_mq.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "event/publisher/pub_error.h"
#include "event/publisher/pub_trace.h"

unsigned char gPubMQ_start = 0;
unsigned char gPubMQ_stop = 0;
unsigned char gPubMQ_error = 0;
PubMQ* gpPubMQ = nullptr;

PubMQ::PubMQ() : iv_release(free) {
  gPubMQ_start = gPubMQ_stop = gPubMQ_error = 0;
  gpPubMQ = this;
}

PubMQ::~PubMQ() {
  if (gpPubMQ == this) gpPubMQ = nullptr;
}

int PubMQ::size() {
  std::lock_guard<std::mutex> g(iv_PubMQLock);
  return ivQueueSize;
}

void PubMQ::waitUntilStarted() {
  std::unique_lock<std::mutex> g(iv_PubMQLock);
  iv_PubMQ_CV.wait(g, [] { return gPubMQ_start || gPubMQ_error; });
}

void PubMQ::waitForRoom() {
  std::unique_lock<std::mutex> g(iv_PubMQLock);
  iv_producerWaits = true;
  // The wait also ends when the consumer is not running, is stopping or has failed, since it might
  // then never make room.
  iv_PubMQ_CV.wait(g, [this] { return ivQueueSize < PUBMQ_CAPACITY || !gPubMQ_start || gPubMQ_stop || gPubMQ_error; });
  iv_producerWaits = false;
}

long long PubMQ::dropped() {
  std::lock_guard<std::mutex> g(iv_PubMQLock);
  return iv_dropped;
}

int PubMQ::stopRequest() {
  std::unique_lock<std::mutex> g(iv_PubMQLock);
  if (!gPubMQ_start || gPubMQ_stop || gPubMQ_error) {
    if (gPubMQ_error) return PUBMQ_QUEUED;
    publisher_trace("PubMQ::enqueue(error) nothing to queue");
    return PUBMQ_NOTHING;
  }
  publisher_trace("PubMQ::enqueue() stop queue processing");
  gPubMQ_stop = 1;
  iv_PubMQ_CV.notify_all();
  // The wait gives up the lock, so the consumer can publish what is left and run its destroy
  // before it clears the start flag.
  iv_PubMQ_CV.wait(g, [] { return !gPubMQ_start || gPubMQ_error; });
  gPubMQ_stop = 0;
  publisher_trace("PubMQ::enqueue() queue stopped");
  return PUBMQ_STOPPED;
}

int PubMQ::dropAll() {
  std::lock_guard<std::mutex> g(iv_PubMQLock);
  int n = 0;
  while (!iv_PubMQ.empty()) {
    iv_release(iv_PubMQ.front());
    iv_PubMQ.pop_front();
    --ivQueueSize;
    ++n;
  }
  iv_dropped += n;
  return n;
}

int PubMQ::enqueue(void* item) {
  if (item == nullptr) return stopRequest();
  {
    std::unique_lock<std::mutex> g(iv_PubMQLock);
    if (!gPubMQ_start && !gPubMQ_error) {
      publisher_trace("PubMQ::enqueue() queue not ready");
      iv_PubMQ_CV.wait(g, [] { return gPubMQ_start || gPubMQ_error; });
      publisher_trace("PubMQ::enqueue() queue ready");
    }
    if (gPubMQ_error) {
      publisher_trace("PubMQ::enqueue(error) publisher disabled");
      g.unlock();
      iv_release(item);
      return PUBMQ_QUEUED;
    }
    if (ivQueueSize < PUBMQ_CAPACITY) {
      // The consumer waits only on an empty queue. Notifying before the push loses nothing,
      // because the lock is held until the item is in.
      if (iv_PubMQ.empty()) iv_PubMQ_CV.notify_all();
      iv_PubMQ.push_back(item);
      ++ivQueueSize;
      publisher_trace(("PubMQ::enqueue() queue elements: " + std::to_string(ivQueueSize)).c_str());
      return PUBMQ_QUEUED;
    }
  }
  // The lock ended with the block above, because dropAll takes the same non-recursive mutex. With
  // 1000 items still queued, dropAll returns 1000 and n becomes 1001; it has already added its
  // 1000 to iv_dropped, so only the new item is added below.
  iv_release(item);
  int n = dropAll() + 1;
  long long total;
  {
    std::lock_guard<std::mutex> g(iv_PubMQLock);
    total = ++iv_dropped;
  }
  std::string counts = std::to_string(n) + " events (" + std::to_string(total) + " since the start)";
  publisher_trace(("PubMQ::enqueue(error) queue was full and now all events are dropped: " + counts).c_str());
  publisher_errlog(__FILE__, __LINE__, ("NRV.Tavelun publisher queue was full, events were dropped: " + counts).c_str());
  return PUBMQ_OVERFLOW;
}

void PubMQ::startQueue(PubPublisher* consumer) {
  try {
    consumer->init();
    {
      std::lock_guard<std::mutex> g(iv_PubMQLock);
      gPubMQ_start = 1;
      iv_PubMQ_CV.notify_all();
    }
    std::unique_lock<std::mutex> g(iv_PubMQLock);
    for (;;) {
      iv_PubMQ_CV.wait(g, [this] { return !iv_PubMQ.empty() || gPubMQ_stop; });
      while (!iv_PubMQ.empty()) {
        void* item = iv_PubMQ.front();
        iv_PubMQ.pop_front();
        // The size is compared before it is decremented, so a waiting producer is woken only on
        // the step from 1000 to 999.
        if (ivQueueSize-- == PUBMQ_CAPACITY && iv_producerWaits) iv_PubMQ_CV.notify_all();
        publisher_trace(("PubMQ::startQueue() queue elements: " + std::to_string(ivQueueSize)).c_str());
        g.unlock();
        consumer->publish(item);
        g.lock();
      }
      // Tested only once the queue is empty, so items queued before a stop request are still
      // published.
      if (gPubMQ_stop) break;
    }
    g.unlock();
    consumer->destroy();
    std::lock_guard<std::mutex> done(iv_PubMQLock);
    gPubMQ_start = 0;
    iv_PubMQ_CV.notify_all();
  } catch (PubError& e) {
    publisher_syslog(&e);
    // Also reached when init threw, so a consumer's destroy must cope with an init that did not
    // finish.
    consumer->destroy();
    std::lock_guard<std::mutex> g(iv_PubMQLock);
    gPubMQ_error = 1;
    iv_PubMQ_CV.notify_all();
  }
}
