#include "event/publisher/eventpubd/mox_publisher.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "event/publisher/pub_error.h"
#include "event/publisher/pub_trace.h"
#include "event_delivery/client/mox_client.h"
#include "event_delivery/transport/transport.h"

// Only eventpubd defines it; the daemon loads this library as a plug-in, where it stays unused.
#pragma weak mox_errno

PubExternal::PubExternal(const char*, const char*, const char*) : iv_in(stdin) {}

int PubExternal::processStream(PubModule*, PubMQ* queue) {
  if (queue == nullptr) return -1;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t n;
  while ((n = getline(&line, &capacity, iv_in)) >= 0) {
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    if (n == 0) continue;
    // The writer waits while the queue is full: a burst is held back in the pipe, not dropped.
    queue->waitForRoom();
    queue->enqueue(strdup(line));
  }
  free(line);
  return 0;
}

PublisherThread::PublisherThread(PubMQ* queue, PubModule* module) : iv_queue(queue), iv_module(module) {
  iv_thread = std::thread([this] { iv_queue->startQueue(this); });
}

PublisherThread::~PublisherThread() {
  iv_queue->enqueue(nullptr);  // returns once the queue has drained and destroy ran
  if (iv_thread.joinable()) iv_thread.join();
}

void PublisherThread::init() {
  const char* config = iv_module ? iv_module->getParam("CONFIGPATH") : nullptr;
  mox_agent_init(config);
  // Connection mode from the configuration's ConnectionMode key.
  iv_handle = mox_create_handle_c(config, nullptr, 0, 0, TC_CONNECTION_FROM_CONFIG, 0);
  if (iv_handle == nullptr) {
    throw PubError(24, "Event console handle could not be created, mox_errno " + std::to_string(mox_errno) + "\n");
  }
}

void PublisherThread::publish(void* item) {
  auto* text = static_cast<char*>(item);
  int rc = mox_put_event(iv_handle, text);
  if (rc < 0) publisher_trace("PublisherThread::publish() event not sent");
  if (rc == 0) {
    // Dropped by the client: longer than EventMaxSize, or discarded by a submission filter.
    size_t length = strlen(text);
    const AgentInfo* info = mox_handle_info(iv_handle);
    bool tooLong = info != nullptr && info->event_max_size != 0 && length > static_cast<size_t>(info->event_max_size);
    unsigned long long& count = tooLong ? iv_tooLong : iv_filtered;
    ++count;
    std::string why = tooLong ? "is longer than EventMaxSize " + std::to_string(info->event_max_size)
                              : "was discarded by a filter";
    publisher_trace(("PublisherThread::publish() event of " + std::to_string(length) + " bytes " + why +
                     ", not sent (" + std::to_string(count) + " so far)")
                        .c_str());
  }
  free(text);
}

void PublisherThread::destroy() {
  // Waits while the cache is still being flushed, so that an orderly end delivers what it can.
  if (iv_handle != nullptr) mox_destroy_handle_delay(iv_handle, 0);
  iv_handle = nullptr;
  if (iv_tooLong != 0 || iv_filtered != 0)
    publisher_trace(("PublisherThread::destroy() events not sent: " + std::to_string(iv_tooLong) +
                     " longer than EventMaxSize, " + std::to_string(iv_filtered) + " discarded by filters")
                        .c_str());
}
