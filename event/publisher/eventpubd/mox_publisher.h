// Stand-in for the outside event console publisher library: the stream reader (PubExternal) and
// the queue consumer (PublisherThread) that eventpubd links. The stream is the process's
// standard input, one event text per line; the consumer sends each through a sending client
// handle made from the module's "CONFIGPATH" (in the connection mode its ConnectionMode key
// names). The reader waits while the queue is full, so a burst stays in the pipe instead of being
// dropped; events the client drops (too long, filtered) are traced with their size and counted.
// A line longer than the handle's EventMaxSize is not held whole: the reader keeps no more than
// the limit, skips to the end of the line and counts it as dropped for its length.
// Threads: processStream on the caller's thread; the consumer runs the queue on its own thread,
// started by the constructor and ended (after the queue has drained) by the destructor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "event/publisher/pub_module.h"
#include "event/publisher/pub_mq.h"

struct MoxHandle;
class PublisherThread;

class PubExternal {
 public:
  PubExternal(const char* connection, const char* module, const char* configName);
  // Puts every line of standard input on the queue; returns when the input ends.
  int processStream(PubModule* module, PubMQ* queue);
  // Reads from `in` instead of standard input (tests).
  void setInputForTest(FILE* in) { iv_in = in; }
  // The consumer whose EventMaxSize bounds a line, and that counts the lines dropped for it.
  void setConsumer(PublisherThread* consumer) { iv_consumer = consumer; }

 private:
  // One line read (its first `limit` bytes when longer; length: all of it).
  void takeLine(std::string& line, size_t length, size_t limit, PubMQ* queue);

  FILE* iv_in;
  PublisherThread* iv_consumer = nullptr;
};

class PublisherThread : public PubPublisher {
 public:
  PublisherThread(PubMQ* queue, PubModule* module);
  ~PublisherThread() override;
  void init() override;
  void destroy() override;
  void publish(void* item) override;
  // Waits until init() ran: the handle's EventMaxSize (0: no limit, or no handle).
  size_t awaitEventMaxSize();
  // An event the reader dropped, longer than EventMaxSize: traced and counted as the client's.
  void droppedTooLong(size_t length);

 private:
  void traceTooLong(size_t length, size_t limit);

  std::mutex iv_mu;  // guards the counts and the limit (the reader and the queue's thread)
  std::condition_variable iv_initDone;
  bool iv_initRan = false;
  size_t iv_maxSize = 0;
  PubMQ* iv_queue;
  PubModule* iv_module;
  MoxHandle* iv_handle = nullptr;
  unsigned long long iv_tooLong = 0;  // events the client dropped for their length
  unsigned long long iv_filtered = 0;  // events a submission filter discarded
  std::thread iv_thread;
};
