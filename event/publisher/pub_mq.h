// The publisher's event queue: producers enqueue untyped items, one consumer (a PubPublisher)
// drains them in order on its own thread; a null item is the stop request. At most 1000 items
// wait; the 1001st drops everything queued (counted, traced and written to the error log with
// the count). A producer that can wait (eventpubd's reader of its pipe) waits for room first,
// so nothing is dropped. A PubError from the consumer disables the queue for the rest of the
// process's life.
// Threads: any number of producers, one consumer, one stop requester; the queue lock is never
// held while the consumer runs. The flags are process-wide: one queue per process.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

class PubPublisher {
 public:
  virtual ~PubPublisher() = default;
  virtual void init() {}
  virtual void destroy() {}
  // Takes the item over.
  virtual void publish(void* item) { (void)item; }
};

constexpr int PUBMQ_QUEUED = 0;
constexpr int PUBMQ_STOPPED = 1;
constexpr int PUBMQ_NOTHING = 2;
constexpr int PUBMQ_OVERFLOW = 3;
constexpr int PUBMQ_CAPACITY = 1000;

extern unsigned char gPubMQ_start;
extern unsigned char gPubMQ_stop;
extern unsigned char gPubMQ_error;

class PubMQ;
extern PubMQ* gpPubMQ;

class PubMQ {
 public:
  typedef void (*ItemRelease)(void* item);

  PubMQ();
  ~PubMQ();
  // PUBMQ_QUEUED (also when dropped while disabled), PUBMQ_STOPPED, PUBMQ_NOTHING, PUBMQ_OVERFLOW.
  int enqueue(void* item);
  // The consumer loop; returns after a stop or a failure.
  void startQueue(PubPublisher* consumer);
  // How dropped items are released (default: free()).
  void setItemRelease(ItemRelease release) { iv_release = release; }
  int size();
  // Waits until the consumer has started or failed.
  void waitUntilStarted();
  // Waits while the queue is full and its consumer runs, so that the next enqueue does not
  // overflow (with one producer).
  void waitForRoom();
  // Items dropped by overflows so far.
  long long dropped();

 private:
  int stopRequest();
  // Releases every queued item; how many there were.
  int dropAll();

  std::deque<void*> iv_PubMQ;
  std::mutex iv_PubMQLock;
  std::condition_variable iv_PubMQ_CV;
  int ivQueueSize = 0;
  long long iv_dropped = 0;
  bool iv_producerWaits = false;
  ItemRelease iv_release;
};
