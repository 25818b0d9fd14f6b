// Stand-in for the outside event console publisher library: the stream reader (PubExternal) and
// the queue consumer (PublisherThread) that eventpubd links. The stream is the process's
// standard input, one event text per line; the consumer sends each through a sending client
// handle made from the module's "CONFIGPATH" (in the connection mode its ConnectionMode key
// names). The reader waits while the queue is full, so a burst stays in the pipe instead of being
// dropped; events the client drops (too long, filtered) are traced with their size and counted.
// Threads: processStream on the caller's thread; the consumer runs the queue on its own thread,
// started by the constructor and ended (after the queue has drained) by the destructor.
#pragma once

#include <cstdio>
#include <thread>

#include "event/publisher/pub_module.h"
#include "event/publisher/pub_mq.h"

struct MoxHandle;

class PubExternal {
 public:
  PubExternal(const char* connection, const char* module, const char* configName);
  // Puts every line of standard input on the queue; returns when the input ends.
  int processStream(PubModule* module, PubMQ* queue);
  // Reads from `in` instead of standard input (tests).
  void setInputForTest(FILE* in) { iv_in = in; }

 private:
  FILE* iv_in;
};

class PublisherThread : public PubPublisher {
 public:
  PublisherThread(PubMQ* queue, PubModule* module);
  ~PublisherThread() override;
  void init() override;
  void destroy() override;
  void publish(void* item) override;

 private:
  PubMQ* iv_queue;
  PubModule* iv_module;
  MoxHandle* iv_handle = nullptr;
  unsigned long long iv_tooLong = 0;  // events the client dropped for their length
  unsigned long long iv_filtered = 0;  // events a submission filter discarded
  std::thread iv_thread;
};
